#pragma once
// Strict decoding of a PKCS#8 EncryptedPrivateKeyInfo (RFC 5208 section 6, RFC 5958 section 3) down
// to the PKCS#5 scheme that protects the key (RFC 8018, scrypt from RFC 7914), on the DER reader.
// OpenSSL's templates accept BER and check neither the PBES1 salt and count, nor the IV lengths, nor
// the NULL parameters of the pseudo-random function, nor that nothing follows; this decode does.
//
//   EncryptedPrivateKeyInfo ::= SEQUENCE { encryptionAlgorithm AlgorithmIdentifier, encryptedData OCTET STRING }
//   PBES1: pbeWithMD2AndDES-CBC .. pbeWithSHA1AndRC2-CBC (1.2.840.113549.1.5.1/4/3/6/10/11), parameters
//          PBEParameter ::= SEQUENCE { salt OCTET STRING (8 bytes), iterationCount INTEGER (0..65535) }
//   PBES2 (1.2.840.113549.1.5.13): PBES2-params ::= SEQUENCE { keyDerivationFunc, encryptionScheme }
//     PBKDF2: SEQUENCE { salt OCTET STRING, iterationCount INTEGER (1..2^32-1),
//             keyLength INTEGER (1..65535) OPTIONAL, prf AlgorithmIdentifier DEFAULT hmacWithSHA1 },
//             prf one of hmacWithSHA1/224/256/384/512 with NULL parameters
//     scrypt: SEQUENCE { salt OCTET STRING, cost INTEGER (1..2^64-1), blockSize INTEGER (1..65535),
//             parallelization INTEGER (1..65535), keyLength INTEGER (1..65535) OPTIONAL }
//     encryptionScheme: aes128/192/256-CBC with a 16-byte IV, des-EDE3-CBC or desCBC with an IV of at
//             least 8 bytes, the IV as an OCTET STRING
//   PKCS#12 (RFC 7292 appendix C): pbeWithSHAAnd128BitRC4 .. pbeWithSHAAnd40BitRC2-CBC
//          (1.2.840.113549.1.12.1.1 to .6), parameters
//          pkcs-12PbeParams ::= SEQUENCE { salt OCTET STRING, iterations INTEGER (1..MAX) }
// Every SEQUENCE must be used up exactly. Nothing is decrypted; nothing is allocated.

#include <cstdint>
#include <expected>
#include <variant>

#include "scanner_core_common_impls/der/der_reader.hpp"

namespace scanner_core_common_impls::extractors::schema {

// The PBES1 schemes, in the order of the extractor's table.
enum class Pbes1Scheme : std::uint8_t { Md2Des, Md2Rc2, Md5Des, Md5Rc2, Sha1Des, Sha1Rc2 };
// The PBES2 encryption schemes, in the order of the extractor's table.
enum class Pbes2Cipher : std::uint8_t { Aes128Cbc, Aes192Cbc, Aes256Cbc, DesEde3Cbc, DesCbc };

// The PKCS#12 password-based schemes, in the order of their object identifiers.
enum class Pkcs12PbeScheme : std::uint8_t {
    Sha128BitRc4, Sha40BitRc4, Sha3KeyTripleDesCbc, Sha2KeyTripleDesCbc, Sha128BitRc2Cbc, Sha40BitRc2Cbc,
};

using EncryptionScheme = std::variant<Pbes1Scheme, Pbes2Cipher, Pkcs12PbeScheme>;

// Why an input is not an EncryptedPrivateKeyInfo this decode accepts.
enum class EncryptedKeyRefusal : std::uint8_t {
    Structure,         // not SEQUENCE { AlgorithmIdentifier, OCTET STRING } covering the whole input
    UnknownScheme,     // neither PBES2 nor one of the six PBES1 or six PKCS#12 schemes
    SchemeParameters,  // PBEParameter, pkcs-12PbeParams or PBES2-params absent or malformed
    Salt,              // a PBES1 salt of another length than 8, or a KDF or PKCS#12 salt that is no OCTET STRING
    IterationCount,    // a count (or cost) outside its range; for PKCS#12, a count that is not positive
    Kdf,               // neither PBKDF2 nor scrypt, or their parameters malformed
    Prf,               // a pseudo-random function outside the list, or without NULL parameters
    Cipher,            // none of the five PBES2 encryption schemes, or its parameters no OCTET STRING
    Iv,                // an IV that breaks its cipher's length rule
};

std::expected<EncryptionScheme, EncryptedKeyRefusal> encrypted_private_key_info(der::Bytes input);

}  // namespace scanner_core_common_impls::extractors::schema
