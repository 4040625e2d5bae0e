/*
 * Reports Ed25519 private and public keys found in DER. read_ed25519_key settles most inputs from
 * their structure alone, and its definite answers become findings of a fixed 256 bits. For
 * Unknown, AskPrivate and AskPublic, the code falls back to OpenSSL's decoders: the private-key
 * decoder first, then the public one. A decoded key counts only when its type is Ed25519, and its
 * size then comes from EVP_PKEY_get_bits.
 */
#include "scanner_core_common_impls/extractors/ed25519.hpp"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <optional>

#include "ed25519_reading.hpp"
#include "openssl_handles.hpp"

namespace scanner_core_common_impls::extractors {

namespace {

namespace fsm = fs_scan_models;

// What EVP_PKEY_get_bits answers for every Ed25519 key.
constexpr std::uint32_t kEd25519Bits = 256;

// The size of `key` when it is an Ed25519 key.
std::optional<fsm::CryptographicAlgorithm> ed25519_algorithm(const EVP_PKEY* key) {
    // A failed parse gives null, and a key of another type gives nullopt too, so the caller moves
    // on to the next decoder or to no finding.
    if (!key || EVP_PKEY_get_id(key) != EVP_PKEY_ED25519) return std::nullopt;
    const int bits = EVP_PKEY_get_bits(key);
    // A non-positive bit count is reported as 0.
    return fsm::alg::Ed25519{bits > 0 ? static_cast<std::uint32_t>(bits) : 0};
}

scanner_core_traits::ExtractResult private_key(fsm::CryptographicAlgorithm algorithm) {
    return file_finding(
        fsm::cm::PrivateKey{fsm::PrivateKeyMetadata{std::move(algorithm), fsm::enc::Unencrypted{}, std::nullopt}});
}

scanner_core_traits::ExtractResult public_key(fsm::CryptographicAlgorithm algorithm) {
    return file_finding(fsm::cm::PublicKey{fsm::PublicKeyMetadata{std::move(algorithm), std::nullopt}});
}

}  // namespace

scanner_core_traits::ExtractResult Ed25519MatchAndExtract::extract_from_der(std::span<const std::uint8_t> der) {
    const Ed25519Reading reading = read_ed25519_key(der);
    switch (reading) {
        case Ed25519Reading::NoKey:
            return no_finding();
        case Ed25519Reading::PrivateKey:
            return private_key(fsm::alg::Ed25519{kEd25519Bits});
        case Ed25519Reading::PublicKey:
            return public_key(fsm::alg::Ed25519{kEd25519Bits});
        case Ed25519Reading::Unknown:
        case Ed25519Reading::AskPrivate:
        case Ed25519Reading::AskPublic:
            break;
    }
    // Clears the errors OpenSSL queues while the fallback parses fail.
    const ossl::ErrorQueueGuard clear_errors;
    // AskPublic skips the private decoder and AskPrivate skips the public one, while Unknown tries
    // both in turn.
    if (reading != Ed25519Reading::AskPublic) {
        auto key = ossl::parse_der<ossl::EvpPkeyPtr>(der, d2i_AutoPrivateKey);
        if (auto algorithm = ed25519_algorithm(key.get())) return private_key(std::move(*algorithm));
    }
    if (reading != Ed25519Reading::AskPrivate) {
        auto key = ossl::parse_der<ossl::EvpPkeyPtr>(der, d2i_PUBKEY);
        if (auto algorithm = ed25519_algorithm(key.get())) return public_key(std::move(*algorithm));
    }
    return no_finding();
}

}  // namespace scanner_core_common_impls::extractors
