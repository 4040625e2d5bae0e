// The DH and EC domain-parameter extractors on openssl-made parameters and hand-made identifiers.

#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <memory>

#include "entry_results.hpp"
#include "integer_pair.hpp"
#include "scanner_core_common_impls/der/der_reader.hpp"
#include "file_harness.hpp"
#include "scanner_core_common_impls/extractors/extractor_list.hpp"
#include "scanner_core_common_impls/extractors/rsa.hpp"
#include "ssh_builder.hpp"
#include "scanner_core_common_impls/extractors/dh_params.hpp"
#include "scanner_core_common_impls/extractors/ec_params.hpp"
#include "test_support.hpp"

namespace scanner_core_common_impls::extractors {
namespace {

using namespace extractors_test;
namespace fsm = fs_scan_models;

fsm::DiffieHellmanParamsMetadata dh(const Bytes& der) {
    const auto params = record<fsm::cm::Parameters>(DhParamsMatchAndExtract::extract_from_der(der));
    const auto* found = params.get_if<fsm::params::DiffieHellman>();
    if (found == nullptr) {
        ADD_FAILURE() << "no DH parameters";
        return {};
    }
    return found->value;
}

std::optional<fsm::Curve> named_curve(const Bytes& der) {
    auto result = EcParamsMatchAndExtract::extract_from_der(der);
    if (!result || !*result) return std::nullopt;
    const auto params = record<fsm::cm::Parameters>(result);
    const auto* ec = params.get_if<fsm::params::EllipticCurve>();
    if (ec == nullptr) return std::nullopt;
    const auto* named = ec->value.get_if<fsm::ecparams::NamedCurve>();
    if (named == nullptr) return std::nullopt;
    return named->value;
}

using BnPtr = std::unique_ptr<BIGNUM, decltype(&BN_free)>;
BnPtr bn(const Bytes& b) { return BnPtr(BN_bin2bn(b.data(), static_cast<int>(b.size()), nullptr), &BN_free); }

// ---- DH ---------------------------------------------------------------------------------------

TEST(DhParamsExtractor, AKnownGroupCarriesItsSubgroupOrder) {
    const auto ffdhe = dh(pem_contents("keys/dh_ffdhe2048.pem"));
    EXPECT_EQ(ffdhe.p.size(), 256u);
    EXPECT_EQ(ffdhe.g, Bytes{2});
    ASSERT_TRUE(ffdhe.q.has_value());
    EXPECT_EQ(ffdhe.q->size(), 256u);  // (p - 1) / 2 has 2047 bits
    auto twice_q_plus_one = bn(*ffdhe.q);
    ASSERT_TRUE(BN_lshift1(twice_q_plus_one.get(), twice_q_plus_one.get()) && BN_add_word(twice_q_plus_one.get(), 1));
    EXPECT_EQ(BN_cmp(twice_q_plus_one.get(), bn(ffdhe.p).get()), 0);
}

TEST(DhParamsExtractor, FreshParametersHaveNoSubgroupOrderInEitherForm) {
    const Bytes block = pem_contents("keys/dh_generated2048.pem");
    const auto fresh = dh(block);
    EXPECT_EQ(fresh.p.size(), 256u);
    EXPECT_NE(fresh.p.front(), 0u);  // minimal: no sign octet
    EXPECT_EQ(fresh.g, Bytes{2});
    EXPECT_FALSE(fresh.q.has_value());
    // The block's contents as a whole DER file give the same record.
    const auto as_pem = scan_bytes(fixture("keys/dh_generated2048.pem"));
    const auto as_der = scan_bytes(block);
    ASSERT_EQ(as_pem.size(), 1u);
    ASSERT_EQ(as_der.size(), 1u);
    EXPECT_EQ(as_der[0].slot, ExtractorSlot::DhParams);
    EXPECT_EQ(as_der[0].finding, as_pem[0].finding);
}

// p and g as the DER holds them, without a sign octet.
std::pair<Bytes, Bytes> prime_and_generator(const Bytes& der) {
    der::Reader r(der::read_single(der)->content);
    auto number = [&r] {
        const auto content = r.next()->content;
        return content.size() > 1 && content[0] == 0 ? Bytes(content.begin() + 1, content.end())
                                                     : Bytes(content.begin(), content.end());
    };
    auto p = number();
    return {p, number()};
}

TEST(DhParamsExtractor, ParametersOfEveryGeneratorStayParametersInEveryForm) {
    // Generators 2 and 5 (openssl dhparam), the RFC 5114 groups (large generators, odd in two of them),
    // each as found (PEM label), as its block's contents alone (DER: the numbers decide) and as a DER file.
    struct Case { const char* file; std::size_t p_size; std::optional<Bytes> g; };
    const Case cases[] = {
        {"keys/dh_ffdhe2048.pem", 256, Bytes{2}},
        {"keys/dh_generated2048.pem", 256, Bytes{2}},
        {"keys/dh_generator5_1024.pem", 128, Bytes{5}},
        {"keys/dh_rfc5114_1.pem", 128, std::nullopt},
        {"keys/dh_rfc5114_2.pem", 256, std::nullopt},
        {"keys/dh_rfc5114_3.pem", 256, std::nullopt},
    };
    for (const Case& c : cases) {
        const Bytes block = pem_contents(c.file);
        const auto params = dh(block);
        EXPECT_EQ(params.p.size(), c.p_size) << c.file;
        EXPECT_EQ(std::pair(params.p, params.g), prime_and_generator(block)) << c.file;
        if (c.g) {
            EXPECT_EQ(params.g, *c.g) << c.file;
        }
        for (const Bytes& file : {fixture(c.file), block}) {
            const auto reports = scan_bytes(file);
            ASSERT_EQ(reports.size(), 1u) << c.file;
            EXPECT_EQ(reports[0].slot, ExtractorSlot::DhParams) << c.file;
            EXPECT_EQ(reports[0].finding, fsm::CryptographicMetadata{fsm::cm::Parameters{fsm::ParametersMetadata{
                                              fsm::params::DiffieHellman{params}}}})
                << c.file;
        }
    }
    // The optional privateValueLength changes nothing, and is not recorded.
    EXPECT_EQ(dh(fixture("keys/dh_ffdhe2048_length.der")), dh(pem_contents("keys/dh_ffdhe2048.pem")));
    EXPECT_EQ(dh(fixture("keys/dh_generator5_length.der")), dh(pem_contents("keys/dh_generator5_1024.pem")));
}

TEST(DhParamsExtractor, AnRsaPublicKeyIsNoParameters) {
    // OpenSSL takes any SEQUENCE of two INTEGERs for DH parameters; the RSA key extractor reports these.
    const Bytes der = fixture("keys/rsa_pkcs1_public.der");
    EXPECT_TRUE(nothing(DhParamsMatchAndExtract::extract_from_der(der)));
    EXPECT_TRUE(nothing(DhParamsMatchAndExtract::extract_from_der(der, "RSA PUBLIC KEY")));
    for (const char* file : {"keys/rsa_e3_pkcs1_public.der", "keys/rsa4096_pkcs1_public.der"}) {
        EXPECT_TRUE(nothing(DhParamsMatchAndExtract::extract_from_der(fixture(file)))) << file;
    }
}

// A non-negative INTEGER of the magnitude given, and a SEQUENCE of two.
Bytes number(const Bytes& magnitude) {
    return (magnitude[0] & 0x80) != 0 ? tlv(0x02, cat({{0x00}, magnitude})) : tlv(0x02, magnitude);
}
Bytes pair(const Bytes& a, const Bytes& b) { return seq({number(a), number(b)}); }

TEST(IntegerPairs, TheLabelOrElseTheNumbersTellAnRsaKeyFromDhParameters) {
    using P = IntegerPair;
    const auto [modulus, exponent] = prime_and_generator(fixture("keys/rsa_pkcs1_public.der"));
    const auto [prime, five] = prime_and_generator(pem_contents("keys/dh_generator5_1024.pem"));
    Bytes huge(1252, 0x01);  // 10001 bits, odd
    const Bytes even_modulus = [&] { Bytes m = modulus; m.back() &= 0xFE; return m; }();
    struct Case { const char* what; Bytes der; const char* label; P expected; };
    const Case cases[] = {
        {"RSA key", pair(modulus, exponent), "", P::RsaPublicKey},
        {"RSA key, exponent 3", pair(modulus, {3}), "", P::RsaPublicKey},
        {"generator 5", pair(prime, five), "", P::DhParameters},
        {"generator 2", pair(modulus, {2}), "", P::DhParameters},
        {"even modulus", pair(even_modulus, exponent), "", P::DhParameters},
        {"exponent 1", pair(modulus, {1}), "", P::DhParameters},
        {"negative exponent", seq({number(modulus), tlv(0x02, {0xFD})}), "", P::DhParameters},
        {"over 10000 bits", pair(huge, exponent), "", P::RsaPublicKey},
        {"labelled an RSA key", pair(prime, five), "RSA PUBLIC KEY", P::RsaPublicKey},
        {"labelled DH parameters", pair(modulus, exponent), "DH PARAMETERS", P::DhParameters},
        {"another label", pair(modulus, exponent), "PUBLIC KEY", P::RsaPublicKey},
        {"three numbers", seq({number(prime), number(five), integer(224)}), "", P::NotAPair},
        {"one number", seq({number(modulus)}), "RSA PUBLIC KEY", P::NotAPair},
        {"a byte after it", cat({pair(modulus, exponent), {0x00}}), "", P::NotAPair},
        {"not minimal", seq({tlv(0x02, cat({{0x00, 0x00}, modulus})), number(exponent)}), "", P::NotAPair},
        {"a SET", tlv(0x31, cat({number(modulus), number(exponent)})), "", P::NotAPair},
        {"empty", {}, "", P::NotAPair},
    };
    for (const Case& c : cases) EXPECT_EQ(classify_integer_pair(c.der, c.label), c.expected) << c.what;
}

// The records of one extractor's report, in piece order.
std::vector<fsm::CryptographicMetadata> records(const fsm::CryptographicMetadata& finding) {
    const auto* several = finding.get_if<fsm::cm::Multiple>();
    return several != nullptr ? several->value : std::vector<fsm::CryptographicMetadata>{finding};
}
// A pair's record as the label would tell it.
fsm::CryptographicMetadata rsa_record(const Bytes& der) {
    return fsm::cm::PublicKey{record<fsm::cm::PublicKey>(RsaMatchAndExtract::extract_from_der(der, "RSA PUBLIC KEY"))};
}
fsm::CryptographicMetadata dh_record(const Bytes& der) {
    return fsm::cm::Parameters{record<fsm::cm::Parameters>(DhParamsMatchAndExtract::extract_from_der(der, "DH PARAMETERS"))};
}
Bytes pem_file(const std::vector<Bytes>& ders, const std::string& label) {
    Bytes file;
    for (const Bytes& d : ders) file = cat({file, pem_of(label, d)});
    return file;
}

// A key copied into a file many times (a bundle of one public key) is tested once: every copy gives its record.
TEST(IntegerPairs, CopiesOfAPairOfNoTellingLabelAreTestedOnce) {
    const Bytes key = fixture("keys/rsa_pkcs1_public.der");
    const Bytes group = pem_contents("keys/dh_rfc5114_3.pem");  // an odd generator
    std::vector<Bytes> pieces(100, key);
    pieces.insert(pieces.begin() + 50, 20, group);
    const auto reports = scan_bytes(pem_file(pieces, "PUBLIC KEY"));
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].slot, ExtractorSlot::Rsa);
    EXPECT_EQ(records(reports[0].finding), std::vector<fsm::CryptographicMetadata>(100, rsa_record(key)));
    EXPECT_EQ(reports[1].slot, ExtractorSlot::DhParams);
    EXPECT_EQ(records(reports[1].finding), std::vector<fsm::CryptographicMetadata>(20, dh_record(group)));
}

// A file of many different pairs that only the numbers can tell apart (crafted, each new, to cost one test each)
// costs the scan a few tests: its first pairs are tested; after them a pair whose first number was tested takes
// that answer, and any other is an RSA key when its second number is 3 or 65537, DH parameters otherwise. Each
// pair is reported by exactly one of the two extractors, and each of the untested ones in a file of its own is
// tested as ever.
TEST(IntegerPairs, PastTheFilesTestsTheSecondNumberTells) {
    const auto [modulus, exponent] = prime_and_generator(fixture("keys/rsa_pkcs1_public.der"));
    const auto [prime, five] = prime_and_generator(pem_contents("keys/dh_generator5_1024.pem"));
    const Bytes odd_generator_group = pem_contents("keys/dh_rfc5114_3.pem");  // an odd generator
    auto composite = [&modulus](std::uint8_t k) {
        Bytes c = modulus;  // odd still, and no prime
        c[c.size() - 2] ^= k;
        return c;
    };
    enum Kind { Rsa, Dh };
    struct Piece { const char* what; Bytes der; Kind kind; bool tested_alone_differs; };
    std::vector<Piece> pieces = {{"a DH group, tested", pair(prime, five), Dh, false}};
    for (std::uint8_t k = 1; pieces.size() < PairTestsOfFile::kTestsPerFile; ++k)
        pieces.push_back({"an RSA key, tested", pair(composite(k), exponent), Rsa, false});
    const Piece past[] = {
        {"exponent 65537", pair(composite(100), exponent), Rsa, false},
        {"exponent 3", pair(composite(101), {3}), Rsa, false},
        {"another odd second number", pair(composite(102), {17}), Dh, true},
        {"a DH group with an odd generator", odd_generator_group, Dh, false},
        {"a copy of a tested RSA key", pieces[1].der, Rsa, false},
        {"the tested prime with exponent 3: its answer", pair(prime, {3}), Dh, false},
        {"a copy of the tested group", pieces[0].der, Dh, false},
    };
    pieces.insert(pieces.end(), std::begin(past), std::end(past));
    std::vector<fsm::CryptographicMetadata> rsa_keys, dh_params;
    std::vector<Bytes> ders;
    for (const Piece& p : pieces) {
        (p.kind == Rsa ? rsa_keys : dh_params).push_back(p.kind == Rsa ? rsa_record(p.der) : dh_record(p.der));
        ders.push_back(p.der);
    }
    const auto reports = scan_bytes(pem_file(ders, "NUMBERS"));
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].slot, ExtractorSlot::Rsa);
    EXPECT_EQ(records(reports[0].finding).size(), rsa_keys.size());
    EXPECT_EQ(records(reports[0].finding), rsa_keys);
    EXPECT_EQ(reports[1].slot, ExtractorSlot::DhParams);
    EXPECT_EQ(records(reports[1].finding).size(), dh_params.size());
    EXPECT_EQ(records(reports[1].finding), dh_params);
    for (const Piece& p : past) {
        if (!p.tested_alone_differs) continue;
        const auto alone = scan_bytes(pem_of("NUMBERS", p.der));
        ASSERT_EQ(alone.size(), 1u) << p.what;
        EXPECT_EQ(alone[0].slot, p.kind == Rsa ? ExtractorSlot::DhParams : ExtractorSlot::Rsa) << p.what;
    }
}

TEST(DhParamsExtractor, OtherStructuresGiveNothing) {
    for (const char* other : {"keys/dhx_ffdhe2048.pem", "keys/ecparam_prime256v1.pem", "keys/rsa_pkcs1.pem"}) {
        EXPECT_TRUE(nothing(DhParamsMatchAndExtract::extract_from_der(pem_contents(other)))) << other;
    }
    EXPECT_TRUE(nothing(DhParamsMatchAndExtract::extract_from_der(fixture("cert_rsa_sha256.der"))));
    EXPECT_TRUE(nothing(DhParamsMatchAndExtract::extract_from_der(Bytes{})));
}

// ---- EC ---------------------------------------------------------------------------------------

TEST(EcParamsExtractor, NamedCurvesByTheCatalogue) {
    EXPECT_EQ(named_curve(pem_contents("keys/ecparam_prime256v1.pem")), fsm::Curve(fsm::Curve::Prime256V1));
    EXPECT_EQ(named_curve(pem_contents("keys/ecparam_secp384r1.pem")), fsm::Curve(fsm::Curve::AnsiP384R1));
    EXPECT_EQ(named_curve(oid({0x2B, 0x65, 0x70})), fsm::Curve::other("1.3.101.112"));
    // 39 content octets are the most the extractor takes.
    const Bytes long_oid = cat({{0x2A}, Bytes(38, 0x01)});  // 1.2.1.1...
    EXPECT_TRUE(named_curve(oid(long_oid)).has_value());
    EXPECT_FALSE(named_curve(oid(cat({long_oid, {0x01}}))).has_value());
}

TEST(EcParamsExtractor, OtherFormsGiveNothing) {
    const Bytes p256 = fixture("keys/ecparam_prime256v1.der");
    const Bytes cases[] = {
        pem_contents("keys/ecparam_explicit.pem"),  // specifiedCurve: a SEQUENCE
        {0x05, 0x00},                               // implicitCurve: NULL
        cat({p256, {0x00}}),                        // a byte after the identifier
        {0x06, 0x02, 0x2A, 0x86},                   // the identifier ends inside an arc
        {0x06, 0x00},                               // an empty identifier
        {0x26, 0x03, 0x06, 0x01, 0x2A},             // constructed
        Bytes{},
    };
    for (const Bytes& c : cases) EXPECT_TRUE(nothing(EcParamsMatchAndExtract::extract_from_der(c)));
}

TEST(EcParamsExtractor, ABareIdentifierFileMatchesByItsFirstByte) {
    const Bytes p256 = fixture("keys/ecparam_prime256v1.der");
    ASSERT_EQ(p256, (Bytes{0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07}));
    const auto reports = scan_bytes(p256);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].slot, ExtractorSlot::EcParams);
    EXPECT_EQ(reports[0].finding, scan_bytes(fixture("keys/ecparam_prime256v1.pem")).at(0).finding);
    // One byte more and the file is no complete DER value.
    EXPECT_TRUE(scan_bytes(cat({p256, {0x0A}})).empty());
}

}  // namespace
}  // namespace scanner_core_common_impls::extractors
