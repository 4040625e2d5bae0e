#pragma once
// RsaMatchAndExtract: an RSA key as one DER value (rule D): a SubjectPublicKeyInfo as a public key, a
// PKCS#1 RSAPrivateKey or an unencrypted PKCS#8 PrivateKeyInfo of an RSA key as a private key.

#include <cstdint>
#include <span>

#include "fs_scan_models/on_prem_metadata.hpp"
#include "scanner_core_common_impls/extractors/extractor_base.hpp"
#include "scanner_core_traits/match_extract.hpp"

namespace scanner_core_common_impls::extractors {

class RsaMatchAndExtract final : public DerExtractor<RsaMatchAndExtract> {
public:
    // Tried in this order: SubjectPublicKeyInfo (d2i_RSA_PUBKEY): Rsa{RSA_size x 8}, fingerprint the MD5
    // of `der`; PKCS#1 (d2i_RSAPrivateKey), then PKCS#8 (an RSA or RSA-PSS key): Rsa{RSA_size x 8},
    // Unencrypted, fingerprint the MD5 of the key's PKCS#1 re-encoding, so both forms of one key carry
    // one fingerprint. Anything else gives no finding. Errors: MiscError "Failed to convert RSA private
    // key to DER: ..." and those of md5_hash.
    static scanner_core_traits::ExtractResult extract_from_der(std::span<const std::uint8_t> der);
};

}  // namespace scanner_core_common_impls::extractors
