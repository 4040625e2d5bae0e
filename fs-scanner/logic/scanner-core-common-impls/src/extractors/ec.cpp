// The per-algorithm EC_KEY API is what this extractor relies on (see legacy_keys.hpp).
#define OPENSSL_SUPPRESS_DEPRECATED

#include "scanner_core_common_impls/extractors/ec.hpp"

#include <openssl/obj_mac.h>

#include "legacy_keys.hpp"

namespace scanner_core_common_impls::extractors {

namespace {

namespace fsm = fs_scan_models;

// Ec{order bits}; the curve is named only for prime256v1.
fsm::CryptographicAlgorithm ec_algorithm(const EC_KEY* key) {
    const EC_GROUP* group = EC_KEY_get0_group(key);
    if (group == nullptr) return fsm::alg::Ec{0, std::nullopt};
    const int bits = EC_GROUP_order_bits(group);
    std::optional<fsm::Curve> curve;
    if (EC_GROUP_get_curve_name(group) == NID_X9_62_prime256v1) curve = fsm::Curve::P256;
    return fsm::alg::Ec{bits > 0 ? static_cast<std::uint32_t>(bits) : 0, curve};
}

scanner_core_traits::ExtractResult private_key_finding(const EC_KEY* key) {
    return ossl::private_key_finding(key, i2d_ECPrivateKey, "EC", ec_algorithm(key));
}

}  // namespace

scanner_core_traits::ExtractResult EcMatchAndExtract::extract_from_der(std::span<const std::uint8_t> der) {
    const ossl::ErrorQueueGuard clear_errors;
    if (auto key = ossl::parse_der<ossl::EcKeyPtr>(der, d2i_ECPrivateKey)) return private_key_finding(key.get());
    if (auto key = ossl::parse_der<ossl::EcKeyPtr>(der, d2i_EC_PUBKEY)) {
        return ossl::public_key_finding(der, ec_algorithm(key.get()));
    }

    // The same key wrapped in PKCS#8 is reported as its SEC1 form.
    auto pkey = ossl::pkcs8_private_key(der, {NID_X9_62_id_ecPublicKey});
    if (!pkey) return no_finding();
    ossl::EcKeyPtr key{EVP_PKEY_get1_EC_KEY(pkey.get())};
    if (!key) return no_finding();
    return private_key_finding(key.get());
}

}  // namespace scanner_core_common_impls::extractors
