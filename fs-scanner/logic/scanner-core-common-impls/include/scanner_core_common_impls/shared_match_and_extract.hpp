#pragma once
// The framework's own extractor, first in the extractor list: its `matches` runs the match phase for every
// file and answers false, so its `extract` (no finding) is never called. Its `prepare` runs the match phase
// ahead, so that `matches` (its own and every other extractor's) then finds the match cache filled.

#include "scanner_core_traits/match_extract.hpp"

namespace scanner_core_common_impls {

class SharedMatchAndExtract final : public scanner_core_traits::MatchAndExtract {
public:
    bool matches(const std::filesystem::path& path, const scanner_core_traits::ContentReader& reader,
                 scanner_core_traits::FileStorageMap& storage) const override;
    scanner_core_traits::ExtractResult extract(const std::filesystem::path& path,
                                               const scanner_core_traits::ContentReader& reader,
                                               scanner_core_traits::FileStorageMap& storage) const override;
    void prepare(const std::filesystem::path& path, const scanner_core_traits::ContentReader& reader,
                 scanner_core_traits::FileStorageMap& storage) const override;
    bool answers_ahead() const override { return true; }
};

}  // namespace scanner_core_common_impls
