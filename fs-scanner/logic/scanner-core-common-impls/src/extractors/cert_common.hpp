#pragma once
// Pieces shared by the certificate- and key-family extractors.

#include <openssl/evp.h>

#include <optional>

#include "der_schemas.hpp"
#include "fs_scan_models/crypto_algorithm.hpp"
#include "scanner_core_common_impls/alg_id.hpp"

namespace scanner_core_common_impls::extractors::detail {

// The algorithm of a loaded public key by OpenSSL's key type: RSA and RSA-PSS, DSA, EC (no curve),
// Ed25519 (curve Ed25519); nothing for any other type.
std::optional<fs_scan_models::CryptographicAlgorithm> key_type_algorithm(const EVP_PKEY* key);

// Other{size 0, the identifier's dotted text, no curve}, for an algorithm reported by its identifier
// (OBJECT IDENTIFIER content octets); nullopt when the octets are no valid identifier, which a strict
// decode has already refused.
std::optional<fs_scan_models::CryptographicAlgorithm> other_by_oid(der::Bytes oid);

// The framework's AlgorithmIdentifier (owned copies) of a decoded view.
AlgorithmIdentifier to_algorithm_identifier(const schema::AlgorithmIdentifierView& view);

}  // namespace scanner_core_common_impls::extractors::detail
