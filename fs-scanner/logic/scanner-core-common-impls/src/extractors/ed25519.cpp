#include "scanner_core_common_impls/extractors/ed25519.hpp"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "openssl_handles.hpp"

namespace scanner_core_common_impls::extractors {

namespace {

namespace fsm = fs_scan_models;

// The size of `key` when it is an Ed25519 key.
std::optional<fsm::CryptographicAlgorithm> ed25519_algorithm(const EVP_PKEY* key) {
    if (!key || EVP_PKEY_get_id(key) != EVP_PKEY_ED25519) return std::nullopt;
    const int bits = EVP_PKEY_get_bits(key);
    return fsm::alg::Ed25519{bits > 0 ? static_cast<std::uint32_t>(bits) : 0};
}

}  // namespace

scanner_core_traits::ExtractResult Ed25519MatchAndExtract::extract_from_der(std::span<const std::uint8_t> der) {
    const ossl::ErrorQueueGuard clear_errors;
    auto private_key = ossl::parse_der<ossl::EvpPkeyPtr>(der, d2i_AutoPrivateKey);
    if (auto algorithm = ed25519_algorithm(private_key.get())) {
        return file_finding(
            fsm::cm::PrivateKey{fsm::PrivateKeyMetadata{std::move(*algorithm), fsm::enc::Unencrypted{}, std::nullopt}});
    }
    auto public_key = ossl::parse_der<ossl::EvpPkeyPtr>(der, d2i_PUBKEY);
    if (auto algorithm = ed25519_algorithm(public_key.get())) {
        return file_finding(fsm::cm::PublicKey{fsm::PublicKeyMetadata{std::move(*algorithm), std::nullopt}});
    }
    return no_finding();
}

}  // namespace scanner_core_common_impls::extractors
