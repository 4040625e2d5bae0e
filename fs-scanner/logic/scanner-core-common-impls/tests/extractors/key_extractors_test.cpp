// The RSA, EC and Ed25519 key extractors on openssl-made keys in every form (PKCS#1, SEC1, PKCS#8,
// SubjectPublicKeyInfo; DER files and PEM blocks) and on hand-made variants.

// The re-encoding helper is tested directly; its header needs the per-algorithm OpenSSL API.
#define OPENSSL_SUPPRESS_DEPRECATED

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "entry_results.hpp"
#include "file_harness.hpp"
#include "legacy_keys.hpp"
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
    for (const char* form : {"rsa_pkcs1.der", "rsa_pkcs1.pem", "rsa_pkcs8.pem"}) {
        EXPECT_EQ(record<fsm::cm::PrivateKey>(RsaMatchAndExtract::extract_from_der(key_der(form))),
                  unencrypted(alg::Rsa{2048}, md5(pkcs1)))
            << form;
    }
    // The public key's is the MD5 of the SubjectPublicKeyInfo as found: the file, or the block's contents.
    for (const char* form : {"rsa_spki.der", "rsa_spki.pem"}) {
        const auto der = key_der(form);
        EXPECT_EQ(record<fsm::cm::PublicKey>(RsaMatchAndExtract::extract_from_der(der)),
                  (fsm::PublicKeyMetadata{alg::Rsa{2048}, md5(der)}))
            << form;
    }
    EXPECT_EQ(key_der("rsa_spki.pem"), fixture("keys/rsa_spki.der"));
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
    for (const char* other : {"rsa_pkcs1_public.pem", "ec_p256_spki.der", "ec_p256_sec1.der", "ec_p256_pkcs8.pem",
                              "ed25519_pkcs8.pem", "enc_pbkdf2_sha256_aes256.pem", "dh_ffdhe2048.pem"}) {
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
    for (const char* form : {"ec_p256_sec1.der", "ec_p256_sec1.pem", "ec_p256_pkcs8.pem"}) {
        EXPECT_EQ(record<fsm::cm::PrivateKey>(EcMatchAndExtract::extract_from_der(key_der(form))),
                  unencrypted(p256, md5(sec1)))
            << form;
    }
    for (const char* form : {"ec_p256_spki.der", "ec_p256_spki.pem"}) {
        const auto der = key_der(form);
        EXPECT_EQ(record<fsm::cm::PublicKey>(EcMatchAndExtract::extract_from_der(der)), (fsm::PublicKeyMetadata{p256, md5(der)}))
            << form;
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
    for (const char* other : {"rsa_spki.der", "rsa_pkcs1.der", "rsa_pkcs8.pem", "ed25519_pkcs8.pem", "ed25519_spki.pem",
                              "ecparam_prime256v1.pem", "ecparam_explicit.pem", "enc_scrypt_aes256.der"}) {
        EXPECT_TRUE(nothing(EcMatchAndExtract::extract_from_der(key_der(other)))) << other;
    }
    EXPECT_TRUE(nothing(EcMatchAndExtract::extract_from_der(fixture("cert_ec_p384.der"))));
}

TEST(EcExtractor, ASec1BlockAndAPublicBlockGiveOneMultipleInBlockOrder) {
    EXPECT_EQ(kinds_of(scan_bytes(fixture("keys/ec_sec1_then_public.pem")), ExtractorSlot::Ec),
              (std::vector<std::size_t>{kPrivate, kPublic}));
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

TEST(Ed25519Extractor, AOneAsymmetricKeyWithItsPublicKeyPassesTheGateAndOpensslDecides) {
    // Version 1 with the [1] public key (RFC 5958): rule K lets it through; OpenSSL 3.0's PKCS#8
    // reader has no [1], refuses it, and the extractor reports nothing (a later OpenSSL may read it).
    const Bytes v1 = key_der("ed25519_pkcs8.pem");
    const Bytes spki = key_der("ed25519_spki.pem");
    const Bytes public_key(spki.end() - 32, spki.end());
    const Bytes private_key(v1.begin() + 12, v1.end());  // the OCTET STRING after version and algorithm
    ASSERT_EQ(private_key.size(), 36u);
    const Bytes v2 = seq({integer(1), seq({oid({0x2B, 0x65, 0x70})}), private_key, tlv(0x81, cat({{0x00}, public_key}))});
    const FileContents piece{FileContents::Der{scanner_core_traits::SharedBytes(v2)}};
    ASSERT_TRUE(piece.get_valid_der_for_pub_priv_key().has_value());
    auto result = Ed25519MatchAndExtract::operation(piece, "k");
    ASSERT_TRUE(result.has_value());
    if (*result) {
        EXPECT_EQ(record<fsm::cm::PrivateKey>(result), unencrypted(alg::Ed25519{256}, std::nullopt));
    }
}

// ---- the three through the whole list ------------------------------------------------------------

TEST(KeyExtractors, EachFormIsReportedByItsOwnExtractorAlone) {
    struct Case { const char* file; ExtractorSlot slot; std::size_t kind; };
    const Case cases[] = {
        {"rsa_pkcs1.pem", ExtractorSlot::Rsa, kPrivate},   {"rsa_pkcs8.pem", ExtractorSlot::Rsa, kPrivate},
        {"rsa_spki.der", ExtractorSlot::Rsa, kPublic},     {"ec_p256_sec1.der", ExtractorSlot::Ec, kPrivate},
        {"ec_p256_pkcs8.pem", ExtractorSlot::Ec, kPrivate}, {"ec_p256_spki.pem", ExtractorSlot::Ec, kPublic},
        {"ed25519_pkcs8.pem", ExtractorSlot::Ed25519, kPrivate}, {"ed25519_spki.pem", ExtractorSlot::Ed25519, kPublic},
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
