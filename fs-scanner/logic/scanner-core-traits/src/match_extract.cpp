/*
 * Default prepare: does nothing, leaving every file as it was.
 */
#include "scanner_core_traits/match_extract.hpp"

namespace scanner_core_traits {

void MatchAndExtract::prepare(const std::filesystem::path&, const ContentReader&, FileStorageMap&) const {}

}  // namespace scanner_core_traits
