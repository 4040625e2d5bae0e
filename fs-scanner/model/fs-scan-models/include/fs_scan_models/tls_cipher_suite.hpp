#pragma once
// Module `network_metadata`: a TLS cipher-suite name (IANA spelling, any ASCII case) broken into key
// exchange, certificate authentication, bulk cipher and hash.
//
//   parse_tls_cipher_suite("tls_ecdhe_rsa_with_aes_128_gcm_sha256")
//       -> {Ecdh 0, Rsa 0, Aes 128 Gcm, Sha 256}
// Eighteen well-known names answer from a fixed table (tls_cipher_map, built once); every other name is
// read from its words (fallback_parse_tls_cipher_suite, parse_crypto_part). The two disagree on purpose
// for the table's TLS_RSA_WITH_ rows, where the table also names Rsa as the authentication. Nothing
// fails: what is not understood stays absent (or has size 0).

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "fs_scan_models/crypto_algorithm.hpp"

namespace fs_scan_models {

// Every member absent unless the name says it; Ecdh, Ecdsa and Rsa here have size 0 and no curve.
struct TlsCipherSuiteAlgorithms {
    std::optional<CryptographicAlgorithm> key_exchange;
    std::optional<CryptographicAlgorithm> certificate_auth;
    std::optional<CryptographicAlgorithm> bulk_cipher;
    std::optional<CryptographicAlgorithm> hash;
    bool operator==(const TlsCipherSuiteAlgorithms&) const = default;
};

// The name ASCII upper-cased, answered from the table, else from fallback_parse_tls_cipher_suite.
TlsCipherSuiteAlgorithms parse_tls_cipher_suite(std::string_view name);

// The name ASCII upper-cased and split at its first "_WITH_": the words on the left after the first
// (TLS, SSL or anything) give the key exchange and authentication (RSA: the key exchange when none yet,
// else the authentication; DSA/DSS: Dsa authentication; ECDH/ECDHE: Ecdh key exchange; ECDSA: Ecdsa
// authentication), the right side goes to parse_crypto_part. Without "_WITH_" the whole name does.
TlsCipherSuiteAlgorithms fallback_parse_tls_cipher_suite(std::string_view name);

// The bulk cipher and hash of the "_"-separated cipher words (exact, case-sensitive): AES <size> [mode],
// DES, 3DES, CHACHA20, CAMELLIA/ARIA/SEED <size>, SHA/SHA1/SHA224/SHA256/SHA384; a later word replaces an
// earlier value. A Sha hash after AES-CBC or 3DES becomes HmacSha of its size.
std::pair<std::optional<CryptographicAlgorithm>, std::optional<CryptographicAlgorithm>> parse_crypto_part(
    std::string_view words);

// TLS_CIPHER_MAP: the eighteen upper-case suite names and their algorithms, built on first use (safely
// against a concurrent first use) and never changed.
const std::unordered_map<std::string, TlsCipherSuiteAlgorithms>& tls_cipher_map();

}  // namespace fs_scan_models
