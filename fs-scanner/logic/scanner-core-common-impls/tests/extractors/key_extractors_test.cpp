// The RSA, EC and Ed25519 key extractors on openssl-made keys in every form (PKCS#1, SEC1, PKCS#8,
// SubjectPublicKeyInfo; DER files and PEM blocks), on PKCS#8 version 2 and SM2 keys, and on hand-made
// variants.

// The re-encoding helper is tested directly; its header needs the per-algorithm OpenSSL API.
#define OPENSSL_SUPPRESS_DEPRECATED

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "ed25519_reading.hpp"
#include "entry_results.hpp"
#include "file_harness.hpp"
#include "key_shape.hpp"
#include "legacy_keys.hpp"
#include "robustness.hpp"
#include "scanner_core_common_impls/alg_id.hpp"
#include "scanner_core_common_impls/der/schema_kit.hpp"
#include "scanner_core_common_impls/extractors/dh_params.hpp"
#include "scanner_core_common_impls/extractors/ec.hpp"
#include "scanner_core_common_impls/extractors/ed25519.hpp"
#include "scanner_core_common_impls/extractors/rsa.hpp"
#include "test_support.hpp"

namespace scanner_core_common_impls::extractors {
namespace {

using namespace extractors_test;
namespace fsm = fs_scan_models;
namespace alg = fs_scan_models::alg;
using fsm::CryptographicAlgorithm;

Bytes md5(const Bytes& b) {
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int n = 0;
    EVP_Digest(b.data(), b.size(), out.data(), &n, EVP_md5(), nullptr);
    out.resize(n);
    return out;
}

// A key fixture as the DER an entry is given: a DER file itself, or the contents of a PEM file's block.
Bytes key_der(const std::string& name) {
    return name.ends_with(".pem") ? pem_contents("keys/" + name) : fixture("keys/" + name);
}

fsm::PrivateKeyMetadata unencrypted(CryptographicAlgorithm algorithm, std::optional<Bytes> fingerprint) {
    return {std::move(algorithm), fsm::enc::Unencrypted{}, std::move(fingerprint)};
}

// What scan_bytes reported for the file, as the kinds of the findings of one extractor.
std::vector<std::size_t> kinds_of(const std::vector<Report>& reports, ExtractorSlot slot) {
    std::vector<std::size_t> kinds;
    for (const auto& r : reports) {
        if (r.slot != slot) continue;
        if (const auto* m = r.finding.get_if<fsm::cm::Multiple>()) {
            for (const auto& f : m->value) kinds.push_back(f.v.index());
        } else {
            kinds.push_back(r.finding.v.index());
        }
    }
    return kinds;
}

constexpr std::size_t kPublic = kind_index<fsm::cm::PublicKey>, kPrivate = kind_index<fsm::cm::PrivateKey>;

// ---- RSA --------------------------------------------------------------------------------------

TEST(RsaExtractor, EveryFormOfOneKeyCarriesItsOneFingerprint) {
    // The private key's fingerprint is the MD5 of its PKCS#1 encoding, whichever form it was found in.
    const auto pkcs1 = fixture("keys/rsa_pkcs1.der");
    for (const char* form : {"rsa_pkcs1.der", "rsa_pkcs1.pem", "rsa_pkcs8.pem", "rsa_pkcs8_v2.der"}) {
        EXPECT_EQ(record<fsm::cm::PrivateKey>(RsaMatchAndExtract::extract_from_der(key_der(form))),
                  unencrypted(alg::Rsa{2048}, md5(pkcs1)))
            << form;
    }
    // The public key's is the MD5 of the SubjectPublicKeyInfo or PKCS#1 RSAPublicKey as found: the file,
    // or the block's contents.
    for (const char* form : {"rsa_spki.der", "rsa_spki.pem", "rsa_pkcs1_public.pem", "rsa_pkcs1_public.der"}) {
        const auto der = key_der(form);
        EXPECT_EQ(record<fsm::cm::PublicKey>(RsaMatchAndExtract::extract_from_der(der)),
                  (fsm::PublicKeyMetadata{alg::Rsa{2048}, md5(der)}))
            << form;
    }
    EXPECT_EQ(key_der("rsa_spki.pem"), fixture("keys/rsa_spki.der"));
    EXPECT_EQ(key_der("rsa_pkcs1_public.pem"), fixture("keys/rsa_pkcs1_public.der"));
}

TEST(RsaExtractor, Pkcs1PublicKeysOfEverySizeAndExponent) {
    struct Case { const char* file; std::uint32_t size; };
    const Case cases[] = {{"rsa_e3_pkcs1_public.der", 1024}, {"rsa4096_pkcs1_public.der", 4096}};
    for (const Case& c : cases) {
        const auto der = key_der(c.file);
        EXPECT_EQ(record<fsm::cm::PublicKey>(RsaMatchAndExtract::extract_from_der(der)),
                  (fsm::PublicKeyMetadata{alg::Rsa{c.size}, md5(der)}))
            << c.file;
    }
}

TEST(RsaExtractor, APemBlocksLabelTellsAnRsaKeyFromDhParameters) {
    // Each piece goes to both extractors, and exactly one of them reports it.
    const Bytes rsa = fixture("keys/rsa_pkcs1_public.der");
    const Bytes dh = pem_contents("keys/dh_generator5_1024.pem");
    struct Case { const char* label; const Bytes* contents; bool rsa; };
    const Case cases[] = {
        {"RSA PUBLIC KEY", &rsa, true},  {"PUBLIC KEY", &rsa, true},     {"DH PARAMETERS", &rsa, false},
        {"DH PARAMETERS", &dh, false},   {"PARAMETERS", &dh, false},     {"RSA PUBLIC KEY", &dh, true},
    };
    for (const Case& c : cases) {
        const FileContents piece{FileContents::PemBlock{{c.label, *c.contents}, true}};
        auto from_rsa = RsaMatchAndExtract::operation(piece, "k");
        auto from_dh = DhParamsMatchAndExtract::operation(piece, "k");
        EXPECT_EQ(nothing(from_rsa), !c.rsa) << c.label;
        EXPECT_EQ(nothing(from_dh), c.rsa) << c.label;
        if (c.rsa) {
            EXPECT_EQ(record<fsm::cm::PublicKey>(from_rsa).fingerprint, md5(*c.contents)) << c.label;
        }
    }
}

TEST(RsaExtractor, SizeIsTheModulusInWholeBytesAndPssKeysCount) {
    EXPECT_EQ(record<fsm::cm::PublicKey>(RsaMatchAndExtract::extract_from_der(key_der("rsa2047_spki.der"))).algorithm,
              CryptographicAlgorithm{alg::Rsa{2048}});
    EXPECT_EQ(record<fsm::cm::PublicKey>(RsaMatchAndExtract::extract_from_der(key_der("rsa_pss_spki.der"))).algorithm,
              CryptographicAlgorithm{alg::Rsa{1024}});
    const auto pss = record<fsm::cm::PrivateKey>(RsaMatchAndExtract::extract_from_der(key_der("rsa_pss_pkcs8.der")));
    EXPECT_EQ(pss.algorithm, CryptographicAlgorithm{alg::Rsa{1024}});
    EXPECT_EQ(pss.fingerprint.value_or(Bytes{}).size(), 16u);
}

TEST(RsaExtractor, OtherKeysAndStructuresGiveNothing) {
    for (const char* other : {"ec_p256_spki.der", "ec_p256_sec1.der", "ec_p256_pkcs8.pem", "ec_p256_pkcs8_v2.der",
                              "ed25519_pkcs8.pem", "enc_pbkdf2_sha256_aes256.pem", "dh_ffdhe2048.pem",
                              "dh_generator5_1024.pem", "dh_rfc5114_1.pem", "dh_rfc5114_3.pem"}) {
        EXPECT_TRUE(nothing(RsaMatchAndExtract::extract_from_der(key_der(other)))) << other;
    }
    for (const char* other : {"cert_rsa_sha256.der", "csr_rsa_sha256.der"}) {
        EXPECT_TRUE(nothing(RsaMatchAndExtract::extract_from_der(fixture(other)))) << other;
    }
    EXPECT_TRUE(nothing(RsaMatchAndExtract::extract_from_der(Bytes{})));
}

TEST(RsaExtractor, APublicThenAPrivateBlockGiveOneMultipleInBlockOrder) {
    const auto reports = scan_bytes(fixture("keys/rsa_public_then_private.pem"));
    EXPECT_EQ(kinds_of(reports, ExtractorSlot::Rsa), (std::vector<std::size_t>{kPublic, kPrivate}));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(reports[0].finding.get_if<fsm::cm::Multiple>());
}

// ---- EC ---------------------------------------------------------------------------------------

TEST(EcExtractor, EveryFormOfOneKeyCarriesItsOneFingerprint) {
    const CryptographicAlgorithm p256 = alg::Ec{256, fsm::Curve::P256};
    const auto sec1 = fixture("keys/ec_p256_sec1.der");
    for (const char* form : {"ec_p256_sec1.der", "ec_p256_sec1.pem", "ec_p256_pkcs8.pem", "ec_p256_pkcs8_v2.der"}) {
        EXPECT_EQ(record<fsm::cm::PrivateKey>(EcMatchAndExtract::extract_from_der(key_der(form))),
                  unencrypted(p256, md5(sec1)))
            << form;
    }
    // Without its public point (openssl ec -no_public): the SEC1 re-encoding leaves it out in both forms.
    const auto bare = fixture("keys/ec_p256_sec1_nopub.der");
    for (const char* form : {"ec_p256_sec1_nopub.der", "ec_p256_pkcs8_nopub.der"}) {
        EXPECT_EQ(record<fsm::cm::PrivateKey>(EcMatchAndExtract::extract_from_der(key_der(form))),
                  unencrypted(p256, md5(bare)))
            << form;
    }
    for (const char* form : {"ec_p256_spki.der", "ec_p256_spki.pem"}) {
        const auto der = key_der(form);
        EXPECT_EQ(record<fsm::cm::PublicKey>(EcMatchAndExtract::extract_from_der(der)), (fsm::PublicKeyMetadata{p256, md5(der)}))
            << form;
    }
}

TEST(EcExtractor, AnSm2KeyInPkcs8IsReportedAsItsSec1Form) {
    // OpenSSL's PKCS#8 decoder turns it into an SM2 key, which is no EC_KEY; its SEC1 form
    // ("SM2 PRIVATE KEY") always read as an EC key.
    const auto sec1 = key_der("sm2_sec1.pem");
    const auto expected = unencrypted(alg::Ec{256, std::nullopt}, md5(sec1));
    for (const char* form : {"sm2_sec1.pem", "sm2_pkcs8.pem", "sm2_pkcs8_v2.der"}) {
        EXPECT_EQ(record<fsm::cm::PrivateKey>(EcMatchAndExtract::extract_from_der(key_der(form))), expected) << form;
    }
}

TEST(EcExtractor, SizeIsTheOrderBitsAndOnlyPrime256v1NamesItsCurve) {
    struct Case { const char* file; std::size_t kind; CryptographicAlgorithm algorithm; };
    const Case cases[] = {
        {"ec_p384_sec1.pem", kPrivate, alg::Ec{384, std::nullopt}},
        {"ec_p384_spki.pem", kPublic, alg::Ec{384, std::nullopt}},
        {"ec_p521_sec1.pem", kPrivate, alg::Ec{521, std::nullopt}},
        {"ec_secp256k1_sec1.pem", kPrivate, alg::Ec{256, std::nullopt}},
        // explicit parameters equal to prime256v1: OpenSSL gives the group that curve's name
        {"ec_p256_explicit_spki.der", kPublic, alg::Ec{256, fsm::Curve::P256}},
    };
    for (const Case& c : cases) {
        auto result = EcMatchAndExtract::extract_from_der(key_der(c.file));
        ASSERT_TRUE(result && *result) << c.file;
        const auto* finding = (*result)->as_file_metadata();
        ASSERT_EQ(finding->v.index(), c.kind) << c.file;
        const auto& algorithm = c.kind == kPublic ? finding->get_if<fsm::cm::PublicKey>()->value.algorithm
                                                  : finding->get_if<fsm::cm::PrivateKey>()->value.algorithm;
        EXPECT_EQ(algorithm, c.algorithm) << c.file;
    }
}

TEST(EcExtractor, OtherKeysAndStructuresGiveNothing) {
    for (const char* other : {"rsa_spki.der", "rsa_pkcs1.der", "rsa_pkcs8.pem", "rsa_pkcs8_v2.der", "ed25519_pkcs8.pem",
                              "ed25519_spki.pem", "x25519_pkcs8.pem", "ecparam_prime256v1.pem", "ecparam_explicit.pem",
                              "enc_scrypt_aes256.der", "rsa_pkcs1_public.der"}) {
        EXPECT_TRUE(nothing(EcMatchAndExtract::extract_from_der(key_der(other)))) << other;
    }
    EXPECT_TRUE(nothing(EcMatchAndExtract::extract_from_der(fixture("cert_ec_p384.der"))));
}

TEST(EcExtractor, ASec1BlockAndAPublicBlockGiveOneMultipleInBlockOrder) {
    EXPECT_EQ(kinds_of(scan_bytes(fixture("keys/ec_sec1_then_public.pem")), ExtractorSlot::Ec),
              (std::vector<std::size_t>{kPrivate, kPublic}));
}

// PKCS#8 as RFC 5208 and RFC 5958 have it, built around the inner keys of the openssl-made files: what
// the version, the optional fields and the algorithm identifier may be.
TEST(Pkcs8Keys, TheStructureIsReadStrictlyAndTheInnerKeyDecides) {
    const Bytes rsa = key_der("rsa_pkcs8.pem");
    const Bytes ec = key_der("ec_p256_pkcs8.pem");
    // The pieces of each: [version, algorithm, private key].
    auto pieces = [](const Bytes& pkcs8) {
        std::vector<Bytes> out;
        der::Reader r(der::read_single(pkcs8)->content);
        while (!r.at_end()) {
            const auto t = *r.next();
            out.emplace_back(t.encoded.begin(), t.encoded.end());
        }
        return out;
    };
    const auto r = pieces(rsa), e = pieces(ec);
    const Bytes rsa_public_key = tlv(0x81, cat({{0x00}, fixture("keys/rsa_pkcs1_public.der")}));
    const Bytes attributes = tlv(0xA0, seq({oid({0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x14}),
                                            set({tlv(0x1E, {0x00, 0x6B})})}));  // friendlyName "k"
    const auto rsa_record = record<fsm::cm::PrivateKey>(RsaMatchAndExtract::extract_from_der(rsa));
    const auto ec_record = record<fsm::cm::PrivateKey>(EcMatchAndExtract::extract_from_der(ec));

    struct Case { const char* what; Bytes der; bool rsa_found; bool ec_found; };
    const Case cases[] = {
        {"attributes", seq({r[0], r[1], r[2], attributes}), true, false},
        {"version 2 with attributes and public key", seq({integer(1), r[1], r[2], attributes, rsa_public_key}), true,
         false},
        {"version 2 without public key", seq({integer(1), r[1], r[2]}), true, false},
        {"version 1 with a public key", seq({r[0], r[1], r[2], rsa_public_key}), false, false},
        {"version 3", seq({integer(2), r[1], r[2]}), false, false},
        {"public key before attributes", seq({integer(1), r[1], r[2], rsa_public_key, attributes}), false, false},
        {"constructed public key", seq({integer(1), r[1], r[2], tlv(0xA1, tlv(0x03, {0x00}))}), false, false},
        {"a field after the public key", seq({integer(1), r[1], r[2], rsa_public_key, tlv(0x82, {})}), false, false},
        {"a byte after the key", cat({seq({r[0], r[1], r[2]}), {0x00}}), false, false},
        {"RSA algorithm, EC key", seq({r[0], r[1], e[2]}), false, false},
        {"EC algorithm, RSA key", seq({e[0], e[1], r[2]}), false, false},
        {"EC without curve", seq({e[0], seq({oid({0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01})}), e[2]}), false, false},
        {"EC with NULL curve", seq({e[0], seq({oid({0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01}), tlv(0x05, {})}), e[2]}),
         false, false},
        {"EC on an unknown curve", seq({e[0], seq({oid({0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01}), oid({0x2B, 0x65, 0x70})}),
                                        e[2]}),
         false, false},
        {"EC private key not DER", seq({e[0], e[1], tlv(0x04, {0x30, 0x03, 0x02, 0x01})}), false, false},
        // the public key is not compared with the private one
        {"EC version 2, any public key", seq({integer(1), e[1], e[2], tlv(0x81, {0x00, 0x04})}), false, true},
    };
    for (const Case& c : cases) {
        auto rsa_result = RsaMatchAndExtract::extract_from_der(c.der);
        auto ec_result = EcMatchAndExtract::extract_from_der(c.der);
        if (c.rsa_found) {
            EXPECT_EQ(record<fsm::cm::PrivateKey>(rsa_result), rsa_record) << c.what;
        } else {
            EXPECT_TRUE(nothing(rsa_result)) << c.what;
        }
        if (c.ec_found) {
            EXPECT_EQ(record<fsm::cm::PrivateKey>(ec_result), ec_record) << c.what;
        } else {
            EXPECT_TRUE(nothing(ec_result)) << c.what;
        }
    }
}

TEST(KeyReencoding, AFailedReencodingIsAnErrorWithItsText) {
    const int key = 0;
    auto no_length = ossl::reencoded_fingerprint(&key, [](const int*, unsigned char**) { return 0; }, "EC");
    ASSERT_FALSE(no_length.has_value());
    EXPECT_EQ(no_length.error().to_string(), "MiscError { message: \"Failed to convert EC private key to DER: \" }");
    // The fill fails after a length was given.
    auto no_fill = ossl::reencoded_fingerprint(
        &key, [](const int*, unsigned char** out) { return out == nullptr ? 4 : -1; }, "RSA");
    ASSERT_FALSE(no_fill.has_value());
    EXPECT_EQ(no_fill.error().to_string(), "MiscError { message: \"Failed to convert RSA private key to DER: \" }");
    // A re-encoding that works gives the MD5 of exactly its bytes.
    auto fine = ossl::reencoded_fingerprint(&key,
                                            [](const int*, unsigned char** out) {
                                                if (out != nullptr) std::fill_n(*out, 3, std::uint8_t{'a'});
                                                return 3;
                                            },
                                            "RSA");
    EXPECT_EQ(fine, md5(text("aaa")));
}

// ---- Ed25519 ----------------------------------------------------------------------------------

TEST(Ed25519Extractor, PrivateAndPublicKeysWithoutFingerprint) {
    for (const auto& piece : {FileContents{FileContents::Der{scanner_core_traits::SharedBytes(key_der("ed25519_pkcs8.pem"))}},
                              FileContents{FileContents::PemBlock{{"PRIVATE KEY", key_der("ed25519_pkcs8.pem")}, true}}}) {
        EXPECT_EQ(record<fsm::cm::PrivateKey>(Ed25519MatchAndExtract::operation(piece, "k")),
                  unencrypted(alg::Ed25519{256}, std::nullopt));
    }
    EXPECT_EQ(record<fsm::cm::PublicKey>(Ed25519MatchAndExtract::extract_from_der(key_der("ed25519_spki.pem"))),
              (fsm::PublicKeyMetadata{alg::Ed25519{256}, std::nullopt}));
}

TEST(Ed25519Extractor, KeysOfOtherTypesGiveNothing) {
    for (const char* other : {"x25519_pkcs8.pem", "x25519_spki.pem", "ed448_pkcs8.pem", "ed448_spki.pem", "rsa_pkcs8.pem",
                              "rsa_spki.der", "ec_p256_pkcs8.pem", "ec_p256_spki.der"}) {
        EXPECT_TRUE(nothing(Ed25519MatchAndExtract::extract_from_der(key_der(other)))) << other;
    }
}

TEST(Ed25519Extractor, AKeyPairFileGivesOneMultiplePrivateKeyFirst) {
    EXPECT_EQ(kinds_of(scan_bytes(fixture("keys/ed25519_pair.pem")), ExtractorSlot::Ed25519),
              (std::vector<std::size_t>{kPrivate, kPublic}));
}

TEST(Ed25519Extractor, AVersionTwoKeyIsReportedLikeItsVersionOneForm) {
    // openssl genpkey's key with its public key in RFC 5958's [1] field, tagged implicitly, and
    // explicitly as ring and rcgen write it: OpenSSL 3.0 reads neither. As found and as a DER file.
    const auto plain = scan_bytes(fixture("keys/ed25519_pkcs8.pem"));
    ASSERT_EQ(plain.size(), 1u);
    for (const std::string name : {"ed25519_pkcs8_v2.pem", "ed25519_pkcs8_v2_explicit.pem"}) {
        for (const auto& file : {fixture("keys/" + name), key_der(name)}) {
            const auto reports = scan_bytes(file);
            ASSERT_EQ(reports.size(), 1u) << name;
            EXPECT_EQ(reports[0].slot, ExtractorSlot::Ed25519) << name;
            EXPECT_EQ(reports[0].finding, plain[0].finding) << name;
        }
    }
}

// The Ed25519 extractor as it read keys with OpenSSL alone: a key structure naming another algorithm
// is refused by its identifier, anything else goes to d2i_AutoPrivateKey, then to d2i_PUBKEY, and an
// Ed25519 key is reported with EVP_PKEY_get_bits. The extractor must give exactly its records.
std::optional<fsm::CryptographicMetadata> openssl_ed25519_record(const Bytes& der) {
    if (auto outer = der::read_tlv(der); outer && outer->is_universal(der::tag::Sequence) && outer->constructed) {
        der::Reader r(outer->content);
        auto version = r.optional(der::TagClass::Universal, der::tag::Integer);
        auto algorithm = version ? r.next() : std::unexpected(version.error());
        if (algorithm) {
            if (auto id = parse_algorithm_identifier(*algorithm); id && id->oid != Bytes{0x2B, 0x65, 0x70}) {
                return std::nullopt;
            }
        }
    }
    auto decode = [&](auto d2i) { return ossl::parse_der<ossl::EvpPkeyPtr>(der, d2i); };
    auto ed25519 = [](const ossl::EvpPkeyPtr& key) -> std::optional<CryptographicAlgorithm> {
        if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) return std::nullopt;
        return alg::Ed25519{static_cast<std::uint32_t>(EVP_PKEY_get_bits(key.get()))};
    };
    std::optional<fsm::CryptographicMetadata> out;
    if (auto a = ed25519(decode(d2i_AutoPrivateKey))) {
        out = fsm::CryptographicMetadata{fsm::cm::PrivateKey{unencrypted(*a, std::nullopt)}};
    } else if (auto b = ed25519(decode(d2i_PUBKEY))) {
        out = fsm::CryptographicMetadata{fsm::cm::PublicKey{fsm::PublicKeyMetadata{*b, std::nullopt}}};
    }
    ERR_clear_error();
    return out;
}

// A OneAsymmetricKey of version 1 whose last field is a [1] public key of 32 octets without unused bits,
// tagged implicitly or explicitly, without that field: the version 2 form is reported as this key is.
std::optional<Bytes> without_version_two_public_key(const Bytes& der) {
    auto outer = der::read_single(der);
    if (!outer || !outer->is_universal(der::tag::Sequence) || !outer->constructed) return std::nullopt;
    std::vector<der::Tlv> fields;
    for (der::Reader r(outer->content); !r.at_end();) {
        auto field = r.next();
        if (!field) return std::nullopt;
        fields.push_back(*field);
    }
    if (fields.size() < 4 || !std::ranges::equal(fields.front().encoded, integer(1)) || !fields.back().is_context(1)) {
        return std::nullopt;
    }
    der::Bytes bits = fields.back().content;
    if (fields.back().constructed) {
        auto inner = der::read_single(bits);
        if (!inner || !der::is_universal(*inner, false, der::tag::BitString)) return std::nullopt;
        bits = inner->content;
    }
    if (bits.size() != 33 || bits[0] != 0) return std::nullopt;
    Bytes rest;
    for (std::size_t i = 0; i + 1 < fields.size(); ++i) {
        rest.insert(rest.end(), fields[i].encoded.begin(), fields[i].encoded.end());
    }
    return tlv(0x30, rest);
}

std::optional<fsm::CryptographicMetadata> expected_ed25519_record(const Bytes& der) {
    if (auto without = without_version_two_public_key(der)) return openssl_ed25519_record(*without);
    return openssl_ed25519_record(der);
}

std::optional<fsm::CryptographicMetadata> finding_of(const scanner_core_traits::ExtractResult& result) {
    if (!result || !*result || (*result)->as_file_metadata() == nullptr) return std::nullopt;
    return *(*result)->as_file_metadata();
}

TEST(Ed25519Extractor, RecordsEqualOpensslsOnEveryKeyFixtureAndItsDamagedVariants) {
    // Every key fixture and certificate (whose SubjectPublicKeyInfo may be Ed25519), cut short and
    // bit-flipped, behind rule K as the scan calls the extractor; the undamaged ones and the hand-made
    // forms below also directly, whatever their shape. The version 2 form gets the record of the same
    // key without its public key. Whatever rule K lets through is read without OpenSSL's generic key
    // decoders, which cost up to 2 ms a key.
    std::size_t ed25519_records = 0;
    auto compare_direct = [&](const Bytes& input) {
        EXPECT_EQ(finding_of(Ed25519MatchAndExtract::extract_from_der(input)), expected_ed25519_record(input));
    };
    auto compare = [&](const Bytes& input) {
        const FileContents piece{FileContents::Der{scanner_core_traits::SharedBytes(input)}};
        if (!piece.get_valid_der_for_pub_priv_key()) {
            EXPECT_TRUE(nothing(Ed25519MatchAndExtract::operation(piece, "k")));
            return;
        }
        const auto expected = expected_ed25519_record(input);
        ed25519_records += expected.has_value();
        EXPECT_EQ(finding_of(Ed25519MatchAndExtract::operation(piece, "k")), expected);
        const Ed25519Reading reading = read_ed25519_key(input);
        EXPECT_TRUE(reading != Ed25519Reading::Unknown && reading != Ed25519Reading::AskPrivate &&
                    reading != Ed25519Reading::AskPublic)
            << "the generic decoders are asked";
    };
    auto inputs = fixture_inputs("keys");
    for (auto& more : fixture_inputs()) inputs.push_back(std::move(more));
    for (const auto& [name, bytes] : inputs) {
        SCOPED_TRACE(name);
        compare_direct(bytes);
        for_each_damaged(bytes, compare);
    }
    EXPECT_GE(ed25519_records, 100u) << "the Ed25519 fixtures and their harmless flips";

    // Forms no tool writes, around the version, the algorithm identifier, the attributes, the inner
    // key and the public key, where OpenSSL's lenient reading decides.
    const Bytes ed25519_oid = oid({0x2B, 0x65, 0x70});
    const Bytes seed(32, 0x5A);
    const Bytes ed = seq({ed25519_oid});
    const Bytes inner = tlv(0x04, seed);
    const Bytes spki_key = cat({{0x00}, seed});
    const Bytes friendly_name = oid({0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x14});
    auto attribute = [&](const Bytes& value) { return seq({friendly_name, set({value})}); };
    const Bytes attributes = tlv(0xA0, attribute(tlv(0x1E, {0x00, 0x6B})));
    const Bytes odd_bmp_string = tlv(0xA0, attribute(tlv(0x1E, {0x00, 0x6B, 0x01})));
    const Bytes forms[] = {
        seq({integer(0), ed, tlv(0x04, inner)}),                                       // the plain form
        seq({integer(1), ed, tlv(0x04, inner)}),                                       // version 1
        seq({integer(2), ed, tlv(0x04, inner)}),
        seq({tlv(0x02, {0xFF}), ed, tlv(0x04, inner)}),
        seq({tlv(0x02, {0x00, 0x00}), ed, tlv(0x04, inner)}),                          // a padded version
        seq({tlv(0x02, Bytes(20, 0x11)), ed, tlv(0x04, inner)}),
        seq({tlv(0x02, {}), ed, tlv(0x04, inner)}),
        seq({integer(0), seq({ed25519_oid, tlv(0x05, {})}), tlv(0x04, inner)}),       // NULL parameters
        seq({integer(0), seq({ed25519_oid, ed25519_oid}), tlv(0x04, inner)}),         // an identifier more
        seq({integer(0), ed, tlv(0x04, cat({inner, {0x00}}))}),                        // a byte after the key
        seq({integer(0), ed, tlv(0x04, cat({{0x04, 0x81, 0x20}, seed}))}),             // a long-form length
        seq({integer(0), ed, tlv(0x04, tlv(0x24, inner))}),                            // a constructed key
        seq({integer(0), ed, tlv(0x04, tlv(0x24, cat({tlv(0x04, Bytes(16, 1)), tlv(0x04, Bytes(16, 2))})))}),
        seq({integer(0), ed, tlv(0x04, cat({{0x24, 0x80}, inner, {0x00, 0x00}}))}),    // an indefinite length
        seq({integer(0), ed, tlv(0x04, tlv(0x04, Bytes(31, 1)))}),
        seq({integer(0), ed, tlv(0x04, tlv(0x04, Bytes(33, 1)))}),
        seq({integer(0), ed, tlv(0x04, seed)}),                                        // no inner OCTET STRING
        seq({integer(0), ed, tlv(0x04, tlv(0x0C, seed))}),
        seq({integer(0), ed, tlv(0x04, inner), attributes}),
        seq({integer(0), ed, tlv(0x04, inner), tlv(0xA0, {})}),
        seq({integer(0), ed, tlv(0x04, inner), odd_bmp_string}),
        seq({integer(0), ed, tlv(0x04, inner), tlv(0xA0, attribute(tlv(0x01, {0x00, 0x00})))}),  // 2-octet BOOLEAN
        seq({integer(0), ed, tlv(0x04, inner), tlv(0xA0, attribute(tlv(0x02, {0x00, 0x01})))}),  // padded INTEGER
        seq({integer(0), ed, tlv(0x04, inner), tlv(0xA0, attribute(tlv(0x80, {0x01})))}),
        seq({integer(0), ed, tlv(0x04, inner), tlv(0xA0, seq({friendly_name, set({})}))}),
        seq({integer(0), ed, tlv(0x04, inner),
             tlv(0xA0, cat({attribute(tlv(0x1E, {0x00, 0x6C})), attribute(tlv(0x1E, {0x00, 0x6B}))}))}),  // unsorted
        seq({integer(0), ed, tlv(0x04, inner), tlv(0xA0, seq({oid({0x80, 0x01}), set({tlv(0x05, {})})}))}),
        seq({integer(0), ed, tlv(0x04, inner), tlv(0xA0, tlv(0x04, {0x01}))}),         // not an attribute
        seq({integer(0), ed, tlv(0x04, inner), tlv(0x81, spki_key)}),                  // version 0, public key
        seq({integer(1), ed, tlv(0x04, inner), tlv(0x81, spki_key)}),                  // the version 2 form
        seq({integer(1), ed, tlv(0x04, inner), tlv(0xA1, tlv(0x03, spki_key))}),       // and tagged explicitly
        seq({integer(1), ed, tlv(0x04, inner), attributes, tlv(0x81, spki_key)}),
        seq({integer(1), ed, tlv(0x04, inner), odd_bmp_string, tlv(0xA1, tlv(0x03, spki_key))}),
        seq({integer(1), ed, tlv(0x04, cat({{0x04, 0x81, 0x20}, seed})), tlv(0x81, spki_key)}),
        seq({integer(1), ed, tlv(0x04, tlv(0x04, Bytes(31, 1))), tlv(0x81, spki_key)}),
        seq({integer(1), seq({ed25519_oid, tlv(0x05, {})}), tlv(0x04, inner), tlv(0x81, spki_key)}),
        seq({integer(1), ed, tlv(0x04, inner), tlv(0x81, cat({{0x07}, seed}))}),
        seq({integer(1), ed, tlv(0x04, inner), tlv(0x81, cat({{0x00}, Bytes(31, 1)}))}),
        seq({integer(1), ed, tlv(0x04, inner), tlv(0x81, cat({spki_key, {0x00}}))}),
        seq({integer(1), ed, tlv(0x04, inner), tlv(0xA1, cat({tlv(0x03, spki_key), tlv(0x05, {})}))}),
        seq({integer(1), ed, tlv(0x04, inner), tlv(0xA1, tlv(0x04, spki_key))}),
        seq({integer(2), ed, tlv(0x04, inner), tlv(0x81, spki_key)}),
        seq({integer(1), ed, tlv(0x04, inner), tlv(0x81, spki_key), tlv(0x82, {})}),
        seq({ed, tlv(0x03, spki_key)}),                                                // the plain form
        seq({seq({ed25519_oid, tlv(0x05, {})}), tlv(0x03, spki_key)}),
        seq({seq({ed25519_oid, ed25519_oid}), tlv(0x03, spki_key)}),
        seq({ed, tlv(0x03, cat({{0x07}, seed}))}),                                     // unused bits
        seq({ed, tlv(0x03, cat({{0x08}, seed}))}),
        seq({ed, tlv(0x03, cat({spki_key, {0x00}}))}),
        seq({ed, tlv(0x03, cat({{0x00}, Bytes(31, 1)}))}),
        seq({ed, tlv(0x03, Bytes(32, 0))}),
        seq({ed, tlv(0x03, {})}),
        seq({ed, tlv(0x03, {0x03})}),
        seq({ed, tlv(0x03, spki_key), tlv(0x05, {})}),
        seq({ed, tlv(0x04, seed)}),
        cat({seq({ed, tlv(0x03, spki_key)}), {0x00}}),                                 // a byte after the value
        cat({seq({integer(0), ed, tlv(0x04, inner)}), {0x00}}),
    };
    for (std::size_t i = 0; i < std::size(forms); ++i) {
        SCOPED_TRACE(i);
        compare_direct(forms[i]);
        compare(forms[i]);
    }
}

// ---- decoders ruled out by the DER shape -----------------------------------------------------------

TEST(KeyShape, EveryDecoderItRulesOutRefusesTheBytes) {
    // The key and parameter decoders the RSA, EC and DH extractors skip must be ones that would have
    // refused: on every key fixture and certificate, cut short and bit-flipped, each decoder ruled out
    // is asked all the same and must fail.
    std::size_t ruled_out = 0;
    auto check = [&](const Bytes& input) {
        const KeyShape shape = key_shape(input);
        auto refuses = [&](bool may, auto d2i, auto free, const char* what) {
            if (may) return;
            ++ruled_out;
            const unsigned char* p = input.data();
            auto* decoded = input.empty() ? nullptr : d2i(nullptr, &p, static_cast<long>(input.size()));
            EXPECT_EQ(decoded, nullptr) << what;
            if (decoded != nullptr) free(decoded);
            ERR_clear_error();
        };
        refuses(shape.may_be_rsa_public_key_info, d2i_RSA_PUBKEY, RSA_free, "d2i_RSA_PUBKEY");
        refuses(shape.may_be_ec_public_key_info, d2i_EC_PUBKEY, EC_KEY_free, "d2i_EC_PUBKEY");
        refuses(shape.may_be_rsa_private_key, d2i_RSAPrivateKey, RSA_free, "d2i_RSAPrivateKey");
        refuses(shape.may_be_ec_private_key, d2i_ECPrivateKey, EC_KEY_free, "d2i_ECPrivateKey");
        refuses(shape.may_be_dh_parameters, d2i_DHparams, DH_free, "d2i_DHparams");
    };
    auto inputs = fixture_inputs("keys");
    for (auto& more : fixture_inputs()) inputs.push_back(std::move(more));
    for (const auto& [name, bytes] : inputs) {
        SCOPED_TRACE(name);
        for_each_damaged(bytes, check);
    }
    // Each structure rules out the decoders of the others: a certificate all five.
    auto none = [](const KeyShape& shape) {
        return !shape.may_be_rsa_public_key_info && !shape.may_be_ec_public_key_info && !shape.may_be_rsa_private_key &&
               !shape.may_be_ec_private_key && !shape.may_be_dh_parameters;
    };
    EXPECT_TRUE(none(key_shape(fixture("cert_rsa_sha256.der"))));
    EXPECT_TRUE(none(key_shape(key_der("rsa_pkcs8.pem"))));
    const KeyShape spki = key_shape(key_der("rsa_spki.der"));
    EXPECT_TRUE(spki.may_be_rsa_public_key_info);
    EXPECT_FALSE(spki.may_be_ec_public_key_info || spki.may_be_rsa_private_key || spki.may_be_ec_private_key ||
                 spki.may_be_dh_parameters);
    EXPECT_TRUE(key_shape(key_der("ec_p256_sec1.der")).may_be_ec_private_key);
    EXPECT_TRUE(key_shape(key_der("rsa_pkcs1.der")).may_be_rsa_private_key);
    EXPECT_TRUE(key_shape(key_der("dh_ffdhe2048.pem")).may_be_dh_parameters);
    // What the strict reader cannot read rules out nothing: a long-form length OpenSSL's BER reading takes.
    const Bytes spki_der = key_der("rsa_spki.der");
    ASSERT_EQ(spki_der[1], 0x82);
    const Bytes ber = cat({{0x30, 0x83, 0x00}, Bytes(spki_der.begin() + 2, spki_der.end())});
    const KeyShape lenient = key_shape(ber);
    EXPECT_TRUE(lenient.may_be_rsa_public_key_info && lenient.may_be_ec_public_key_info &&
                lenient.may_be_rsa_private_key && lenient.may_be_ec_private_key && lenient.may_be_dh_parameters);
    check(ber);
    EXPECT_GE(ruled_out, 10000u);
}

// `spki` with its AlgorithmIdentifier replaced by `algorithm`.
Bytes with_algorithm(const Bytes& spki, const Bytes& algorithm) {
    const auto outer = der::read_single(spki);
    if (!outer) throw std::runtime_error("not one DER value");
    der::Reader elements(outer->content);
    (void)elements.next();
    const der::Bytes key = elements.remaining();
    return seq({algorithm, Bytes(key.begin(), key.end())});
}

TEST(KeyShape, APublicKeyOfAnotherAlgorithmIsRefusedByItsAlgorithmAsItsDecoderRefusesIt) {
    // d2i_RSA_PUBKEY and d2i_EC_PUBKEY decode a SubjectPublicKeyInfo of any algorithm in full before they refuse
    // it. The shape leaves each exactly the keys it takes: every public key of the fixtures, and the identifiers
    // no tool writes that OpenSSL reads as RSA (id-rsa) and EC (SM2).
    const Bytes rsa = key_der("rsa_spki.der");
    const Bytes p256 = key_der("ec_p256_spki.der");
    const Bytes p256_curve = oid({0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07});
    const Bytes id_rsa = oid({0x55, 0x08, 0x01, 0x01});
    const Bytes sm2 = oid({0x2A, 0x81, 0x1C, 0xCF, 0x55, 0x01, 0x82, 0x2D});
    struct Case {
        std::string what;
        Bytes der;
        bool rsa;
        bool ec;
    };
    const Case cases[] = {
        {"rsa_spki.der", rsa, true, false},
        {"rsa2047_spki.der", key_der("rsa2047_spki.der"), true, false},
        {"rsa_pss_spki.der", key_der("rsa_pss_spki.der"), true, false},
        {"id-rsa", with_algorithm(rsa, seq({id_rsa, tlv(0x05, {})})), true, false},
        {"id-rsa without parameters", with_algorithm(rsa, seq({id_rsa})), true, false},
        {"ec_p256_spki.der", p256, false, true},
        {"ec_p384_spki.pem", key_der("ec_p384_spki.pem"), false, true},
        {"ec_p256_explicit_spki.der", key_der("ec_p256_explicit_spki.der"), false, true},
        {"SM2", with_algorithm(p256, seq({sm2, p256_curve})), false, true},
        {"ed25519_spki.pem", key_der("ed25519_spki.pem"), false, false},
        {"ed448_spki.pem", key_der("ed448_spki.pem"), false, false},
        {"x25519_spki.pem", key_der("x25519_spki.pem"), false, false},
        {"enc_pbkdf2_sha256_aes256.pem", key_der("enc_pbkdf2_sha256_aes256.pem"), false, false},
        {"enc_pbes1_sha1_des.der", key_der("enc_pbes1_sha1_des.der"), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const KeyShape shape = key_shape(c.der);
        EXPECT_EQ(shape.may_be_rsa_public_key_info, c.rsa);
        EXPECT_EQ(shape.may_be_ec_public_key_info, c.ec);
        const unsigned char* p = c.der.data();
        const ossl::RsaPtr rsa_key{d2i_RSA_PUBKEY(nullptr, &p, static_cast<long>(c.der.size()))};
        p = c.der.data();
        const ossl::EcKeyPtr ec_key{d2i_EC_PUBKEY(nullptr, &p, static_cast<long>(c.der.size()))};
        ERR_clear_error();
        EXPECT_EQ(rsa_key != nullptr, c.rsa) << "d2i_RSA_PUBKEY";
        EXPECT_EQ(ec_key != nullptr, c.ec) << "d2i_EC_PUBKEY";
    }
}

TEST(EcExtractor, PublicKeysAreReadAsOpensslsDecoderReadsThemOnEveryFixtureAndItsDamagedVariants) {
    // A P-256 key in the form tools write is read on the thread's own group, any other by d2i_EC_PUBKEY: either
    // way the record is the one d2i_EC_PUBKEY's key gives, or none where it refuses. On every value whose first
    // element is a SEQUENCE (a SubjectPublicKeyInfo's shape, never a private key's): the key fixtures and the
    // certificates cut short and bit-flipped, and the P-256 key uncompressed, compressed and hybrid with each
    // of their bits flipped.
    std::size_t keys = 0;
    auto compare = [&](const Bytes& input) {
        const auto outer = der::read_single(input);
        if (!outer || !der::is_sequence(*outer)) return;
        const auto first = der::Reader(outer->content).peek();
        if (!first || !der::is_sequence(*first)) return;
        std::optional<fsm::CryptographicMetadata> expected;
        const unsigned char* p = input.data();
        const ossl::EcKeyPtr key{d2i_EC_PUBKEY(nullptr, &p, static_cast<long>(input.size()))};
        ERR_clear_error();
        if (key) {
            ++keys;
            const EC_GROUP* group = EC_KEY_get0_group(key.get());
            std::optional<fsm::Curve> curve;
            if (EC_GROUP_get_curve_name(group) == NID_X9_62_prime256v1) curve = fsm::Curve::P256;
            const auto bits = static_cast<std::uint32_t>(EC_GROUP_order_bits(group));
            expected = fsm::CryptographicMetadata{
                fsm::cm::PublicKey{fsm::PublicKeyMetadata{alg::Ec{bits, curve}, md5(input)}}};
        }
        EXPECT_EQ(finding_of(EcMatchAndExtract::extract_from_der(input)), expected);
    };
    auto inputs = fixture_inputs("keys");
    for (auto& more : fixture_inputs()) inputs.push_back(std::move(more));
    for (const auto& [name, bytes] : inputs) {
        SCOPED_TRACE(name);
        for_each_damaged(bytes, compare);
    }
    const Bytes uncompressed = key_der("ec_p256_spki.der");
    const unsigned char* p = uncompressed.data();
    const ossl::EcKeyPtr key{d2i_EC_PUBKEY(nullptr, &p, static_cast<long>(uncompressed.size()))};
    ASSERT_TRUE(key);
    auto in_form = [&key](point_conversion_form_t form) {
        EC_KEY_set_conv_form(key.get(), form);
        unsigned char* out = nullptr;
        const int n = i2d_EC_PUBKEY(key.get(), &out);
        Bytes der(out, out + std::max(n, 0));
        OPENSSL_free(out);
        return der;
    };
    for (const Bytes& form : {uncompressed, in_form(POINT_CONVERSION_COMPRESSED), in_form(POINT_CONVERSION_HYBRID)}) {
        SCOPED_TRACE(form.size());
        ASSERT_GT(form.size(), 26u);
        Bytes flipped = form;
        for (std::size_t bit = 0; bit < 8 * form.size(); ++bit) {
            flipped[bit / 8] ^= static_cast<std::uint8_t>(0x80u >> (bit % 8));
            compare(flipped);
            flipped[bit / 8] = form[bit / 8];
        }
        compare(form);
    }
    EXPECT_GE(keys, 10u) << "the public keys and their flips that stay keys";
}

// ---- the three through the whole list ------------------------------------------------------------

TEST(KeyExtractors, EachFormIsReportedByItsOwnExtractorAlone) {
    struct Case { const char* file; ExtractorSlot slot; std::size_t kind; };
    const Case cases[] = {
        {"rsa_pkcs1.pem", ExtractorSlot::Rsa, kPrivate},   {"rsa_pkcs8.pem", ExtractorSlot::Rsa, kPrivate},
        {"rsa_spki.der", ExtractorSlot::Rsa, kPublic},     {"ec_p256_sec1.der", ExtractorSlot::Ec, kPrivate},
        {"ec_p256_pkcs8.pem", ExtractorSlot::Ec, kPrivate}, {"ec_p256_spki.pem", ExtractorSlot::Ec, kPublic},
        {"ed25519_pkcs8.pem", ExtractorSlot::Ed25519, kPrivate}, {"ed25519_spki.pem", ExtractorSlot::Ed25519, kPublic},
        {"rsa_pkcs1_public.pem", ExtractorSlot::Rsa, kPublic}, {"rsa_e3_pkcs1_public.der", ExtractorSlot::Rsa, kPublic},
        {"rsa_pkcs8_v2.der", ExtractorSlot::Rsa, kPrivate}, {"ec_p256_pkcs8_v2.der", ExtractorSlot::Ec, kPrivate},
        {"sm2_sec1.pem", ExtractorSlot::Ec, kPrivate}, {"sm2_pkcs8.pem", ExtractorSlot::Ec, kPrivate},
        {"sm2_pkcs8_v2.der", ExtractorSlot::Ec, kPrivate},
    };
    for (const Case& c : cases) {
        const auto bytes = fixture(std::string("keys/") + c.file);
        for (const auto& file : {bytes, key_der(c.file)}) {  // as found, and as a DER file
            const auto reports = scan_bytes(file);
            ASSERT_EQ(reports.size(), 1u) << c.file;
            EXPECT_EQ(reports[0].slot, c.slot) << c.file;
            EXPECT_EQ(reports[0].finding.v.index(), c.kind) << c.file;
        }
    }
    // A traditionally encrypted key's block holds ciphertext, not DER: only the encrypted-key
    // extractor reports it, by its headers.
    const auto encrypted = scan_bytes(fixture("keys/ec_traditional_encrypted.pem"));
    ASSERT_EQ(encrypted.size(), 1u);
    EXPECT_EQ(encrypted[0].slot, ExtractorSlot::Encrypted);
    EXPECT_EQ(encrypted[0].finding.v.index(), kPrivate);
}

}  // namespace
}  // namespace scanner_core_common_impls::extractors
