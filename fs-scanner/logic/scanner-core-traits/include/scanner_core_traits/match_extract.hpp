#pragma once
// Module `match_extract`: how the pipeline asks one extractor about one file.
//
// For one file the pipeline asks the extractors one after the other in list order: `matches` first, and
// `extract` only when it answered true. The same path, reader and storage map go to every extractor of
// the file, and no two calls for one file overlap. `matches` must be cheap; `extract` gives nothing found,
// one finding, or a scan-core error (the extractors of this system never give the error).
//
// `prepare` is the work an extractor may have done for a file ahead of time: the pipeline may call it, on
// another thread and before it asks any extractor about the file, holding the file's storage map the while,
// so that `matches` then finds that work done. It must leave the answers of `matches` and `extract` as they
// would have been without it. The default does nothing.

#include <any>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>

#include "scanner_core_traits/content_reader.hpp"
#include "scanner_core_traits/finding.hpp"
#include "scanner_core_traits/types/error.hpp"

namespace scanner_core_traits {

// Per-file storage shared by all extractors of one file: text keys to shared values of any type, each
// stored as a std::shared_ptr<T> inside the std::any and recovered with std::any_cast. The framework keeps
// its caches under the one key "file_data".
using FileStorageMap = std::unordered_map<std::string, std::any>;

// Nothing found, or one finding.
using OptionalFinding = std::optional<Finding>;
using ExtractResult = std::expected<OptionalFinding, types::Error>;

class MatchAndExtract {
public:
    virtual ~MatchAndExtract() = default;
    virtual bool matches(const std::filesystem::path& path, const ContentReader& reader,
                         FileStorageMap& storage) const = 0;
    virtual ExtractResult extract(const std::filesystem::path& path, const ContentReader& reader,
                                  FileStorageMap& storage) const = 0;
    virtual void prepare(const std::filesystem::path& path, const ContentReader& reader,
                         FileStorageMap& storage) const;
};

}  // namespace scanner_core_traits
