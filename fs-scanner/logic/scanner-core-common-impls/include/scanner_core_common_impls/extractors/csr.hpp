#pragma once
// CsrMatchAndExtract: one DER PKCS#10 certificate signing request (rule D).

#include <cstdint>
#include <span>

#include "fs_scan_models/on_prem_metadata.hpp"
#include "scanner_core_common_impls/extractors/extractor_base.hpp"
#include "scanner_core_traits/match_extract.hpp"

namespace scanner_core_common_impls::extractors {

class CsrMatchAndExtract final : public DerExtractor<CsrMatchAndExtract> {
public:
    // Success with a request finding or without one; never an error.
    static scanner_core_traits::ExtractResult extract_from_der(std::span<const std::uint8_t> der);
    // The parse itself, without the memo of results by bytes (result_memo.hpp) that extract_from_der keeps.
    static scanner_core_traits::ExtractResult parse_request(std::span<const std::uint8_t> der);
};

}  // namespace scanner_core_common_impls::extractors
