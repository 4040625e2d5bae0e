#pragma once
// Pkcs12MatchAndExtract: a PKCS#12 PFX as one DER value (rule D): whether any safe content is
// protected, and the digest and value of its integrity MAC. No password is needed or tried.

#include <cstdint>
#include <optional>
#include <span>

#include "fs_scan_models/crypto_algorithm.hpp"
#include "fs_scan_models/on_prem_metadata.hpp"
#include "scanner_core_common_impls/extractors/extractor_base.hpp"
#include "scanner_core_traits/match_extract.hpp"

namespace scanner_core_common_impls::extractors {

class Pkcs12MatchAndExtract final : public DerExtractor<Pkcs12MatchAndExtract> {
public:
    // A Pkcs12 finding: `encrypted` when a ContentInfo of the AuthenticatedSafe is of a PKCS#7 type
    // other than data; `mac_data` the MAC's digest algorithm (mac_digest_algorithm) and value, or absent.
    // A PFX the strict decode refuses (version other than 3, public-key integrity, trailing bytes...)
    // gives no finding. Never an error.
    static scanner_core_traits::ExtractResult extract_from_der(std::span<const std::uint8_t> der);

    // The MAC digest by its identifier (content octets): 2.16.840.1.101.3.4.2.N for N = 1 to 12 gives
    // Sha 256, 384, 512, 224, 512 (SHA-512/224), 512 (SHA-512/256), Sha3 224 to 512, Shake 128 and 256;
    // every other identifier Other{0, dotted text, no curve}; nullopt for octets that are no identifier.
    static std::optional<fs_scan_models::CryptographicAlgorithm> mac_digest_algorithm(
        std::span<const std::uint8_t> oid);
};

}  // namespace scanner_core_common_impls::extractors
