#pragma once
// OpenSSL's per-algorithm key objects (RSA, EC_KEY, DH) for the key extractors: owning handles, the
// fingerprint of a private key's own DER re-encoding, and the two key findings.
//
// OpenSSL 3 declares this API deprecated. The key extractors rely on its exact decoders and
// re-encoders (d2i_RSAPrivateKey, i2d_ECPrivateKey, d2i_DHparams...), so a source that includes
// this header defines OPENSSL_SUPPRESS_DEPRECATED before its first include.
#ifndef OPENSSL_SUPPRESS_DEPRECATED
#error "define OPENSSL_SUPPRESS_DEPRECATED before the first include of a source that uses legacy_keys.hpp"
#endif

#include <openssl/dh.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fs_scan_models/crypto_metadata.hpp"
#include "openssl_handles.hpp"
#include "scanner_core_common_impls/extractors/extractor_base.hpp"
#include "scanner_core_common_impls/md5.hpp"
#include "scanner_core_common_impls/openssl_helpers.hpp"
#include "scanner_core_traits/types/error.hpp"

namespace scanner_core_common_impls::extractors::ossl {

using RsaPtr = std::unique_ptr<RSA, Deleter<RSA_free>>;
using EcKeyPtr = std::unique_ptr<EC_KEY, Deleter<EC_KEY_free>>;
using DhPtr = std::unique_ptr<DH, Deleter<DH_free>>;

// The MD5 fingerprint of `key` re-encoded by `i2d` (a length call, then a fill). A failed re-encoding
// is the MiscError "Failed to convert <what> private key to DER: " and OpenSSL's error queue.
template <class Key, class I2d>
std::expected<std::vector<std::uint8_t>, scanner_core_traits::types::Error> reencoded_fingerprint(
    const Key* key, I2d i2d, std::string_view what) {
    auto failure = [what] {
        return std::unexpected(scanner_core_traits::types::misc_error(
            "Failed to convert " + std::string(what) + " private key to DER: " + openssl_error_queue_text()));
    };
    const int length = i2d(key, nullptr);
    if (length <= 0) return failure();
    std::vector<std::uint8_t> der(static_cast<std::size_t>(length), 0);
    unsigned char* out = der.data();
    if (i2d(key, &out) <= 0) return failure();
    return md5_hash(der);
}

// A private key finding: `algorithm`, Unencrypted, and the MD5 of `key` re-encoded by `i2d`.
template <class Key, class I2d>
scanner_core_traits::ExtractResult private_key_finding(const Key* key, I2d i2d, std::string_view what,
                                                       fs_scan_models::CryptographicAlgorithm algorithm) {
    auto fingerprint = reencoded_fingerprint(key, i2d, what);
    if (!fingerprint) return std::unexpected(std::move(fingerprint.error()));
    return file_finding(fs_scan_models::cm::PrivateKey{fs_scan_models::PrivateKeyMetadata{
        std::move(algorithm), fs_scan_models::enc::Unencrypted{}, std::move(*fingerprint)}});
}

// A public key finding: `algorithm`, and the MD5 of the key's DER as found.
inline scanner_core_traits::ExtractResult public_key_finding(std::span<const std::uint8_t> der,
                                                             fs_scan_models::CryptographicAlgorithm algorithm) {
    auto fingerprint = md5_hash(der);
    if (!fingerprint) return std::unexpected(std::move(fingerprint.error()));
    return file_finding(
        fs_scan_models::cm::PublicKey{fs_scan_models::PublicKeyMetadata{std::move(algorithm), std::move(*fingerprint)}});
}

}  // namespace scanner_core_common_impls::extractors::ossl
