#pragma once
// The file extractors in the order the scan asks them about every file. This is the one place that
// order is kept: SharedMatchAndExtract (which runs the match phase) first, then the cryptographic
// material extractors at their positions. The network-log extractor is not part of it; the scan
// appends it at the end when network scanning is on.

#include <memory>
#include <vector>

#include "scanner_core_traits/match_extract.hpp"

namespace scanner_core_common_impls::extractors {

using ExtractorList = std::vector<std::shared_ptr<const scanner_core_traits::MatchAndExtract>>;

// A new list of the file extractors, in scan order. The extractors hold no state; the list may be
// shared by reference for the whole scan.
ExtractorList make_file_extractor_list();

}  // namespace scanner_core_common_impls::extractors
