// The per-algorithm RSA API is what this extractor relies on (see legacy_keys.hpp).
#define OPENSSL_SUPPRESS_DEPRECATED

#include "scanner_core_common_impls/extractors/rsa.hpp"

#include <algorithm>

#include "der_schemas.hpp"
#include "integer_pair.hpp"
#include "key_algorithms.hpp"
#include "key_forms.hpp"
#include "key_shape.hpp"
#include "legacy_keys.hpp"
#include "scanner_core_common_impls/result_memo.hpp"

namespace scanner_core_common_impls::extractors {

namespace {

namespace fsm = fs_scan_models;

using RsaPssParamsPtr = std::unique_ptr<RSA_PSS_PARAMS, ossl::Deleter<RSA_PSS_PARAMS_free>>;

using key_algorithms::kRsaEncryption;
using key_algorithms::kRsassaPss;

fsm::CryptographicAlgorithm rsa_algorithm(const RSA* key) {
    return fsm::alg::Rsa{static_cast<std::uint32_t>(RSA_size(key)) * 8};
}

scanner_core_traits::ExtractResult private_key_finding(const RSA* key) {
    return ossl::private_key_finding(key, i2d_RSAPrivateKey, "RSA", rsa_algorithm(key));
}

// An RSA key's algorithm identifier as OpenSSL takes it: rsaEncryption with any parameters, or
// RSASSA-PSS with none or with RSASSA-PSS-params.
bool is_rsa_algorithm(const schema::AlgorithmIdentifierView& algorithm) {
    if (std::ranges::equal(algorithm.oid, kRsaEncryption)) return true;
    if (!std::ranges::equal(algorithm.oid, kRsassaPss)) return false;
    if (!algorithm.parameters) return true;
    return der::is_sequence(*algorithm.parameters) &&
           ossl::parse_der<RsaPssParamsPtr>(algorithm.parameters->encoded, d2i_RSA_PSS_PARAMS) != nullptr;
}

// What the decoders may take of one value: the forms of an RSA key its shape leaves open; a PKCS#8 key of
// rsaEncryption or RSASSA-PSS.
KeyForms rsa_forms(std::span<const std::uint8_t> der) {
    const KeyShape shape = key_shape(der);
    return key_forms(shape.may_be_rsa_public_key_info, shape.may_be_rsa_private_key, der,
                     [](const schema::AlgorithmIdentifierView& algorithm) {
                         return std::ranges::equal(algorithm.oid, kRsaEncryption) ||
                                std::ranges::equal(algorithm.oid, kRsassaPss);
                     });
}

// A SubjectPublicKeyInfo, an RSAPrivateKey, or a PKCS#8 key wrapping one, in that order.
scanner_core_traits::ExtractResult read_key(std::span<const std::uint8_t> der, const KeyForms& forms) {
    const ossl::ErrorQueueGuard clear_errors;
    if (forms.public_key_info) {
        if (auto key = ossl::parse_der<ossl::RsaPtr>(der, d2i_RSA_PUBKEY)) {
            return ossl::public_key_finding(der, rsa_algorithm(key.get()));
        }
    }
    if (forms.private_key) {
        if (auto key = ossl::parse_der<ossl::RsaPtr>(der, d2i_RSAPrivateKey)) return private_key_finding(key.get());
    }

    // The same private key wrapped in PKCS#8 (version 1 or 2) is reported as its PKCS#1 form.
    if (!forms.pkcs8 || !is_rsa_algorithm(forms.pkcs8->algorithm)) return no_finding();
    auto key = ossl::parse_der<ossl::RsaPtr>(forms.pkcs8->private_key, d2i_RSAPrivateKey);
    if (!key) return no_finding();
    return private_key_finding(key.get());
}

// A PKCS#1 RSAPublicKey, reported as its SubjectPublicKeyInfo would be.
scanner_core_traits::ExtractResult read_public_key_pair(std::span<const std::uint8_t> der) {
    const ossl::ErrorQueueGuard clear_errors;
    auto key = ossl::parse_der<ossl::RsaPtr>(der, d2i_RSAPublicKey);
    if (!key) return no_finding();
    return ossl::public_key_finding(der, rsa_algorithm(key.get()));
}

// The keys read so far, by their bytes: a file of many copies of one key (or one key in many files) is decoded
// once. What a pair of INTEGERs is depends on the pair tests of the file at hand, so only the decode of a pair
// taken for an RSA key is remembered, not that choice; a pair and any other value never have the same bytes.
ResultMemo& memo() {
    static ResultMemo keys;
    return keys;
}

}  // namespace

scanner_core_traits::ExtractResult RsaMatchAndExtract::extract_from_der(std::span<const std::uint8_t> der,
                                                                        std::string_view pem_label) {
    // PKCS#1 RSAPublicKey: a pair of INTEGERs that is no pair of DH parameters. No other form of an RSA key is a
    // pair (an RSAPrivateKey has nine INTEGERs at least).
    switch (classify_integer_pair(der, pem_label)) {
        case IntegerPair::RsaPublicKey:
            return memo().get(der, read_public_key_pair);
        case IntegerPair::DhParameters:
            return no_finding();
        case IntegerPair::NotAPair:
            break;
    }
    // Values no decoder takes (certificates, other keys) are refused before the memo looks at their bytes.
    const KeyForms forms = rsa_forms(der);
    if (!forms.any()) return no_finding();
    return memo().get(der, [&forms](std::span<const std::uint8_t> bytes) { return read_key(bytes, forms); });
}

scanner_core_traits::ExtractResult RsaMatchAndExtract::extract(const std::filesystem::path& path,
                                                        const scanner_core_traits::ContentReader& reader,
                                                        scanner_core_traits::FileStorageMap& storage) const {
    const PairTestsOfFile tests;
    return DerExtractor::extract(path, reader, storage);
}

}  // namespace scanner_core_common_impls::extractors
