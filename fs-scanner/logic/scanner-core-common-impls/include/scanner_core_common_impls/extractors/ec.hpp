#pragma once
// EcMatchAndExtract: an elliptic curve key as one DER value (rule D): a SEC1 ECPrivateKey or an
// unencrypted PKCS#8 key (version 1 or 2) of an EC key as a private key, a SubjectPublicKeyInfo as a
// public key.

#include <cstdint>
#include <span>

#include "fs_scan_models/on_prem_metadata.hpp"
#include "scanner_core_common_impls/extractors/extractor_base.hpp"
#include "scanner_core_traits/match_extract.hpp"

namespace scanner_core_common_impls::extractors {

class EcMatchAndExtract final : public DerExtractor<EcMatchAndExtract> {
public:
    // Tried in this order: SEC1 (d2i_ECPrivateKey): private key, fingerprint the MD5 of the key's SEC1
    // re-encoding; SubjectPublicKeyInfo (d2i_EC_PUBKEY): public key, fingerprint the MD5 of `der`;
    // PKCS#8 of an EC key (id-ecPublicKey on any curve OpenSSL knows, SM2 included), whose inner
    // ECPrivateKey is read directly: reported like its SEC1 form (same fingerprint). The algorithm is
    // Ec{EC_GROUP_order_bits, curve P256 for prime256v1 only}. Anything else gives no finding.
    // Errors: MiscError "Failed to convert EC private key to DER: ..." and those of md5_hash. A key read once is
    // remembered by its bytes (result_memo.hpp); a SubjectPublicKeyInfo of another algorithm is refused by its
    // algorithm identifier before any decoder is asked.
    static scanner_core_traits::ExtractResult extract_from_der(std::span<const std::uint8_t> der);
};

}  // namespace scanner_core_common_impls::extractors
