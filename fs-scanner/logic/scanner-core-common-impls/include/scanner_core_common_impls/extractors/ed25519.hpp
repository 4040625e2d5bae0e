#pragma once
// Ed25519MatchAndExtract: an Ed25519 key in a PKCS#8 private key or a SubjectPublicKeyInfo (rule K).

#include <cstdint>
#include <span>

#include "fs_scan_models/on_prem_metadata.hpp"
#include "scanner_core_common_impls/extractors/extractor_base.hpp"
#include "scanner_core_traits/match_extract.hpp"

namespace scanner_core_common_impls::extractors {

class Ed25519MatchAndExtract final : public KeyDerExtractor<Ed25519MatchAndExtract> {
public:
    // An Ed25519 key in a PrivateKeyInfo gives a private (Unencrypted) key finding, in a
    // SubjectPublicKeyInfo a public key finding, Ed25519{256} (EVP_PKEY_get_bits of every Ed25519 key),
    // without fingerprint; exactly the keys d2i_AutoPrivateKey and d2i_PUBKEY take. The DER shape and
    // algorithm identifier decide which decoder is asked, if any; the plain forms are read without
    // one. Keys of other types give nothing. Never an error.
    static scanner_core_traits::ExtractResult extract_from_der(std::span<const std::uint8_t> der);
};

}  // namespace scanner_core_common_impls::extractors
