// Strict decoding of the certificate-family structures.

#include <gtest/gtest.h>

#include "der_schemas.hpp"
#include "rdn_text.hpp"
#include "test_support.hpp"

namespace scanner_core_common_impls::extractors {
namespace {

using namespace extractors_test;
using Kind = schema::CertificateSplit::Kind;

// Every caller passes one complete TLV built by the test helpers, so the result of read_single is
// dereferenced without a check.
der::Tlv one(const extractors_test::Bytes& b) { return *der::read_single(b); }

TEST(DerSchemas, TimesMustBeExactlyTheDerForms) {
    // Each case gives the tag, the time text and whether valid_time must accept it. The failure
    // message prints the text so a failing row can be found.
    struct Case { std::uint8_t tag; std::string text; bool ok; };
    // The two accepted Feb 29 dates differ only in year, so they show that days are checked
    // against the real calendar. Hour 24 is refused even at 00:00, and so are offsets and
    // fractions, so only the Z-terminated form passes.
    const Case cases[] = {
        {0x17, "240305090703Z", true},     {0x18, "20240305090703Z", true},
        {0x18, "20240229000000Z", true},   {0x18, "20230229000000Z", false},  // not a leap year
        {0x18, "20240305090703.25Z", false},  // fraction
        {0x17, "2403050907Z", false},      // no seconds
        {0x17, "240305090703+0100", false}, {0x17, "241305090703Z", false},  // month 13
        {0x17, "240305240000Z", false},    {0x17, "24030509070aZ", false},
        {0x04, "240305090703Z", false},    // not a time type
    };
    for (const Case& c : cases) {
        EXPECT_EQ(schema::valid_time(one(tlv(c.tag, text(c.text)))), c.ok) << c.text;
    }
}

TEST(DerSchemas, IntegersMustBeMinimalAndVersionsInRange) {
    // A leading 0x00 is needed here because 0x80 alone would read as negative. In the same way
    // 0xFF is needed before 0x7F to keep the value negative.
    EXPECT_TRUE(schema::valid_integer_content(Bytes{0x00, 0x80}));
    EXPECT_TRUE(schema::valid_integer_content(Bytes{0xFF, 0x7F}));
    EXPECT_FALSE(schema::valid_integer_content(Bytes{}));
    // These two are not minimal: 0x7F alone already means the same value, and so does 0x80 alone
    // for 0xFF 0x80.
    EXPECT_FALSE(schema::valid_integer_content(Bytes{0x00, 0x7F}));
    EXPECT_FALSE(schema::valid_integer_content(Bytes{0xFF, 0x80}));
    EXPECT_EQ(schema::small_integer(one(tlv(0x02, {0x05})), 0, 5), 5);
    EXPECT_FALSE(schema::small_integer(one(tlv(0x02, {0x06})), 0, 5));
    // A single 0xFF is -1, which is below the lower bound of 0.
    EXPECT_FALSE(schema::small_integer(one(tlv(0x02, {0xFF})), 0, 5));  // -1
    // The five-byte content is 2^32, far above 5. small_integer must refuse it rather than
    // truncate it to 0.
    EXPECT_FALSE(schema::small_integer(one(tlv(0x02, {0x01, 0x00, 0x00, 0x00, 0x00})), 0, 5));
}

TEST(DerSchemas, SetOfSortsIntoDerOrderAndRefusesDuplicates) {
    // In the encodings, a is 02 01 01, b is 02 01 02 and long_one is 02 02 01 00. The order is
    // scrambled on purpose so set_of has to sort.
    const auto b = integer(2), a = integer(1), long_one = tlv(0x02, {0x01, 0x00});
    auto any = [](const der::Tlv&) { return true; };
    const auto input = cat({long_one, b, a});
    auto sorted = schema::set_of(input, any);
    ASSERT_TRUE(sorted);
    ASSERT_EQ(sorted->size(), 3u);
    // The sort compares whole encodings. The length byte 0x01 sorts before 0x02, so a and b come
    // before long_one, and a comes before b by content.
    EXPECT_EQ((*sorted)[0].content[0], 1);  // shorter encodings first, then by content
    EXPECT_EQ((*sorted)[1].content[0], 2);
    EXPECT_EQ((*sorted)[2].content.size(), 2u);
    // A repeated element makes the whole SET invalid, even though each element passes the
    // predicate.
    EXPECT_FALSE(schema::set_of(cat({a, b, a}), any));
    // A lone tag byte with no length cannot be read as an element, so set_of fails instead of
    // skipping it.
    EXPECT_FALSE(schema::set_of(cat({a, {0x02}}), any));  // truncated element
}

// Exact means the input is one certificate and nothing else. Trailing means a certificate followed
// by extra bytes, and certificate_size gives where that certificate ends.
TEST(DerSchemas, CertificateSplitTellsExactTrailingAndInvalid) {
    const auto cert = fixture("cert_rsa_sha256.der");
    EXPECT_EQ(schema::split_certificate(cert).kind, Kind::Exact);
    auto with_lf = fixture("cert_rsa_sha256_lf.der");
    auto split = schema::split_certificate(with_lf);
    EXPECT_EQ(split.kind, Kind::Trailing);
    EXPECT_EQ(split.certificate_size, cert.size());
    // certificate() has no trailing mode, so input that split_certificate calls Trailing is
    // refused.
    EXPECT_FALSE(schema::certificate(with_lf));  // exactly one certificate required
    Bytes truncated(cert.begin(), cert.end() - 1);
    // With one byte cut off, the outer length no longer fits the input. A revocation list fails
    // too, because its structure is not a certificate.
    EXPECT_EQ(schema::split_certificate(truncated).kind, Kind::Invalid);
    EXPECT_EQ(schema::split_certificate(fixture("crl_v2.der")).kind, Kind::Invalid);
}

TEST(DerSchemas, EveryOpensslCertificateDecodes) {
    for (const char* name : {"cert_rsa_sha256.der", "cert_rsa_sha384.der", "cert_ec_p384.der",
                             "cert_ec_p256_negserial.der", "cert_ed25519.der", "cert_ed448.der",
                             "cert_rsa_pss.der", "cert_empty_subject.der", "cert_x25519.der",
                             "cert_mldsa65.der"}) {
        EXPECT_TRUE(schema::certificate(fixture(name))) << name;
    }
    const auto mldsa_der = fixture("cert_mldsa65.der");
    auto mldsa = schema::certificate(mldsa_der);
    ASSERT_TRUE(mldsa);
    // This checks the algorithm OID of the public key after decoding, not only that parsing
    // succeeded.
    EXPECT_EQ(der::oid_to_dotted(mldsa->spki_algorithm.oid), "2.16.840.1.101.3.4.3.18");
}

TEST(DerSchemas, RevocationListVersionIsOptionalButMustSayV2) {
    for (const char* name : {"crl_v1.der", "crl_v2.der", "crl_ec_empty.der"}) {
        EXPECT_TRUE(schema::certificate_list_signature_algorithm(fixture(name))) << name;
    }
    const auto crl = fixture("crl_v1.der");
    auto v1 = schema::certificate_list_signature_algorithm(crl);
    ASSERT_TRUE(v1);
    EXPECT_EQ(der::oid_to_dotted(v1->oid), "1.2.840.113549.1.1.11");
    // Fractional GeneralizedTime: OpenSSL reads it, the strict decode refuses it.
    EXPECT_FALSE(schema::certificate_list_signature_algorithm(fixture("crl_no_next_update.der")));
    // A v1 list that carries an explicit version 0.
    auto outer = one(crl);
    // The TBS part is the first element inside the outer SEQUENCE. rest is everything after it,
    // the signature algorithm and the signature, found by skipping tbs.encoded.size() bytes.
    auto tbs = *der::read_tlv(outer.content);
    Bytes tbs_content(tbs.content.begin(), tbs.content.end());
    Bytes rest(outer.content.begin() + tbs.encoded.size(), outer.content.end());
    // The TBS content is rebuilt with an INTEGER version put in front, and the outer SEQUENCE is
    // wrapped around the same trailing fields.
    auto with_v0 = tlv(0x30, cat({tlv(0x30, cat({integer(0), tbs_content})), rest}));
    auto with_v2 = tlv(0x30, cat({tlv(0x30, cat({integer(1), tbs_content})), rest}));
    // An explicit 0 is refused, because DER leaves out a version equal to its default. Only the
    // value 1 may be present.
    EXPECT_FALSE(schema::certificate_list_signature_algorithm(with_v0));
    EXPECT_TRUE(schema::certificate_list_signature_algorithm(with_v2));
}

TEST(DerSchemas, RequestNeedsVersionZeroAndAttributes) {
    EXPECT_TRUE(schema::certification_request_signature_algorithm(fixture("csr_rsa_sha256.der")));
    EXPECT_TRUE(schema::certification_request_signature_algorithm(fixture("csr_ed25519_empty_subject.der")));
    // A request without its attributes field is refused. A certificate is refused too, since its
    // layout differs.
    EXPECT_FALSE(schema::certification_request_signature_algorithm(fixture("csr_no_attributes.der")));
    EXPECT_FALSE(schema::certification_request_signature_algorithm(fixture("cert_rsa_sha256.der")));
}

TEST(DerSchemas, NamesRefuseDuplicateAttributesInOneRdn) {
    const auto cn = atav(kOidCommonName, 0x0C, "a");
    // Two equal RDNs in the Name SEQUENCE are allowed. Only repeats inside one RDN's SET break the
    // SET rule.
    EXPECT_TRUE(schema::name(one(seq({set({cn}), set({cn})}))));  // equal RDNs are fine
    EXPECT_FALSE(schema::name(one(seq({set({cn, cn})}))));
    EXPECT_FALSE(schema::name(one(seq({seq({cn})}))));            // an RDN must be a SET
}

TEST(DerSchemas, TrustSettingsLayouts) {
    const auto server = oid({0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03, 0x01});
    const auto code = oid({0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03, 0x03});
    const auto alias = tlv(0x0C, text("myalias"));
    // A [0]-tagged wrapper holding the code OID. Its full encoding, tag included, is what rejected
    // must keep.
    const auto reject = tlv(0xA0, code);

    auto both = schema::trust_settings(seq({seq({server}), reject}));
    ASSERT_TRUE(both);
    ASSERT_TRUE(both->allowed);
    EXPECT_EQ(both->allowed->size(), 1u);
    ASSERT_TRUE(both->rejected);
    // rejected holds the whole element, so its encoded size equals the full TLV built above.
    EXPECT_EQ(both->rejected->encoded.size(), reject.size());

    auto empty = schema::trust_settings(seq({}));
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->allowed);
    EXPECT_FALSE(empty->rejected);

    auto only_reject = schema::trust_settings(seq({reject}));
    ASSERT_TRUE(only_reject);
    EXPECT_FALSE(only_reject->allowed);
    EXPECT_TRUE(only_reject->rejected);

    // A UTF8String in the second position is also stored in rejected, so that field holds whatever
    // follows the allowed list.
    auto alias_only = schema::trust_settings(seq({seq({server}), alias}));
    ASSERT_TRUE(alias_only);
    EXPECT_TRUE(alias_only->rejected);

    // At most two elements follow the outer tag, so a third makes the decode fail.
    EXPECT_FALSE(schema::trust_settings(seq({seq({server}), reject, alias})));  // one element too many
    EXPECT_FALSE(schema::trust_settings(seq({seq({integer(1)})})));             // not an OID
    // The outer SEQUENCE must be the entire input. One extra byte after it causes a refusal.
    EXPECT_FALSE(schema::trust_settings(cat({seq({}), Bytes{0x0A}})));          // bytes after it
    EXPECT_FALSE(schema::trust_settings(Bytes{0x0A}));
    // The outer element must be a SEQUENCE, so a SET is refused even when empty.
    EXPECT_FALSE(schema::trust_settings(set({})));
}

TEST(DerSchemas, RdnTextFormsAndEscapes) {
    struct Case { Bytes rdn; std::string text; };
    // Each case is one RDN and its expected text. The rows cover escaping, short names, and the
    // hex fallback when a value cannot be shown as text.
    const Case cases[] = {
        {set({atav(kOidCountry, 0x13, "US")}), "C=US"},
        {set({atav(kOidOrganization, 0x0C, "Example")}), "O=Example"},
        {set({atav(kOidCommonName, 0x0C, "#a,b+c\"d;e<f>g\\h")}), "CN=\\#a\\,b\\+c\\\"d\\;e\\<f\\>g\\\\h"},
        {set({atav(kOidCommonName, 0x0C, " x ")}), "CN=\\ x\\ "},
        {set({atav(kOidCommonName, 0x0C, "a\nb\x7f")}), "CN=a\\0ab\\7f"},
        {set({atav(kOidCommonName, 0x0C, "x#y")}), "CN=x#y"},
        {set({atav(kOidCommonName, 0x16, "mail")}), "CN=mail"},
        // emailAddress has the short name EMAIL
        {set({atav({0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x01}, 0x16, "a@b")}), "EMAIL=a@b"},
        // PrintableString with a character outside its set: hex form
        {set({atav(kOidCommonName, 0x13, "a@b")}), "2.5.4.3=#130361406"
                                                   "2"},
        // BMPString: hex form
        {set({seq({oid(kOidCommonName), tlv(0x1E, {0x00, 0x41})})}), "2.5.4.3=#1e020041"},
        // organizationIdentifier has no short name
        {set({atav({0x55, 0x04, 0x61}, 0x0C, "X")}), "2.5.4.97=#0c0158"},
        // multi-valued RDN in DER order, whatever the file order
        {set({atav(kOidOrganization, 0x0C, "O"), atav(kOidCommonName, 0x0C, "C")}), "CN=C+O=O"},
    };
    for (const Case& c : cases) {
        // The RDN is wrapped in a SEQUENCE so it forms a Name with exactly one RDN, which
        // schema::name decodes and sorts.
        const auto name = tlv(0x30, c.rdn);
        auto rdns = schema::name(one(name));
        ASSERT_TRUE(rdns) << c.text;
        ASSERT_EQ(rdns->size(), 1u);
        // rdn_text gets the decoded RDN, so a multi-valued RDN appears in the order set_of
        // produced, whatever order the bytes had.
        EXPECT_EQ(rdn_text((*rdns)[0]), c.text);
    }
}

}  // namespace
}  // namespace scanner_core_common_impls::extractors
