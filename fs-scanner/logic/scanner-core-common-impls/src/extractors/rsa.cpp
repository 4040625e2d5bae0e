// The per-algorithm RSA API is what this extractor relies on (see legacy_keys.hpp).
#define OPENSSL_SUPPRESS_DEPRECATED

#include "scanner_core_common_impls/extractors/rsa.hpp"

#include <openssl/obj_mac.h>

#include "legacy_keys.hpp"

namespace scanner_core_common_impls::extractors {

namespace {

namespace fsm = fs_scan_models;

fsm::CryptographicAlgorithm rsa_algorithm(const RSA* key) {
    return fsm::alg::Rsa{static_cast<std::uint32_t>(RSA_size(key)) * 8};
}

scanner_core_traits::ExtractResult private_key_finding(const RSA* key) {
    return ossl::private_key_finding(key, i2d_RSAPrivateKey, "RSA", rsa_algorithm(key));
}

}  // namespace

scanner_core_traits::ExtractResult RsaMatchAndExtract::extract_from_der(std::span<const std::uint8_t> der) {
    const ossl::ErrorQueueGuard clear_errors;
    if (auto key = ossl::parse_der<ossl::RsaPtr>(der, d2i_RSA_PUBKEY)) {
        return ossl::public_key_finding(der, rsa_algorithm(key.get()));
    }
    if (auto key = ossl::parse_der<ossl::RsaPtr>(der, d2i_RSAPrivateKey)) return private_key_finding(key.get());

    // The same key wrapped in PKCS#8 is reported as its PKCS#1 form.
    auto pkey = ossl::pkcs8_private_key(der, {NID_rsaEncryption, NID_rsassaPss});
    if (!pkey) return no_finding();
    ossl::RsaPtr key{EVP_PKEY_get1_RSA(pkey.get())};
    if (!key) return no_finding();
    return private_key_finding(key.get());
}

}  // namespace scanner_core_common_impls::extractors
