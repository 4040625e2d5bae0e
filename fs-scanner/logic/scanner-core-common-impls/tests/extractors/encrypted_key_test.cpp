// The encrypted-key extractor: every PBES1 scheme, PBES2 cipher and pseudo-random function and every
// PKCS#12 scheme on openssl-made PKCS#8 keys, traditionally encrypted PEM keys from openssl and
// ssh-keygen, and the strict readings' refusals on hand-made variants.

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <variant>

#include "encrypted_key_schema.hpp"
#include "entry_results.hpp"
#include "file_harness.hpp"
#include "scanner_core_common_impls/extractors/encrypted.hpp"
#include "scanner_core_common_impls/pem/pem_parser.hpp"
#include "test_support.hpp"
#include "traditional_pem_encryption.hpp"

namespace scanner_core_common_impls::extractors {
namespace {

using namespace extractors_test;
namespace fsm = fs_scan_models;
namespace alg = fs_scan_models::alg;
using fsm::CryptographicAlgorithm;
using schema::EncryptedKeyRefusal;
using schema::TraditionalRefusal;

// ---- a builder for hand-made EncryptedPrivateKeyInfo values --------------------------------------

Bytes uint_der(std::uint64_t v) {
    // Builds the minimal big-endian content of a DER INTEGER, most significant byte first; the
    // do-while gives zero a single 0x00 byte, so uint_der(0) is 02 01 00, and uint_der(2048) is 02
    // 02 08 00.
    Bytes content;
    do {
        content.insert(content.begin(), static_cast<std::uint8_t>(v & 0xFF));
        v >>= 8;
    } while (v != 0);
    // A set top bit would make the INTEGER read as negative, so a 0x00 is put in front: 65535
    // becomes 02 03 00 FF FF, and 0xFFFFFFFF becomes five content bytes 00 FF FF FF FF.
    if (content[0] & 0x80) content.insert(content.begin(), 0x00);
    return tlv(0x02, content);
}
// Only the length of an OCTET STRING matters to the salt and IV rules tested here, so its bytes
// are a fixed 0xA5 pattern.
Bytes octets(std::size_t n) { return tlv(0x04, Bytes(n, 0xA5)); }
// A complete DER NULL: tag 05 with length 0, used both as the usual parameter value and as a
// wrong-typed element in refusal cases.
const Bytes kNull{0x05, 0x00};

// OID content bytes that pkcs5 extends by one last arc; every arc passed here is below 128, so it
// fits in a single appended byte.
const Bytes kPkcs5Arc{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x05};
Bytes pkcs5(std::uint8_t arc) { return cat({kPkcs5Arc, {arc}}); }
// Both identifiers come from the same arc table, differing only in their final byte.
const Bytes kPbes2 = pkcs5(13), kPbkdf2 = pkcs5(12);
// Full OID content bytes, passed to oid() as they stand rather than extended like kPkcs5Arc.
const Bytes kScrypt{0x2B, 0x06, 0x01, 0x04, 0x01, 0xDA, 0x47, 0x04, 0x0B};
const Bytes kAes256Cbc{0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x01, 0x2A};
const Bytes kAes256Gcm{0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x01, 0x2E};
const Bytes kDesEde3Cbc{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x03, 0x07};
const Bytes kDesCbc{0x2B, 0x0E, 0x03, 0x02, 0x07};

// An EncryptedPrivateKeyInfo: the given algorithm identifier, then 48 bytes of 0x11 as the
// encrypted data, so cases differ only in their algorithm.
Bytes epki(const Bytes& algorithm) { return seq({algorithm, tlv(0x04, Bytes(48, 0x11))}); }
// AlgorithmIdentifier { OID pkcs5(arc), parameters } inside an EncryptedPrivateKeyInfo; parameters
// are raw bytes so tests can put any element there.
Bytes pbes1(std::uint8_t arc, const Bytes& parameters) { return epki(seq({oid(pkcs5(arc)), parameters})); }
// The count is taken already encoded, so cases can pass malformed INTEGERs such as tlv(0x02,
// {0xFF}).
Bytes pbe_parameter(std::size_t salt, const Bytes& count) { return seq({octets(salt), count}); }
// hmacWithSHA-something, 1.2.840.113549.2.<arc>
Bytes prf(std::uint8_t arc, std::optional<Bytes> parameters = kNull) {
    // The HMAC arc is appended as one byte; the tests use 7, 9, 11 and 13.
    const Bytes id = oid({0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, arc});
    // Parameters default to NULL; std::nullopt leaves the OID alone in the SEQUENCE, and the
    // refusal table expects R::Prf for that and for an empty OCTET STRING.
    return parameters ? seq({id, *parameters}) : seq({id});
}
// AlgorithmIdentifier for PBKDF2 with the given parameter SEQUENCE.
Bytes pbkdf2(const Bytes& parameters) { return seq({oid(kPbkdf2), parameters}); }
// An encryption scheme identifier whose parameter is the IV element, given as encoded bytes so a
// non-OCTET STRING can be passed.
Bytes cipher(const Bytes& id, const Bytes& iv) { return seq({oid(id), iv}); }
// PBES2 nests as EPKI { AlgId { OID PBES2, SEQUENCE { kdf, encryption } }, data }.
Bytes pbes2(const Bytes& kdf, const Bytes& encryption) { return epki(seq({oid(kPbes2), seq({kdf, encryption})})); }

// PBKDF2 with SHA-256, 2048 iterations, AES-256-CBC: what openssl writes by default.
const Bytes kGoodKdf = pbkdf2(seq({octets(8), uint_der(2048), prf(9)}));
// A 16-byte IV matches the AES block; the refusal table shows 15 and 17 bytes give R::Iv.
const Bytes kGoodCipher = cipher(kAes256Cbc, octets(16));

// The record of a key encrypted with `cipher`, and the finding that holds it.
fsm::PrivateKeyMetadata encrypted_record(CryptographicAlgorithm cipher) {
    // The shape every expected record takes here: the key's algorithm Hidden, the cipher under
    // Encrypted, and no fingerprint.
    return fsm::PrivateKeyMetadata{alg::Hidden{}, fsm::enc::Encrypted{std::move(cipher)}, std::nullopt};
}
fsm::CryptographicMetadata encrypted_key(CryptographicAlgorithm cipher) {
    // Wrapped as a PrivateKey finding so it compares directly with a Report's finding.
    return fsm::cm::PrivateKey{encrypted_record(std::move(cipher))};
}

CryptographicAlgorithm encrypted_with(const Bytes& der) {
    // Calls the extractor's DER entry directly, skipping the match phase; record throws, and so
    // ends the test, unless a PrivateKey was found.
    const auto key = record<fsm::cm::PrivateKey>(EncryptedMatchAndExtract::extract_from_der(der));
    // Every encrypted key is expected with its algorithm Hidden and no fingerprint, whatever the
    // cipher.
    EXPECT_EQ(key.algorithm, CryptographicAlgorithm{alg::Hidden{}});
    EXPECT_FALSE(key.fingerprint.has_value());
    const auto* encrypted = key.encryption.get_if<fsm::enc::Encrypted>();
    // A record that is not Encrypted adds a failure and returns Unknown, so the caller's
    // comparison fails too instead of reading a missing alternative.
    if (encrypted == nullptr) {
        ADD_FAILURE() << "not encrypted";
        return alg::Unknown{};
    }
    return encrypted->algorithm;
}

// ---- openssl's keys ---------------------------------------------------------------------------

TEST(EncryptedExtractor, EverySchemeOpensslWritesGivesItsCipher) {
    // The first entry's comment notes that a missing prf field still reads as a valid PBKDF2
    // scheme.
    struct Case { const char* file; CryptographicAlgorithm cipher; };
    const Case cases[] = {
        {"enc_pbkdf2_sha1_aes128.der", alg::Aes{128, std::nullopt}},  // no prf field: hmacWithSHA1
        {"enc_pbkdf2_sha224_aes192.der", alg::Aes{192, std::nullopt}},
        {"enc_pbkdf2_sha384_aes256.der", alg::Aes{256, std::nullopt}},
        {"enc_pbkdf2_sha512_aes128.der", alg::Aes{128, std::nullopt}},
        {"enc_scrypt_aes256.der", alg::Aes{256, std::nullopt}},
        {"enc_pbkdf2_des3.der", alg::TripleDes{168}},
        {"enc_pbkdf2_des.der", alg::Des{56}},
        {"enc_pbes1_md5_des.der", alg::Des{56}},
        {"enc_pbes1_md5_rc2.der", alg::Rc2{64}},
        {"enc_pbes1_sha1_des.der", alg::Des{56}},
        {"enc_pbes1_sha1_rc2.der", alg::Rc2{64}},
    };
    // Each DER fixture goes straight through extract_from_der; the file name is streamed so a
    // failure says which case broke.
    for (const Case& c : cases) {
        EXPECT_EQ(encrypted_with(fixture(std::string("keys/") + c.file)), c.cipher) << c.file;
    }
    // The PEM block (hmacWithSHA256, AES-256-CBC) and the same bytes as a whole DER file.
    const Bytes block = pem_contents("keys/enc_pbkdf2_sha256_aes256.pem");
    // The decoded DER inside the PEM block must give the same cipher as the DER fixtures.
    EXPECT_EQ(encrypted_with(block), (CryptographicAlgorithm{alg::Aes{256, std::nullopt}}));
    // Scanned as files, both the PEM text and its raw DER must give exactly one report, from the
    // Encrypted slot, so no other extractor reports on them.
    for (const Bytes& file : {fixture("keys/enc_pbkdf2_sha256_aes256.pem"), block}) {
        // scan_bytes writes the bytes to a fresh temporary file and asks every extractor in list
        // order.
        const auto reports = scan_bytes(file);
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].slot, ExtractorSlot::Encrypted);
        EXPECT_EQ(reports[0].finding, encrypted_key(alg::Aes{256, std::nullopt}));
    }
}

TEST(EncryptedExtractor, HandMadeSchemesOpensslNoLongerWrites) {
    struct Case { const char* what; Bytes der; CryptographicAlgorithm cipher; };
    // These pin the lenient edges: PBES1 count 0 and 65535 (02 03 00 FF FF) pass, a 9-byte DES IV
    // passes although 4 bytes is refused later, and 0xFFFFFFFF iterations pass while 2^32 is
    // refused.
    const Case cases[] = {
        {"pbeWithMD2AndDES-CBC", pbes1(1, pbe_parameter(8, uint_der(2048))), alg::Des{56}},
        {"pbeWithMD2AndRC2-CBC", pbes1(4, pbe_parameter(8, uint_der(2048))), alg::Rc2{64}},
        {"PBES1 count 0", pbes1(3, pbe_parameter(8, uint_der(0))), alg::Des{56}},
        {"PBES1 count 65535", pbes1(11, pbe_parameter(8, uint_der(65535))), alg::Rc2{64}},
        {"desCBC with a 9-byte IV", pbes2(kGoodKdf, cipher(kDesCbc, octets(9))), alg::Des{56}},
        {"des-EDE3-CBC with an 8-byte IV", pbes2(kGoodKdf, cipher(kDesEde3Cbc, octets(8))), alg::TripleDes{168}},
        {"hmacWithSHA1 written out", pbes2(pbkdf2(seq({octets(8), uint_der(1), prf(7)})), kGoodCipher),
         alg::Aes{256, std::nullopt}},
        {"PBKDF2 keyLength and 2^32-1 iterations",
         pbes2(pbkdf2(seq({octets(16), uint_der(0xFFFFFFFF), uint_der(32), prf(11)})), kGoodCipher),
         alg::Aes{256, std::nullopt}},
        {"scrypt with keyLength",
         pbes2(seq({oid(kScrypt), seq({octets(8), uint_der(1u << 20), uint_der(8), uint_der(1), uint_der(32)})}),
               kGoodCipher),
         alg::Aes{256, std::nullopt}},
    };
    // Every case must be accepted and give its cipher.
    for (const Case& c : cases) EXPECT_EQ(encrypted_with(c.der), c.cipher) << c.what;
}

// ---- refusals ---------------------------------------------------------------------------------

TEST(EncryptedKeySchema, RefusesWhatBreaksARuleAndSaysWhich) {
    using R = EncryptedKeyRefusal;
    // One 0x00 after the outer SEQUENCE must be refused as R::Structure.
    Bytes with_trailing = fixture("keys/enc_pbes1_md5_des.der");
    with_trailing.push_back(0x00);
    Bytes indefinite = fixture("keys/enc_pbes1_md5_des.der");  // 30 81 B0 ... as 30 80 ... 00 00
    // Drops the two length bytes at offsets 1 and 2, which relies on the fixture's outer length
    // being in the two-byte 0x81 form, then puts in 0x80 and appends the end-of-contents 00 00.
    indefinite.erase(indefinite.begin() + 1, indefinite.begin() + 3);
    indefinite.insert(indefinite.begin() + 1, 0x80);
    indefinite.insert(indefinite.end(), {0x00, 0x00});
    // Salt, cost 16384, block size 8 and parallelization 1 with no keyLength: the accepted scrypt
    // form checked before the table.
    const Bytes scrypt_params = seq({octets(8), uint_der(16384), uint_der(8), uint_der(1)});
    struct Case { const char* what; Bytes der; R refusal; };
    // Counts are encoded by uint_der: 2^32 gives 02 05 01 00 00 00 00 (R::IterationCount) and
    // keyLength 65536 gives 02 03 01 00 00 (R::Kdf); PBES1 salts of 7 and 16 bytes are both
    // refused, and PBKDF2 count 0 is refused although PBES1 count 0 passed above.
    const Case cases[] = {
        {"PBES1 count 100000", fixture("keys/enc_pbes1_md5_des_iter100000.der"), R::IterationCount},
        {"PBES1 16-byte salt", pbes1(3, pbe_parameter(16, uint_der(2048))), R::Salt},
        {"PBES1 7-byte salt", pbes1(10, pbe_parameter(7, uint_der(2048))), R::Salt},
        {"PBES1 negative count", pbes1(3, pbe_parameter(8, tlv(0x02, {0xFF}))), R::IterationCount},
        {"PBES1 without parameters", epki(seq({oid(pkcs5(3))})), R::SchemeParameters},
        {"PBES1 with a third parameter", pbes1(3, seq({octets(8), uint_der(1), kNull})), R::SchemeParameters},
        {"PBES2 without parameters", epki(seq({oid(kPbes2)})), R::SchemeParameters},
        {"PBES2 with a third element", epki(seq({oid(kPbes2), seq({kGoodKdf, kGoodCipher, kNull})})),
         R::SchemeParameters},
        {"desCBC with a 4-byte IV", pbes2(kGoodKdf, cipher(kDesCbc, octets(4))), R::Iv},
        {"des-EDE3-CBC with a 7-byte IV", pbes2(kGoodKdf, cipher(kDesEde3Cbc, octets(7))), R::Iv},
        {"AES with a 15-byte IV", pbes2(kGoodKdf, cipher(kAes256Cbc, octets(15))), R::Iv},
        {"AES with a 17-byte IV", pbes2(kGoodKdf, cipher(kAes256Cbc, octets(17))), R::Iv},
        {"an IV that is no OCTET STRING", pbes2(kGoodKdf, cipher(kDesCbc, kNull)), R::Cipher},
        {"AES-256-GCM", pbes2(kGoodKdf, cipher(kAes256Gcm, octets(12))), R::Cipher},
        {"prf without parameters", pbes2(pbkdf2(seq({octets(8), uint_der(2048), prf(9, std::nullopt)})), kGoodCipher),
         R::Prf},
        {"prf with other parameters", pbes2(pbkdf2(seq({octets(8), uint_der(2048), prf(9, octets(0))})), kGoodCipher),
         R::Prf},
        {"hmacWithSHA512-256", pbes2(pbkdf2(seq({octets(8), uint_der(2048), prf(13)})), kGoodCipher), R::Prf},
        {"a salt from otherSource", pbes2(pbkdf2(seq({seq({oid(kPbkdf2)}), uint_der(2048)})), kGoodCipher), R::Salt},
        {"PBKDF2 count 0", pbes2(pbkdf2(seq({octets(8), uint_der(0)})), kGoodCipher), R::IterationCount},
        {"PBKDF2 count 2^32", pbes2(pbkdf2(seq({octets(8), uint_der(1ull << 32)})), kGoodCipher), R::IterationCount},
        {"PBKDF2 keyLength 65536", pbes2(pbkdf2(seq({octets(8), uint_der(1), uint_der(65536)})), kGoodCipher), R::Kdf},
        {"PBKDF2 with a field after the prf", pbes2(pbkdf2(seq({octets(8), uint_der(1), prf(9), kNull})), kGoodCipher),
         R::Kdf},
        {"PBKDF2 without parameters", pbes2(seq({oid(kPbkdf2)}), kGoodCipher), R::Kdf},
        {"another KDF", pbes2(seq({oid(pkcs5(14)), seq({})}), kGoodCipher), R::Kdf},
        {"scrypt cost 0", pbes2(seq({oid(kScrypt), seq({octets(8), uint_der(0), uint_der(8), uint_der(1)})}), kGoodCipher),
         R::IterationCount},
        {"scrypt blockSize 65536",
         pbes2(seq({oid(kScrypt), seq({octets(8), uint_der(16384), uint_der(65536), uint_der(1)})}), kGoodCipher), R::Kdf},
        {"scrypt without parallelization", pbes2(seq({oid(kScrypt), seq({octets(8), uint_der(16384), uint_der(8)})}),
                                                 kGoodCipher),
         R::Kdf},
        {"scrypt salt no OCTET STRING", pbes2(seq({oid(kScrypt), seq({kNull, uint_der(1), uint_der(8), uint_der(1)})}),
                                              kGoodCipher),
         R::Salt},
        {"a byte after the value", with_trailing, R::Structure},
        {"a value after the data", seq({seq({oid(kPbes2), seq({kGoodKdf, kGoodCipher})}), octets(4), kNull}), R::Structure},
        {"an indefinite length", indefinite, R::Structure},
        {"an unencrypted PKCS#8 key", pem_contents("keys/ec_p256_pkcs8.pem"), R::Structure},
        {"nothing", Bytes{}, R::Structure},
    };
    // The accepted neighbour of the hand-made refusals.
    ASSERT_TRUE(schema::encrypted_private_key_info(pbes2(kGoodKdf, kGoodCipher)).has_value());
    // Both the good PBKDF2 and the good scrypt forms must decode, so each refusal below comes from
    // its one change and not from the shared parts.
    ASSERT_TRUE(schema::encrypted_private_key_info(pbes2(seq({oid(kScrypt), scrypt_params}), kGoodCipher)).has_value());
    // Each refusal must name its rule, and the extractor must then return a successful call with
    // no finding, not an error.
    for (const Case& c : cases) {
        const auto decoded = schema::encrypted_private_key_info(c.der);
        ASSERT_FALSE(decoded.has_value()) << c.what;
        EXPECT_EQ(decoded.error(), c.refusal) << c.what;
        EXPECT_TRUE(nothing(EncryptedMatchAndExtract::extract_from_der(c.der))) << c.what;
    }
}

// ---- PKCS#12 password-based schemes ---------------------------------------------------------------

const Bytes kPkcs12PbeArc{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x0C, 0x01};
// A PKCS#12 password-based scheme whose last OID arc selects the cipher, appended as one byte.
Bytes pkcs12_pbe(std::uint8_t arc, const Bytes& parameters) {
    return epki(seq({oid(cat({kPkcs12PbeArc, {arc}})), parameters}));
}

TEST(EncryptedExtractor, Pkcs12SchemesGiveTheirCipher) {
    // RC4 has no dedicated algorithm alternative here, so it is expected as Other with its name
    // and key size.
    const CryptographicAlgorithm rc4_128 = alg::Other{128, "RC4", std::nullopt};
    const CryptographicAlgorithm rc4_40 = alg::Other{40, "RC4", std::nullopt};
    struct Case { const char* file; CryptographicAlgorithm cipher; };
    const Case cases[] = {
        {"enc_pkcs12_sha1_3des.der", alg::TripleDes{168}}, {"enc_pkcs12_sha1_2des.der", alg::TripleDes{112}},
        {"enc_pkcs12_sha1_rc2_128.der", alg::Rc2{128}},    {"enc_pkcs12_sha1_rc2_40.der", alg::Rc2{40}},
        {"enc_pkcs12_sha1_rc4_128.der", rc4_128},          {"enc_pkcs12_sha1_rc4_40.der", rc4_40},
    };
    // Each PKCS#12 fixture must give one Encrypted report holding its cipher.
    for (const Case& c : cases) {
        const auto reports = scan_bytes(fixture(std::string("keys/") + c.file));
        ASSERT_EQ(reports.size(), 1u) << c.file;
        EXPECT_EQ(reports[0].slot, ExtractorSlot::Encrypted) << c.file;
        EXPECT_EQ(reports[0].finding, encrypted_key(c.cipher)) << c.file;
    }
    // The PEM form of the 3DES key must give the same finding as its DER file.
    const auto pem = scan_bytes(fixture("keys/enc_pkcs12_sha1_3des.pem"));
    ASSERT_EQ(pem.size(), 1u);
    EXPECT_EQ(pem[0].finding, scan_bytes(fixture("keys/enc_pkcs12_sha1_3des.der"))[0].finding);

    // Any salt, and any positive count however large (OpenSSL writes 8 bytes and 2048).
    const Bytes huge_count = tlv(0x02, cat({{0x01}, Bytes(16, 0x00)}));  // 2^128
    // An empty salt and a count of 1 are accepted for arc 3.
    EXPECT_EQ(encrypted_with(pkcs12_pbe(3, seq({octets(0), uint_der(1)}))), (CryptographicAlgorithm{alg::TripleDes{168}}));
    // uint_der(2^40) is 02 06 01 00 00 00 00 00; PKCS#12 counts have no 32-bit cap, unlike PBKDF2.
    EXPECT_EQ(encrypted_with(pkcs12_pbe(4, seq({octets(20), uint_der(1ull << 40)}))),
              (CryptographicAlgorithm{alg::TripleDes{112}}));
    // huge_count has 17 content bytes, 01 then sixteen zeros, and is still accepted.
    EXPECT_EQ(encrypted_with(pkcs12_pbe(6, seq({octets(8), huge_count}))), (CryptographicAlgorithm{alg::Rc2{40}}));

    using R = EncryptedKeyRefusal;
    struct Refused { const char* what; Bytes der; R refusal; };
    // The count must be a minimal positive INTEGER: F8 00 is negative, and 00 08 has a leading
    // zero before a clear top bit, so it is not minimal DER; arcs 0 and 7 are R::UnknownScheme.
    const Refused refused[] = {
        {"count 0", pkcs12_pbe(3, seq({octets(8), uint_der(0)})), R::IterationCount},
        {"negative count", pkcs12_pbe(3, seq({octets(8), tlv(0x02, {0xF8, 0x00})})), R::IterationCount},
        {"non-minimal count", pkcs12_pbe(3, seq({octets(8), tlv(0x02, {0x00, 0x08})})), R::IterationCount},
        {"no count", pkcs12_pbe(3, seq({octets(8)})), R::SchemeParameters},
        {"count no INTEGER", pkcs12_pbe(3, seq({octets(8), octets(2)})), R::SchemeParameters},
        {"a third parameter", pkcs12_pbe(3, seq({octets(8), uint_der(2048), kNull})), R::SchemeParameters},
        {"salt no OCTET STRING", pkcs12_pbe(3, seq({kNull, uint_der(2048)})), R::Salt},
        {"NULL parameters", pkcs12_pbe(3, kNull), R::SchemeParameters},
        {"no parameters", epki(seq({oid(cat({kPkcs12PbeArc, {3}}))})), R::SchemeParameters},
        {"1.2.840.113549.1.12.1.7", pkcs12_pbe(7, seq({octets(8), uint_der(2048)})), R::UnknownScheme},
        {"1.2.840.113549.1.12.1.0", pkcs12_pbe(0, seq({octets(8), uint_der(2048)})), R::UnknownScheme},
    };
    // Same checks as for PBES: the named refusal, and no finding from the extractor.
    for (const Refused& c : refused) {
        const auto decoded = schema::encrypted_private_key_info(c.der);
        ASSERT_FALSE(decoded.has_value()) << c.what;
        EXPECT_EQ(decoded.error(), c.refusal) << c.what;
        EXPECT_TRUE(nothing(EncryptedMatchAndExtract::extract_from_der(c.der))) << c.what;
    }
}

// ---- traditionally encrypted PEM keys -----------------------------------------------------------

PemBlock only_block(const Bytes& text) {
    // Throws unless the text parses to exactly one block, so a case never silently reads the wrong
    // block.
    auto blocks = pem::parse_blocks(text);
    if (!blocks || blocks->size() != 1) throw std::runtime_error("not one PEM block");
    return (*blocks)[0];
}

TEST(EncryptedExtractor, TraditionalPemKeysGiveTheirCipher) {
    struct Case { const char* file; CryptographicAlgorithm cipher; };
    const Case cases[] = {
        {"keys/trad_rsa_aes256.pem", alg::Aes{256, std::nullopt}},
        {"keys/trad_rsa_des3.pem", alg::TripleDes{168}},
        {"keys/trad_ec_aes128.pem", alg::Aes{128, std::nullopt}},
        {"keys/trad_ec_aes192.pem", alg::Aes{192, std::nullopt}},
        {"keys/ec_traditional_encrypted.pem", alg::Aes{256, std::nullopt}},
        {"keys/trad_ec_des-ede-cbc.pem", alg::TripleDes{112}},
        {"keys/trad_ec_des.pem", alg::Des{56}},
        {"keys/trad_ec_rc2.pem", alg::Rc2{128}},
        {"keys/trad_ec_rc2-64.pem", alg::Rc2{64}},
        {"keys/trad_ec_rc2-40.pem", alg::Rc2{40}},
        {"keys/trad_ec_camellia256.pem", alg::Other{256, "CAMELLIA-256-CBC", std::nullopt}},
        {"keys/trad_ec_aria256.pem", alg::Other{256, "ARIA-256-CBC", std::nullopt}},
        {"keys/trad_ec_seed.pem", alg::Other{128, "SEED-CBC", std::nullopt}},
        {"keys/trad_ec_aes-256-ctr.pem", alg::Other{256, "AES-256-CTR", std::nullopt}},
        {"keys/trad_dsa_aes128.pem", alg::Aes{128, std::nullopt}},
        {"keys/trad_ssh_keygen_ecdsa.pem", alg::Aes{128, std::nullopt}},
        {"../../fixtures/rsa_traditional_encrypted.pem", alg::Aes{128, std::nullopt}},  // the framework's
    };
    // Both entry points are checked: a full file scan, and extract_from_pem_block on the parsed
    // block must give the same record.
    for (const Case& c : cases) {
        const Bytes file = fixture(c.file);
        const auto reports = scan_bytes(file);
        // Exactly one report means no other extractor claims a traditionally encrypted key.
        ASSERT_EQ(reports.size(), 1u) << c.file << ": the encrypted-key extractor alone";
        EXPECT_EQ(reports[0].slot, ExtractorSlot::Encrypted) << c.file;
        EXPECT_EQ(reports[0].finding, encrypted_key(c.cipher)) << c.file;
        EXPECT_EQ(record<fsm::cm::PrivateKey>(EncryptedMatchAndExtract::extract_from_pem_block(only_block(file))),
                  encrypted_record(c.cipher))
            << c.file;
    }
    // Two encrypted keys in one file give both, in file order.
    const auto both = scan_bytes(cat({fixture("keys/trad_rsa_des3.pem"), fixture("keys/trad_ec_camellia256.pem")}));
    ASSERT_EQ(both.size(), 1u);
    EXPECT_EQ(both[0].finding, (fsm::CryptographicMetadata{fsm::cm::Multiple{{
                                   encrypted_key(alg::TripleDes{168}),
                                   encrypted_key(alg::Other{256, "CAMELLIA-256-CBC", std::nullopt})}}}));
}

TEST(TraditionalPemEncryption, HandMadeHeadersAndBodies) {
    using R = TraditionalRefusal;
    // 128 bytes is eight 16-byte AES blocks; cutting one byte gives 127, which is no whole number
    // of blocks, hence R::Body below.
    const PemBlock aes = only_block(fixture("keys/trad_ec_aes128.pem"));  // 128 bytes of ciphertext
    ASSERT_EQ(aes.contents.size(), 128u);
    // iv8 is 16 hex digits (8 bytes) and iv16 is 32 digits (16 bytes); substr(0, 30) gives a
    // 15-byte IV and substr(0, 31) an odd digit count.
    const std::string iv8 = "0011223344556677", iv16 = iv8 + "8899AABBCCDDEEFF";
    // Builds a block from the real key's ciphertext unless another label or body is given; the
    // PemBlock fields are label, contents and headers in that order.
    auto block = [&aes](std::string headers, std::string label = "EC PRIVATE KEY", std::optional<Bytes> body = {}) {
        return PemBlock{std::move(label), body ? *body : aes.contents, std::move(headers)};
    };
    // The usual two header lines, Proc-Type first, with the DEK-Info value given.
    auto encrypted = [&block](const std::string& dek_info) {
        return block("Proc-Type: 4,ENCRYPTED\nDEK-Info: " + dek_info + "\n");
    };
    struct Case { const char* what; PemBlock block; std::variant<CryptographicAlgorithm, R> expected; };
    // A CFB cipher accepts a 5-byte body since it needs no whole blocks; 200 letters give
    // R::UnknownCipher, not R::DekInfo; two Proc-Type lines come from prepending one to the
    // fixture's own headers.
    const Case cases[] = {
        {"a lower-case name", encrypted("aes-128-cbc," + iv16), alg::Aes{128, std::nullopt}},
        {"OpenSSL's alias", encrypted("AES256," + iv16), alg::Aes{256, std::nullopt}},
        {"blanks before the comma", encrypted("AES-128-CBC \t," + iv16), alg::Aes{128, std::nullopt}},
        {"a lower-case IV", encrypted("AES-128-CBC,00112233445566778899aabbccddeeff"), alg::Aes{128, std::nullopt}},
        {"DEK-Info first", block("DEK-Info: DES-EDE3-CBC," + iv8 + "\nProc-Type: 4,ENCRYPTED\n"), alg::TripleDes{168}},
        {"another field too", block("Proc-Type: 4,ENCRYPTED\nComment: x\nDEK-Info: DES-CBC," + iv8 + "\n"), alg::Des{56}},
        {"a CFB mode, any body length", block("Proc-Type: 4,ENCRYPTED\nDEK-Info: CAMELLIA-128-CFB," + iv16 + "\n",
                                              "RSA PRIVATE KEY", Bytes(5, 1)),
         alg::Other{128, "CAMELLIA-128-CFB", std::nullopt}},
        {"a short IV", encrypted("AES-128-CBC," + iv16.substr(0, 30)), R::Iv},
        {"a long IV", encrypted("AES-128-CBC," + iv16 + "00"), R::Iv},
        {"an odd number of digits", encrypted("AES-128-CBC," + iv16.substr(0, 31)), R::Iv},
        {"a digit that is no hex", encrypted("AES-128-CBC,0G" + iv16.substr(2)), R::Iv},
        {"a blank after the comma", encrypted("AES-128-CBC, " + iv16), R::Iv},
        {"text after the IV", encrypted("AES-128-CBC," + iv16 + " x"), R::Iv},
        {"no IV", encrypted("AES-128-CBC,"), R::Iv},
        {"a 7-byte DES-EDE3 IV", encrypted("DES-EDE3-CBC," + iv8.substr(0, 14)), R::Iv},
        {"a 16-byte DES IV", encrypted("DES-CBC," + iv16), R::Iv},
        {"a 16-byte RC2 IV (its block is 8 bytes)", encrypted("RC2-CBC," + iv16), R::Iv},
        {"a folded DEK-Info", encrypted("AES-128-CBC,\n " + iv16), R::Iv},
        {"no comma", encrypted("AES-128-CBC"), R::DekInfo},
        {"no name", encrypted("," + iv16), R::DekInfo},
        {"no DEK-Info", block("Proc-Type: 4,ENCRYPTED\n"), R::DekInfo},
        {"two DEK-Info", block("Proc-Type: 4,ENCRYPTED\nDEK-Info: AES-128-CBC," + iv16 + "\nDEK-Info: AES-128-CBC," +
                               iv16 + "\n"),
         R::DekInfo},
        {"an unknown cipher", encrypted("AES-128-FOO," + iv16), R::UnknownCipher},
        {"a name longer than any cipher's", encrypted(std::string(200, 'A') + "," + iv16), R::UnknownCipher},
        {"AEAD", encrypted("AES-128-GCM,001122334455667788990011"), R::Mode},
        {"key wrap", encrypted("id-aes128-wrap," + iv8), R::Mode},
        {"XTS", encrypted("AES-128-XTS," + iv16), R::Mode},
        {"ECB", encrypted("AES-128-ECB,"), R::Mode},
        {"RC4 (no IV)", encrypted("RC4,"), R::Mode},
        {"a body that is no whole number of blocks", block(encrypted("AES-128-CBC," + iv16).headers, "EC PRIVATE KEY",
                                                           Bytes(aes.contents.begin(), aes.contents.end() - 1)),
         R::Body},
        {"an empty body", block(encrypted("AES-128-CBC," + iv16).headers, "EC PRIVATE KEY", Bytes{}), R::Body},
        {"a PKCS#8 label", block(aes.headers, "PRIVATE KEY"), R::Label},
        {"an ENCRYPTED PRIVATE KEY label", block(aes.headers, "ENCRYPTED PRIVATE KEY"), R::Label},
        {"Proc-Type 4,MIC-ONLY", block("Proc-Type: 4,MIC-ONLY\nDEK-Info: AES-128-CBC," + iv16 + "\n"), R::NotEncrypted},
        {"no Proc-Type", block("DEK-Info: AES-128-CBC," + iv16 + "\n"), R::NotEncrypted},
        {"two Proc-Type", block("Proc-Type: 4,ENCRYPTED\n" + aes.headers), R::NotEncrypted},
        {"no header lines", block(""), R::NotEncrypted},
    };
    // Accepted blocks must decode and give their record through operation; refused blocks must
    // give the named refusal and no finding from either entry point.
    for (const Case& c : cases) {
        const auto dek = schema::traditional_encryption(c.block);
        const FileContents piece{FileContents::PemBlock{c.block, false}};
        if (const auto* cipher = std::get_if<CryptographicAlgorithm>(&c.expected)) {
            ASSERT_TRUE(dek.has_value()) << c.what;
            EXPECT_EQ(record<fsm::cm::PrivateKey>(EncryptedMatchAndExtract::operation(piece, "p")),
                      encrypted_record(*cipher))
                << c.what;
        } else {
            ASSERT_FALSE(dek.has_value()) << c.what;
            EXPECT_EQ(dek.error(), std::get<R>(c.expected)) << c.what;
            EXPECT_TRUE(nothing(EncryptedMatchAndExtract::operation(piece, "p"))) << c.what;
            EXPECT_TRUE(nothing(EncryptedMatchAndExtract::extract_from_pem_block(c.block))) << c.what;
        }
    }
}

TEST(EncryptedExtractor, AShortIvInARealKeyFileGivesNoRecord) {
    // openssl's file with the last two digits of its IV cut off.
    const Bytes good = fixture("keys/trad_rsa_aes256.pem");
    // Works on the file as text so the IV can be cut in place.
    std::string text(good.begin(), good.end());
    const std::size_t line_end = text.find('\n', text.find("DEK-Info: "));
    // Removes the two characters before the DEK-Info line's newline, the last two hex digits,
    // leaving a 15-byte IV for AES-256.
    text.erase(line_end - 2, 2);
    // With the IV refused, no extractor reports anything for the file.
    EXPECT_TRUE(scan_bytes(Bytes(text.begin(), text.end())).empty());
}

TEST(EncryptedExtractor, HeadersThatDeclareNoEncryptionLeaveTheBlockToTheDerRule) {
    // An encrypted PKCS#8 block with a comment field is read as before; so is a block that holds DER
    // under a Proc-Type that is not ENCRYPTED.
    const Bytes pkcs8 = fixture("keys/enc_pbkdf2_sha256_aes256.pem");
    std::string text(pkcs8.begin(), pkcs8.end());
    // After the BEGIN line, adds a Comment header followed by the blank line that ends the
    // headers; the block must still read as the same encrypted PKCS#8 key.
    text.insert(text.find('\n') + 1, "Comment: made by openssl\n\n");
    const auto reports = scan_bytes(Bytes(text.begin(), text.end()));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].finding, encrypted_key(alg::Aes{256, std::nullopt}));
    // A Proc-Type that is not ENCRYPTED over DER contents must still be read through the DER rule.
    PemBlock mic{"ENCRYPTED PRIVATE KEY", pem_contents("keys/enc_pbkdf2_sha256_aes256.pem"), "Proc-Type: 4,MIC-ONLY\n"};
    EXPECT_EQ(record<fsm::cm::PrivateKey>(
                  EncryptedMatchAndExtract::operation(FileContents{FileContents::PemBlock{mic, true}}, "p")),
              encrypted_record(alg::Aes{256, std::nullopt}));
}

}  // namespace
}  // namespace scanner_core_common_impls::extractors
