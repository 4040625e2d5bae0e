#pragma once
// der_alg_id_to_crypt_alg: an AlgorithmIdentifier (RFC 5280) as a CryptographicAlgorithm, by exact object
// identifier; the parameters are never looked at.
//   2.16.840.1.101.3.4.2.1 (SHA-256)              Sha { size: 256 }
//   1.3.14.3.2.26 (SHA-1)                          Sha { size: 160 }
//   2.16.840.1.101.3.4.1.2 (AES-128-CBC)           Aes { size: 128, mode: None }
//   1.2.840.113549.1.1.8 (MGF1)                    Mgf1
//   1.2.840.113549.1.1.11 (SHA-256 with RSA)       Sha { size: 256 }
//   anything else                                  Unknown

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "fs_scan_models/crypto_algorithm.hpp"
#include "scanner_core_common_impls/der/der_reader.hpp"

namespace scanner_core_common_impls {

struct AlgorithmIdentifier {
    std::vector<std::uint8_t> oid;                        // OBJECT IDENTIFIER content octets
    std::optional<std::vector<std::uint8_t>> parameters;  // the parameters' whole encoding, when present
};

// An AlgorithmIdentifier from its DER value (SEQUENCE { OBJECT IDENTIFIER, parameters ANY OPTIONAL }).
std::expected<AlgorithmIdentifier, der::DerError> parse_algorithm_identifier(const der::Tlv& sequence);

fs_scan_models::CryptographicAlgorithm der_alg_id_to_crypt_alg(AlgorithmIdentifier alg_id);

}  // namespace scanner_core_common_impls
