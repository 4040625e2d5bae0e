/*
 * Tests the crypto helpers: MD5 digests, ASN.1 integer text, X.509 name flattening, the mapping of
 * algorithm identifiers to model algorithms, and the elliptic-curve catalogue. Expected OID
 * content octets are built with oid_content. X.509 names are built entry by entry with add and
 * held in NamePtr, so each name is freed even when an assertion ends a test early.
 */
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <memory>

#include "model_types/dump.hpp"
#include "scanner_core_common_impls/alg_id.hpp"
#include "scanner_core_common_impls/curves.hpp"
#include "scanner_core_common_impls/md5.hpp"
#include "scanner_core_common_impls/openssl_helpers.hpp"

using namespace scanner_core_common_impls;

namespace {

// Renders each byte as two lower-case hex digits, high nibble first: 0xA5 gives b >> 4 = 10, which
// is 'a', and b & 15 = 5, which is '5', so the result is "a5".
std::string hex(const std::vector<std::uint8_t>& v) {
    static const char* d = "0123456789abcdef";
    std::string out;
    for (auto b : v) {
        out += d[b >> 4];
        out += d[b & 15];
    }
    return out;
}

// Content octets of a dotted OID, through OpenSSL (independent of the code under test).
std::vector<std::uint8_t> oid_content(const char* dotted) {
    // The 1 makes OpenSSL accept only the numeric dotted form, never a short or long name.
    // OBJ_get0_data then yields the content octets without their tag and length, which is the form
    // the code under test takes.
    ASN1_OBJECT* obj = OBJ_txt2obj(dotted, 1);
    EXPECT_NE(obj, nullptr) << dotted;
    std::vector<std::uint8_t> out(OBJ_get0_data(obj), OBJ_get0_data(obj) + OBJ_length(obj));
    ASN1_OBJECT_free(obj);
    return out;
}

// Deleter that lets std::unique_ptr release an X509_NAME with X509_NAME_free.
struct NameFree {
    void operator()(X509_NAME* n) const { X509_NAME_free(n); }
};
using NamePtr = std::unique_ptr<X509_NAME, NameFree>;

// Appends the value as a new RDN at the end (loc -1, set 0). type is either an MBSTRING_ code,
// which OpenSSL converts, or a plain V_ASN1_ type, which is stored as given. A failing ASSERT_EQ
// here returns only from this helper, not from the calling test.
void add(X509_NAME* n, int nid, int type, const std::string& value) {
    ASSERT_EQ(X509_NAME_add_entry_by_NID(n, nid, type, reinterpret_cast<const unsigned char*>(value.data()),
                                         static_cast<int>(value.size()), -1, 0),
              1);
}

}  // namespace

TEST(Helpers, Md5Digests) {
    // The empty input must also give a present digest, not an empty result.
    EXPECT_EQ(hex(md5_hash({}).value()), "d41d8cd98f00b204e9800998ecf8427e");
    const std::string abc = "abc";
    EXPECT_EQ(hex(md5_hash({reinterpret_cast<const std::uint8_t*>(abc.data()), abc.size()}).value()),
              "900150983cd24fb0d6963f7d28e17f72");
}

TEST(Helpers, Asn1IntegerTexts) {
    struct Case {
        long value;
        const char* text;
    };
    // The text is "0x" plus upper-case hex padded to whole bytes: 300 = 0x12C gives "0x012C". Zero
    // is the lone "0x0", and a negative value puts its sign after the prefix, so -26 gives
    // "0x-1A".
    const std::vector<Case> cases = {{0, "0x0"}, {1, "0x01"}, {255, "0xFF"}, {256, "0x0100"},
                                     {300, "0x012C"}, {-1, "0x-01"}, {-26, "0x-1A"}};
    for (const auto& c : cases) {
        ASN1_INTEGER* i = ASN1_INTEGER_new();
        ASN1_INTEGER_set(i, c.value);
        EXPECT_EQ(openssl_asn1_integer_to_string(i).value(), c.text) << c.value;
        ASN1_INTEGER_free(i);
    }
    // A 20-byte serial whose top bit needs the DER sign byte: no leading "00" in the text.
    BIGNUM* bn = nullptr;
    BN_hex2bn(&bn, "8123456789ABCDEF0123456789ABCDEF01234567");
    ASN1_INTEGER* big = BN_to_ASN1_INTEGER(bn, nullptr);
    EXPECT_EQ(openssl_asn1_integer_to_string(big).value(), "0x8123456789ABCDEF0123456789ABCDEF01234567");
    ASN1_INTEGER_free(big);
    BN_free(bn);
}

TEST(Helpers, X509NameToMap) {
    NamePtr empty(X509_NAME_new());
    // An empty name gives no map at all, rather than an empty map.
    EXPECT_FALSE(openssl_x509_name_to_map(empty.get()).has_value());

    NamePtr name(X509_NAME_new());
    add(name.get(), NID_countryName, MBSTRING_ASC, "DE");
    add(name.get(), NID_commonName, MBSTRING_ASC, "first");
    add(name.get(), NID_organizationalUnitName, MBSTRING_UTF8, "Caf\xC3\xA9");
    add(name.get(), NID_commonName, MBSTRING_ASC, "second");
    add(name.get(), NID_pkcs9_emailAddress, MBSTRING_ASC, "a@b.c");
    add(name.get(), NID_domainComponent, MBSTRING_ASC, "example");
    add(name.get(), NID_localityName, V_ASN1_UTF8STRING, std::string("ab\0c", 4));
    ASSERT_EQ(X509_NAME_add_entry_by_txt(name.get(), "1.2.3.4.5.6.7", MBSTRING_ASC,
                                         reinterpret_cast<const unsigned char*>("x"), 1, -1, 0),
              1);
    // With two CommonName entries the later one, "second", wins. The unregistered OID lands under
    // "Undefined". The UTF8String "ab\0c" stops at its NUL and gives "ab".
    auto map = openssl_x509_name_to_map(name.get());
    ASSERT_TRUE(map.has_value());
    const std::map<std::string, std::string> expected = {
        {"CountryName", "DE"},        {"CommonName", "second"},     {"OrganizationalUnitName", "Caf\xC3\xA9"},
        {"EmailAddress", "a@b.c"},    {"DomainComponent", "example"}, {"LocalityName", "ab"},
        {"Undefined", "x"}};
    EXPECT_EQ(*map, expected);

    // An entry whose value does not convert is skipped, and the map is still there; the queue stays empty.
    NamePtr bad(X509_NAME_new());
    add(bad.get(), NID_commonName, V_ASN1_BIT_STRING, "\x01\x02");
    auto skipped = openssl_x509_name_to_map(bad.get());
    ASSERT_TRUE(skipped.has_value());
    EXPECT_TRUE(skipped->empty());
    // Skipping an entry must leave nothing on OpenSSL's error queue.
    EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST(Helpers, AlgorithmIdentifiers) {
    struct Case {
        const char* oid;
        const char* dump;
    };
    const std::vector<Case> cases = {
        {"2.16.840.1.101.3.4.2.1", "Sha { size: 256 }"},
        {"1.3.14.3.2.26", "Sha { size: 160 }"},
        {"2.16.840.1.101.3.4.1.2", "Aes { size: 128, mode: None }"},
        {"1.2.840.113549.1.1.8", "Mgf1"},
        {"1.2.840.113549.1.1.11", "Sha { size: 256 }"},
        {"2.16.840.1.101.3.4.2.2", "Unknown"},
        {"1.2.840.113549.1.1.1", "Unknown"},
    };
    // Different identifiers can share one answer: 2.16.840.1.101.3.4.2.1 and 1.2.840.113549.1.1.11
    // both give Sha size 256. Identifiers the mapper does not list give Unknown.
    for (const auto& c : cases)
        EXPECT_EQ(model_types::dump(der_alg_id_to_crypt_alg(AlgorithmIdentifier{oid_content(c.oid), std::nullopt})), c.dump)
            << c.oid;

    // From DER, parameters present (NULL) or absent: the same answer.
    const std::vector<std::uint8_t> with_null{0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65,
                                              0x03, 0x04, 0x02, 0x01, 0x05, 0x00};
    // read_single parses one TLV from the buffer. parse_algorithm_identifier keeps the parameters
    // as their raw encoded octets, and the mapping gives the same answer whether they are present
    // or not.
    auto tlv = der::read_single(with_null);
    ASSERT_TRUE(tlv.has_value());
    auto alg = parse_algorithm_identifier(*tlv);
    ASSERT_TRUE(alg.has_value());
    ASSERT_TRUE(alg->parameters.has_value());
    EXPECT_EQ(*alg->parameters, (std::vector<std::uint8_t>{0x05, 0x00}));
    EXPECT_EQ(model_types::dump(der_alg_id_to_crypt_alg(*alg)), "Sha { size: 256 }");
}

TEST(Curves, CatalogueByObjectIdentifier) {
    struct Family {
        const char* prefix;
        std::vector<int> arcs;
    };
    const std::vector<Family> families = {
        {"1.2.840.10045.3.1.", {1, 2, 3, 4, 5, 6, 7}},
        {"1.3.132.0.", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 15, 16, 17, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31,
                        32, 33, 34, 35, 36, 37, 38, 39}},
        {"1.2.840.10045.3.0.", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}},
        {"2.23.43.1.4.", {1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
        {"1.3.36.3.3.2.8.1.1.", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}},
    };
    // position counts curves across all families in catalogue order, so each curve's expected
    // position is its index in this listing.
    std::size_t position = 0;
    for (const auto& f : families) {
        for (int arc : f.arcs) {
            const std::string dotted = f.prefix + std::to_string(arc);
            const EcCurve curve = EcCurve::from_oid(oid_content(dotted.c_str())).value();
            ASSERT_FALSE(curve.is_unknown()) << dotted;
            EXPECT_EQ(curve.position(), position) << dotted;
            const fs_scan_models::Curve metadata = curve.to_metadata_curve();
            // The model's Curve positions run 12 ahead of EcCurve's, so named curve n is model
            // curve 12 + n.
            EXPECT_EQ(metadata, *fs_scan_models::Curve::from_position(12 + position)) << dotted;
            EXPECT_EQ(model_types::dump(metadata), curve.name()) << dotted << ": the Curve of the same name";
            ++position;
        }
    }
    // 7 + 31 + 20 + 11 + 14 = 83 named curves, and kNamedCount must equal that total.
    EXPECT_EQ(position, EcCurve::kNamedCount);

    EXPECT_EQ(EcCurve::from_oid(oid_content("1.2.840.10045.3.1.7"))->name(), "Prime256V1");
    EXPECT_EQ(EcCurve::from_oid(oid_content("1.3.132.0.10"))->name(), "AnsiP256K1");
    EXPECT_EQ(EcCurve::from_oid(oid_content("1.3.132.0.34"))->name(), "AnsiP384R1");
    EXPECT_EQ(EcCurve::from_oid(oid_content("1.3.132.0.35"))->name(), "AnsiP521R1");
    EXPECT_EQ(model_types::dump(EcCurve::from_oid(oid_content("1.3.36.3.3.2.8.1.1.7"))->to_metadata_curve()),
              "BrainpoolP256R1");

    // A gap in a family, an arc past a family's end, an identifier that extends or only prefixes a
    // known one, and arcs too large for 64 bits are all unknown but still valid identifiers. The
    // model keeps each one as Other with its dotted text.
    for (const char* unknown : {"2.23.43.1.4.2", "1.3.132.0.11", "1.2.840.10045.3.1.7.1", "1.2.840.10045.3.1.8",
                                "1.2.840.10045.3.1.0", "1.3.132.0.40", "1.3.36.3.3.2.8.1.1.15", "1.3.101.110",
                                "1.2.840.10045.3.1.128", "1.2.840.10045.3", "1.2.18446744073709551616",
                                "2.25.329800735698586629295641978511506172918"}) {
        const EcCurve curve = EcCurve::from_oid(oid_content(unknown)).value();
        EXPECT_TRUE(curve.is_unknown()) << unknown;
        EXPECT_EQ(model_types::dump(curve.to_metadata_curve()), std::string("Other(\"") + unknown + "\")") << unknown;
    }
    // Octets that are no identifier at all have no dotted text, hence no curve.
    EXPECT_FALSE(EcCurve::from_oid(std::vector<std::uint8_t>{0x2A, 0x86}));
    EXPECT_FALSE(EcCurve::from_oid(std::vector<std::uint8_t>{}));
}
