/*
 * Fills the per-file storage and nothing else. matches and prepare both run populate_match_data on
 * the same path, reader and storage. matches then always answers false, and extract ignores its
 * input and always returns an empty finding.
 */
#include "scanner_core_common_impls/shared_match_and_extract.hpp"

#include "scanner_core_common_impls/match_phase.hpp"

namespace scanner_core_common_impls {

bool SharedMatchAndExtract::matches(const std::filesystem::path& path, const scanner_core_traits::ContentReader& reader,
                                    scanner_core_traits::FileStorageMap& storage) const {
    populate_match_data(path, reader, storage);
    // Storage is filled even though the answer is false, so a caller that only asks for a match
    // still gets the data populated.
    return false;
}

void SharedMatchAndExtract::prepare(const std::filesystem::path& path, const scanner_core_traits::ContentReader& reader,
                                    scanner_core_traits::FileStorageMap& storage) const {
    populate_match_data(path, reader, storage);
}

scanner_core_traits::ExtractResult SharedMatchAndExtract::extract(const std::filesystem::path&,
                                                                  const scanner_core_traits::ContentReader&,
                                                                  scanner_core_traits::FileStorageMap&) const {
    return scanner_core_traits::OptionalFinding{};
}

}  // namespace scanner_core_common_impls
