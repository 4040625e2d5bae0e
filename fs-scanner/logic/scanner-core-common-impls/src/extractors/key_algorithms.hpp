#pragma once
// The object identifiers of key algorithms that the key readers look for, as the content octets of the OBJECT
// IDENTIFIER (what the strict reader and OpenSSL compare).

#include <cstdint>

namespace scanner_core_common_impls::extractors::key_algorithms {

// rsaEncryption 1.2.840.113549.1.1.1
inline constexpr std::uint8_t kRsaEncryption[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};
// RSASSA-PSS 1.2.840.113549.1.1.10
inline constexpr std::uint8_t kRsassaPss[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0A};
// id-rsa 2.5.8.1.1
inline constexpr std::uint8_t kIdRsa[] = {0x55, 0x08, 0x01, 0x01};
// id-ecPublicKey 1.2.840.10045.2.1
inline constexpr std::uint8_t kIdEcPublicKey[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};
// SM2 1.2.156.10197.1.301
inline constexpr std::uint8_t kSm2[] = {0x2A, 0x81, 0x1C, 0xCF, 0x55, 0x01, 0x82, 0x2D};

}  // namespace scanner_core_common_impls::extractors::key_algorithms
