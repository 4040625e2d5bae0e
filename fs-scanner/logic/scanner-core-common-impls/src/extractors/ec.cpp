// The per-algorithm EC_KEY API is what this extractor relies on (see legacy_keys.hpp).
#define OPENSSL_SUPPRESS_DEPRECATED

#include "scanner_core_common_impls/extractors/ec.hpp"

#include <openssl/obj_mac.h>

#include <algorithm>
#include <climits>

#include "der_schemas.hpp"
#include "key_shape.hpp"
#include "legacy_keys.hpp"

namespace scanner_core_common_impls::extractors {

namespace {

namespace fsm = fs_scan_models;

// id-ecPublicKey 1.2.840.10045.2.1, as content octets.
constexpr std::uint8_t kIdEcPublicKey[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};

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
    const KeyShape shape = key_shape(der);
    if (shape.may_be_ec_private_key) {
        if (auto key = ossl::parse_der<ossl::EcKeyPtr>(der, d2i_ECPrivateKey)) return private_key_finding(key.get());
    }
    if (shape.may_be_ec_public_key_info) {
        if (auto key = ossl::parse_der<ossl::EcKeyPtr>(der, d2i_EC_PUBKEY)) {
            return ossl::public_key_finding(der, ec_algorithm(key.get()));
        }
    }

    // The same key wrapped in PKCS#8 (version 1 or 2) is reported as its SEC1 form. The curve comes from
    // the algorithm's parameters, a named curve or explicit ones, unless the inner ECPrivateKey names its
    // own (OpenSSL's PKCS#8 writer leaves them out there); any curve OpenSSL knows, SM2 included.
    auto info = schema::private_key_info(der);
    if (!info || !std::ranges::equal(info->algorithm.oid, kIdEcPublicKey) || !info->algorithm.parameters) {
        return no_finding();
    }
    const der::Tlv& parameters = *info->algorithm.parameters;
    if (!der::is_universal(parameters, false, der::tag::ObjectIdentifier) && !der::is_sequence(parameters)) {
        return no_finding();
    }
    auto key = ossl::parse_der<ossl::EcKeyPtr>(parameters.encoded, d2i_ECParameters);
    if (!key || info->private_key.empty() || info->private_key.size() > static_cast<std::size_t>(LONG_MAX)) {
        return no_finding();
    }
    EC_KEY* filled = key.get();
    const unsigned char* p = info->private_key.data();
    if (d2i_ECPrivateKey(&filled, &p, static_cast<long>(info->private_key.size())) == nullptr) return no_finding();
    return private_key_finding(key.get());
}

}  // namespace scanner_core_common_impls::extractors
