#pragma once
// EncryptedMatchAndExtract: a password-encrypted private key, reported by the cipher that protects it.
// Nothing is decrypted. Two forms:
//   - a PKCS#8 EncryptedPrivateKeyInfo as one DER value (rule D);
//   - a traditionally encrypted PEM key: an "RSA PRIVATE KEY", "EC PRIVATE KEY" or "DSA PRIVATE KEY"
//     block with "Proc-Type: 4,ENCRYPTED" and "DEK-Info: CIPHER,IV" header lines.
// A PEM block whose headers declare that encryption is read by its headers alone (its body is
// ciphertext); every other piece takes rule D.

#include <cstdint>
#include <filesystem>
#include <span>

#include "fs_scan_models/on_prem_metadata.hpp"
#include "scanner_core_common_impls/extractors/extractor_base.hpp"
#include "scanner_core_common_impls/pem/pem_block.hpp"
#include "scanner_core_traits/match_extract.hpp"

namespace scanner_core_common_impls::extractors {

class EncryptedMatchAndExtract final : public DerExtractor<EncryptedMatchAndExtract> {
public:
    static scanner_core_traits::ExtractResult operation(const FileContents& piece, const std::filesystem::path& path);

    // A private key finding: algorithm Hidden, Encrypted{the scheme's cipher}, no fingerprint. PBES1:
    // MD2/MD5/SHA-1 with DES give Des{56}, with RC2 Rc2{64}; PBES2 (PBKDF2 or scrypt): AES-128/192/256-CBC
    // give Aes{128/192/256} without mode, DES-EDE3-CBC TripleDes{168}, DES-CBC Des{56}; PKCS#12: SHA-1
    // with 3-key and 2-key triple DES give TripleDes{168} and TripleDes{112}, with 128- and 40-bit RC2
    // Rc2{128} and Rc2{40}, with 128- and 40-bit RC4 Other{128 or 40, "RC4"}. Input the strict decode
    // refuses gives no finding. Never an error.
    static scanner_core_traits::ExtractResult extract_from_der(std::span<const std::uint8_t> der);

    // The same finding for a traditionally encrypted PEM key, the cipher from DEK-Info: DES-EDE3-CBC
    // TripleDes{168}, DES-EDE-CBC TripleDes{112}, DES-CBC Des{56}, RC2-CBC, RC2-64-CBC and RC2-40-CBC
    // Rc2{128, 64, 40}, AES-128/192/256-CBC Aes{128/192/256} without mode; any other cipher OpenSSL
    // knows Other{its key length in bits, the name as written}. A block the strict reading refuses
    // (traditional_pem_encryption.hpp) gives no finding. Never an error.
    static scanner_core_traits::ExtractResult extract_from_pem_block(const PemBlock& block);
};

}  // namespace scanner_core_common_impls::extractors
