/*
 * Turns OpenSSL keys and decoded DER algorithm identifiers into the model's algorithm values and
 * owned identifier copies, for use by the certificate and key extractors.
 */
#include "cert_common.hpp"

#include <cstdint>
#include <string>

namespace scanner_core_common_impls::extractors::detail {

namespace alg = fs_scan_models::alg;

std::optional<fs_scan_models::CryptographicAlgorithm> key_type_algorithm(const EVP_PKEY* key) {
    if (key == nullptr) return std::nullopt;
    const int bits = EVP_PKEY_get_bits(key);
    // A non-positive bit count from OpenSSL becomes size 0 instead of wrapping around as unsigned.
    const std::uint32_t size = bits > 0 ? static_cast<std::uint32_t>(bits) : 0;
    switch (EVP_PKEY_get_id(key)) {
        case EVP_PKEY_RSA:
        case EVP_PKEY_RSA_PSS:
            return alg::Rsa{size};
        case EVP_PKEY_DSA:
            return alg::Dsa{size};
        case EVP_PKEY_EC:
            return alg::Ecdsa{size, std::nullopt};
        case EVP_PKEY_ED25519:
            return alg::EdDsa{size, fs_scan_models::Curve::Ed25519};
        default:
            return std::nullopt;
    }
}

std::optional<fs_scan_models::CryptographicAlgorithm> other_by_oid(der::Bytes oid) {
    auto dotted = der::oid_to_dotted(oid);
    if (!dotted) return std::nullopt;
    // Size is 0 because nothing here knows the key size of an algorithm named only by its
    // identifier.
    return alg::Other{0, std::move(*dotted), std::nullopt};
}

AlgorithmIdentifier to_algorithm_identifier(const schema::AlgorithmIdentifierView& view) {
    AlgorithmIdentifier alg{std::vector<std::uint8_t>(view.oid.begin(), view.oid.end()), std::nullopt};
    if (view.parameters) {
        // Keeps the parameters' full encoding, tag and length included, not only their content.
        alg.parameters = std::vector<std::uint8_t>(view.parameters->encoded.begin(), view.parameters->encoded.end());
    }
    return alg;
}

}  // namespace scanner_core_common_impls::extractors::detail
