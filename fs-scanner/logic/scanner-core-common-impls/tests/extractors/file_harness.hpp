#pragma once
// Runs one file through extractors the way the scan does: a real temporary file (the match phase
// looks at the path), an in-memory reader over the same bytes, one storage map per file.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fs_scan_models/on_prem_metadata.hpp"
#include "fs_scan_models/scanned_object.hpp"
#include "model_types/stream.hpp"
#include "scanner_core_common_impls/extractors/extractor_list.hpp"
#include "scanner_core_traits/content_reader.hpp"
#include "scanner_core_traits/match_extract.hpp"
#include "test_support/temp_dir.hpp"

namespace extractors_test {

class MemoryReader final : public scanner_core_traits::ContentReader {
public:
    explicit MemoryReader(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    scanner_core_traits::ChunkStream read() const override {
        auto bytes = std::make_shared<std::vector<std::uint8_t>>(bytes_);
        auto done = std::make_shared<bool>(bytes_.empty());
        return model_types::stream_from_fn<scanner_core_traits::ChunkItem>(
            [bytes, done]() -> std::optional<scanner_core_traits::ChunkItem> {
                if (*done) return std::nullopt;
                *done = true;
                return scanner_core_traits::ChunkItem(scanner_core_traits::Chunk(*bytes));
            });
    }
    scanner_core_traits::SizeResult size() const override { return std::optional<std::uint64_t>(bytes_.size()); }
    std::expected<fs_scan_models::Permissions, scanner_core_traits::IoError> permissions() const override {
        return fs_scan_models::Permissions{};
    }
    std::expected<scanner_core_traits::UtcDateTime, scanner_core_traits::IoError> modification_date_time()
        const override {
        return scanner_core_traits::UtcDateTime{};
    }

private:
    std::vector<std::uint8_t> bytes_;
};

// What one extractor reported for a file: nothing when it did not match or found nothing.
struct Report {
    std::size_t position;
    fs_scan_models::CryptographicMetadata finding;
};

// Asks every extractor of `list`, in order, about a file holding `bytes`.
inline std::vector<Report> scan_bytes(const scanner_core_common_impls::extractors::ExtractorList& list,
                                      const std::vector<std::uint8_t>& bytes, const std::string& name = "file") {
    test_support::TempDir dir;
    const auto path = dir.write(name, bytes);
    MemoryReader reader(bytes);
    scanner_core_traits::FileStorageMap storage;
    std::vector<Report> reports;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (!list[i]->matches(path, reader, storage)) continue;
        auto result = list[i]->extract(path, reader, storage);
        if (!result || !*result) continue;
        if (const auto* file = (*result)->as_file_metadata()) reports.push_back(Report{i, *file});
    }
    return reports;
}

}  // namespace extractors_test
