#pragma once
// EncryptedMatchAndExtract: a password-encrypted PKCS#8 EncryptedPrivateKeyInfo as one DER value
// (rule D), reported by the PKCS#5 cipher that protects it. Nothing is decrypted.

#include <cstdint>
#include <span>

#include "fs_scan_models/on_prem_metadata.hpp"
#include "scanner_core_common_impls/extractors/extractor_base.hpp"
#include "scanner_core_traits/match_extract.hpp"

namespace scanner_core_common_impls::extractors {

class EncryptedMatchAndExtract final : public DerExtractor<EncryptedMatchAndExtract> {
public:
    // A private key finding: algorithm Hidden, Encrypted{the scheme's cipher}, no fingerprint. PBES1:
    // MD2/MD5/SHA-1 with DES give Des{56}, with RC2 Rc2{64}; PBES2 (PBKDF2 or scrypt): AES-128/192/256-CBC
    // give Aes{128/192/256} without mode, DES-EDE3-CBC TripleDes{168}, DES-CBC Des{56}. Input the strict
    // decode refuses gives no finding. Never an error.
    static scanner_core_traits::ExtractResult extract_from_der(std::span<const std::uint8_t> der);
};

}  // namespace scanner_core_common_impls::extractors
