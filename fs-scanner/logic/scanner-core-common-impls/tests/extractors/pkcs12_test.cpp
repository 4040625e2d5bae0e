// The PKCS#12 extractor: openssl's store variants, the encrypted flag and the MAC digest table on
// hand-made stores, and the strict decode's refusals.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "entry_results.hpp"
#include "file_harness.hpp"
#include "pkcs12_schema.hpp"
#include "scanner_core_common_impls/der/der_reader.hpp"
#include "scanner_core_common_impls/extractors/pkcs12.hpp"
#include "test_support.hpp"

namespace scanner_core_common_impls::extractors {
namespace {

using namespace extractors_test;
namespace fsm = fs_scan_models;
namespace alg = fs_scan_models::alg;
using fsm::CryptographicAlgorithm;
using schema::PfxRefusal;

// ---- a builder for hand-made stores -------------------------------------------------------------

const Bytes kNull{0x05, 0x00};
Bytes p7(std::uint8_t n) { return {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, n}; }  // 1.2.840.113549.1.7.n
const Bytes kDataType = p7(1);
// NIST hash identifiers 2.16.840.1.101.3.4.2.n, nine arcs long, used to probe the MAC digest table
// one final arc at a time.
Bytes nist_hash(std::uint8_t n) { return {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, n}; }
const Bytes kSha1{0x2B, 0x0E, 0x03, 0x02, 0x1A};

// ContentInfo: SEQUENCE { OBJECT IDENTIFIER, [0] content }.
Bytes content_info(const Bytes& type, const Bytes& content) { return seq({oid(type), tlv(0xA0, content)}); }
// An authSafe as the extractor expects it: a data ContentInfo whose OCTET STRING holds the DER
// SEQUENCE of the given ContentInfos.
Bytes safe_of(std::initializer_list<Bytes> infos) { return content_info(kDataType, tlv(0x04, seq(infos))); }
// The content is a placeholder SEQUENCE { INTEGER 0 }; only the type identifier matters for the
// encrypted flag.
Bytes safe_info(std::uint8_t type) { return content_info(p7(type), seq({integer(0)})); }
// MacData: DigestInfo { AlgorithmIdentifier { oid, NULL }, a digest of 0xCD bytes }, then an
// 8-byte salt of 0x01, then the iteration count, which is INTEGER 1 unless given.
Bytes mac(const Bytes& digest_oid, std::size_t digest_size, const Bytes& iterations = integer(1)) {
    return seq({seq({seq({oid(digest_oid), kNull}), tlv(0x04, Bytes(digest_size, 0xCD))}), tlv(0x04, Bytes(8, 0x01)),
                iterations});
}
// The defaults give a version 3 PFX with a MAC on arc 1, which the table below reports as
// Sha{256}, and a 32-byte digest. Passing nullopt leaves macData out.
Bytes pfx(const Bytes& auth_safe, std::optional<Bytes> mac_data = mac(nist_hash(1), 32), std::uint8_t version = 3) {
    return mac_data ? seq({integer(version), auth_safe, *mac_data}) : seq({integer(version), auth_safe});
}

// Runs the extractor on one DER value and takes its Pkcs12 record, from which the tests read
// encrypted and mac_data.
fsm::Pkcs12Metadata store(const Bytes& der) {
    return record<fsm::cm::Pkcs12>(Pkcs12MatchAndExtract::extract_from_der(der));
}

// ---- openssl's stores ---------------------------------------------------------------------------

TEST(Pkcs12Extractor, OpensslStoreVariants) {
    struct Case {
        const char* file;
        bool encrypted;
        std::optional<CryptographicAlgorithm> mac;
        std::size_t digest_size;
    };
    // SHA-1's identifier lies outside the NIST table, so it comes back as Other carrying its
    // dotted form.
    const CryptographicAlgorithm sha1 = alg::Other{0, "1.3.14.3.2.26", std::nullopt};
    const Case cases[] = {
        // certificates in encryptedData, the key shrouded inside data, SHA-256 MAC
        {"p12_default.p12", true, alg::Sha{256}, 32},
        // only data ContentInfos: false although the key bag inside is encrypted
        {"p12_certpbe_none.p12", false, alg::Sha{256}, 32},
        {"p12_nomac.p12", false, std::nullopt, 0},
        {"p12_mac_sha1.p12", true, sha1, 20},
        // SHA-512/256 is reported with the size of SHA-512
        {"p12_mac_sha512_256.p12", true, alg::Sha{512}, 32},
        {"p12_legacy.p12", true, sha1, 20},
    };
    for (const Case& c : cases) {
        const Bytes der = fixture(std::string("keys/") + c.file);
        const auto found = store(der);
        EXPECT_EQ(found.encrypted, c.encrypted) << c.file;
        ASSERT_EQ(found.mac_data.has_value(), c.mac.has_value()) << c.file;
        if (!c.mac) continue;
        EXPECT_EQ(found.mac_data->algorith, *c.mac) << c.file;
        // The digest is the MAC's OCTET STRING as it stands in the file, just before the 8-byte salt.
        ASSERT_EQ(found.mac_data->digest.size(), c.digest_size) << c.file;
        // Rebuilds the bytes the digest must sit among: an OCTET STRING header with a short-form
        // length (every size here is under 128), the digest, then the salt's header 0x04 0x08.
        // Finding them in the file shows the digest was copied out unchanged.
        const Bytes in_file = cat({{0x04, static_cast<std::uint8_t>(c.digest_size)}, found.mac_data->digest, {0x04, 0x08}});
        EXPECT_NE(std::search(der.begin(), der.end(), in_file.begin(), in_file.end()), der.end()) << c.file;
    }
}

// ---- hand-made stores ---------------------------------------------------------------------------

TEST(Pkcs12Extractor, EncryptedWhenAnySafeContentIsOfAProtectingType) {
    // Cases follow the PKCS#7 type arc passed to safe_info. Arcs 2, 3, 6, 7 and 8 count as
    // protecting; data (1), arc 9 and an identifier outside PKCS#7 do not. An empty authenticated
    // safe is not encrypted.
    struct Case { const char* what; Bytes auth_safe; bool encrypted; };
    const Case cases[] = {
        {"data only", safe_of({safe_info(1), safe_info(1)}), false},
        {"empty", safe_of({}), false},
        {"data then encryptedData", safe_of({safe_info(1), safe_info(6)}), true},
        {"envelopedData (public-key privacy)", safe_of({safe_info(3)}), true},
        {"signedData", safe_of({safe_info(2)}), true},
        {"dataWithAttributes", safe_of({safe_info(7)}), true},
        {"encryptedPrivateKeyInfo", safe_of({safe_info(8)}), true},
        {"a type outside PKCS#7", safe_of({content_info({0x2A, 0x03}, integer(0)), safe_info(1)}), false},
        {"1.2.840.113549.1.7.9", safe_of({safe_info(9)}), false},
    };
    for (const Case& c : cases) EXPECT_EQ(store(pfx(c.auth_safe)).encrypted, c.encrypted) << c.what;
}

TEST(Pkcs12Extractor, MacDigestTable) {
    // Indexed by the final arc n of nist_hash(n). Arcs 1 to 12 map to named algorithms, with both
    // 5 and 6 reported as Sha{512}. Arcs 0 and 13 fall outside the table and come back as Other
    // with their dotted identifier.
    const CryptographicAlgorithm expected[] = {
        alg::Other{0, "2.16.840.1.101.3.4.2.0", std::nullopt},
        alg::Sha{256}, alg::Sha{384}, alg::Sha{512}, alg::Sha{224}, alg::Sha{512}, alg::Sha{512},
        alg::Sha3{224}, alg::Sha3{256}, alg::Sha3{384}, alg::Sha3{512}, alg::Shake{128}, alg::Shake{256},
        alg::Other{0, "2.16.840.1.101.3.4.2.13", std::nullopt},
    };
    for (std::uint8_t n = 0; n < std::size(expected); ++n) {
        // A 4-byte digest serves every arc, so the lookup here depends on the identifier, not on
        // the digest's size.
        EXPECT_EQ(store(pfx(safe_of({}), mac(nist_hash(n), 4))).mac_data->algorith, expected[n]) << int(n);
    }
    // Only the nine-arc identifiers are looked up.
    EXPECT_EQ(Pkcs12MatchAndExtract::mac_digest_algorithm(cat({nist_hash(1), {0x01}})),
              (CryptographicAlgorithm{alg::Other{0, "2.16.840.1.101.3.4.2.1.1", std::nullopt}}));
    const Bytes sha256 = nist_hash(1);
    EXPECT_EQ(Pkcs12MatchAndExtract::mac_digest_algorithm(Bytes(sha256.begin(), sha256.end() - 1)),
              (CryptographicAlgorithm{alg::Other{0, "2.16.840.1.101.3.4.2", std::nullopt}}));
    EXPECT_EQ(Pkcs12MatchAndExtract::mac_digest_algorithm(kSha1),
              (CryptographicAlgorithm{alg::Other{0, "1.3.14.3.2.26", std::nullopt}}));
    // The iteration count may be left out (DEFAULT 1).
    const auto no_count = store(seq({integer(3), safe_of({}), seq({seq({seq({oid(kSha1), kNull}), tlv(0x04, Bytes(20, 7))}),
                                                                  tlv(0x04, Bytes(8, 1))})}));
    EXPECT_EQ(no_count.mac_data->digest, Bytes(20, 7));
}

// openssl's store with its MAC iteration count replaced by `count` (an INTEGER's content octets).
Bytes with_mac_count(const Bytes& store, const Bytes& count) {
    // Reads the store's outer SEQUENCE and keeps the version, authSafe, DigestInfo and salt as
    // encoded. It writes an INTEGER with the given content octets as the third MacData element and
    // drops any later elements. Each element is dereferenced without a check, so the input must be
    // a store that has macData.
    auto outer = der::read_single(store);
    der::Reader pfx_elements(outer->content);
    const auto version = pfx_elements.next(), auth_safe = pfx_elements.next(), mac_data = pfx_elements.next();
    der::Reader mac_elements(mac_data->content);
    const auto digest_info = mac_elements.next(), salt = mac_elements.next();
    auto bytes = [](const der::Tlv& t) { return Bytes(t.encoded.begin(), t.encoded.end()); };
    return seq({bytes(*version), bytes(*auth_safe), seq({bytes(*digest_info), bytes(*salt), tlv(0x02, count)})});
}

TEST(Pkcs12Extractor, AnyMacIterationCount) {
    // openssl writes 2048; the count is not recorded, so the record stays that of the store as written,
    // whatever INTEGER stands there (openssl reads a store with a count of 0 as "Iteration 0").
    const Bytes written = fixture("keys/p12_default.p12");
    // The unmodified file's report is the reference that every rewritten count is compared
    // against.
    const auto as_written = scan_bytes(written);
    ASSERT_EQ(as_written.size(), 1u);
    const Bytes counts[] = {
        {0x08, 0x00},                                            // 2048, as written: the rebuild is exact
        {0x00},                                                  // 0
        {0xFF},                                                  // -1
        {0x80, 0x00, 0x00, 0x00},                                // -2^31
        {0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},  // -2^64
        {0x01},                                                  // 1
        {0x7F, 0xFF, 0xFF, 0xFF},                                // 2^31 - 1
        {0x00, 0x80, 0x00, 0x00, 0x00},                          // 2^31
        {0x00, 0xFF, 0xFF, 0xFF, 0xFF},                          // 2^32 - 1
        {0x01, 0x00, 0x00, 0x00, 0x00, 0x00},                    // 2^40
        {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},  // 2^64
        cat({{0x7F}, Bytes(40, 0xFF)}),                          // 2^327 - 1
    };
    // Rewriting with openssl's own count must reproduce the file byte for byte, so any later
    // difference comes from the count alone.
    ASSERT_EQ(with_mac_count(written, counts[0]), written);
    for (const Bytes& count : counts) {
        // Zero, negative, and counts far beyond 64 bits all yield one Pkcs12 report equal to the
        // reference, because the count's value does not reach the record.
        const auto reports = scan_bytes(with_mac_count(written, count));
        ASSERT_EQ(reports.size(), 1u) << testing::PrintToString(count);
        EXPECT_EQ(reports[0].slot, ExtractorSlot::Pkcs12);
        EXPECT_EQ(reports[0].finding, as_written[0].finding) << testing::PrintToString(count);
    }
    // A count of 2^32 on a hand-made store still decodes, and the digest read back is the 0xCD
    // filler from mac().
    EXPECT_EQ(store(pfx(safe_of({}), mac(kSha1, 20, tlv(0x02, {0x01, 0x00, 0x00, 0x00, 0x00})))).mac_data->digest,
              Bytes(20, 0xCD));
}

TEST(Pkcs12Schema, RefusesWhatBreaksTheStructureAndSaysWhy) {
    // A well-formed PFX followed by one 0x00 byte, for the trailing-data case.
    Bytes with_trailing = pfx(safe_of({safe_info(1)}));
    with_trailing.push_back(0x00);
    struct Case { const char* what; Bytes der; PfxRefusal refusal; };
    // Each case breaks one part of the structure: a version other than 3; an authSafe whose type
    // is not data or whose OCTET STRING is constructed; inner octets that are not exactly one
    // SEQUENCE of complete ContentInfos; malformed or non-minimal MacData fields; or anything
    // after macData or the PFX. An encrypted key file and empty input fail as Structure.
    const Case cases[] = {
        {"version 2", pfx(safe_of({}), std::nullopt, 2), PfxRefusal::Version},
        {"signedData authSafe (public-key integrity)", pfx(content_info(p7(2), seq({integer(1)}))),
         PfxRefusal::AuthSafeNotData},
        {"a constructed OCTET STRING", pfx(content_info(kDataType, tlv(0x24, tlv(0x04, seq({}))))),
         PfxRefusal::AuthSafeNotData},
        {"octets that are no SEQUENCE", pfx(content_info(kDataType, tlv(0x04, kNull))), PfxRefusal::AuthenticatedSafe},
        {"octets with a byte after the SEQUENCE", pfx(content_info(kDataType, tlv(0x04, cat({seq({}), {0x00}})))),
         PfxRefusal::AuthenticatedSafe},
        {"a ContentInfo without content", pfx(safe_of({seq({oid(kDataType)})})), PfxRefusal::AuthenticatedSafe},
        {"an authSafe without content", pfx(seq({oid(kDataType)})), PfxRefusal::Structure},
        {"macData without salt", pfx(safe_of({}), seq({seq({seq({oid(kSha1)}), tlv(0x04, Bytes(20, 7))})})),
         PfxRefusal::MacData},
        {"a non-minimal iteration count", pfx(safe_of({}), mac(kSha1, 20, tlv(0x02, {0x00, 0x01}))), PfxRefusal::MacData},
        {"a non-minimal negative iteration count", pfx(safe_of({}), mac(kSha1, 20, tlv(0x02, {0xFF, 0xFF}))),
         PfxRefusal::MacData},
        {"an empty iteration count", pfx(safe_of({}), mac(kSha1, 20, tlv(0x02, {}))), PfxRefusal::MacData},
        {"an iteration count that is no INTEGER", pfx(safe_of({}), mac(kSha1, 20, tlv(0x04, {0x01}))),
         PfxRefusal::MacData},
        {"a value after macData", seq({integer(3), safe_of({}), mac(kSha1, 20), kNull}), PfxRefusal::Structure},
        {"a byte after the PFX", with_trailing, PfxRefusal::Structure},
        {"an encrypted key", fixture("keys/enc_pbes1_md5_des.der"), PfxRefusal::Structure},
        {"nothing", Bytes{}, PfxRefusal::Structure},
    };
    for (const Case& c : cases) {
        const auto decoded = schema::pfx(c.der);
        ASSERT_FALSE(decoded.has_value()) << c.what;
        EXPECT_EQ(decoded.error(), c.refusal) << c.what;
        // Every input that the schema refuses must also give the extractor nothing.
        EXPECT_TRUE(nothing(Pkcs12MatchAndExtract::extract_from_der(c.der))) << c.what;
    }
}

// A trailing line feed leaves the file no single complete DER value, so no extractor reports it.
TEST(Pkcs12Extractor, AStoreFileWithAStrayByteIsNoDerValueAndGivesNothing) {
    Bytes file = fixture("keys/p12_default.p12");
    file.push_back('\n');
    EXPECT_TRUE(scan_bytes(file).empty());
}

}  // namespace
}  // namespace scanner_core_common_impls::extractors
