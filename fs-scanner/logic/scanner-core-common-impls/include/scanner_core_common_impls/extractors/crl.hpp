#pragma once
// CrlMatchAndExtract: one DER X.509 certificate revocation list (rule D). Its entry is also the
// revocation-list reader of the PKCS#7 extractor.

#include <cstdint>
#include <span>

#include "fs_scan_models/on_prem_metadata.hpp"
#include "scanner_core_common_impls/extractors/extractor_base.hpp"
#include "scanner_core_traits/match_extract.hpp"

namespace scanner_core_common_impls::extractors {

class CrlMatchAndExtract final : public DerExtractor<CrlMatchAndExtract> {
public:
    // Success with a revocation-list finding, success without one, or the MiscError of a revoked
    // entry's serial number that cannot be converted.
    static scanner_core_traits::ExtractResult extract_from_der(std::span<const std::uint8_t> der);
};

}  // namespace scanner_core_common_impls::extractors
