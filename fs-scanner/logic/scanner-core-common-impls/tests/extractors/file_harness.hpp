#pragma once
// Runs one file through extractors the way the scan does: a real temporary file (the match phase
// looks at the path), an in-memory reader over the same bytes, one storage map per file.

#include <filesystem>
#include <memory>
#include <type_traits>
#include <utility>
#include <variant>
#include <optional>
#include <stdexcept>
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

using scanner_core_common_impls::extractors::ExtractorSlot;

// What one extractor reported for a file: nothing when it did not match or found nothing.
struct Report {
    ExtractorSlot slot;
    fs_scan_models::CryptographicMetadata finding;
};

// Asks every extractor of the file list, in order, about `bytes` at `path`. The match phase only asks
// the path whether it is a regular file; the bytes come from the in-memory reader, so one existing
// file serves for any number of contents.
inline std::vector<Report> scan_bytes_at(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    static const auto list = scanner_core_common_impls::extractors::make_file_extractor_list();
    const auto slots = scanner_core_common_impls::extractors::file_extractor_slots();
    MemoryReader reader(bytes);
    scanner_core_traits::FileStorageMap storage;
    std::vector<Report> reports;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (!list[i]->matches(path, reader, storage)) continue;
        auto result = list[i]->extract(path, reader, storage);
        if (!result || !*result) continue;
        if (const auto* file = (*result)->as_file_metadata()) reports.push_back(Report{slots[i], *file});
    }
    return reports;
}

// A new temporary directory whose path holds none of the words the raw key file extractor looks for
// ("raw", "hex", "aes", "hs", "hmac"), so that only a file's own name can make that extractor report.
inline std::unique_ptr<test_support::TempDir> neutral_temp_dir() {
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto dir = std::make_unique<test_support::TempDir>("t-");
        const std::string path = dir->path().string();
        bool neutral = true;
        for (const char* word : {"raw", "hex", "aes", "hs", "hmac"}) {
            neutral = neutral && path.find(word) == std::string::npos;
        }
        if (neutral) return dir;
    }
    throw std::runtime_error("every temporary directory's path names a kind of key");
}

// The same for a new file named `name` (the raw-key extractor reads the name) holding `bytes`.
inline std::vector<Report> scan_bytes(const std::vector<std::uint8_t>& bytes, const std::string& name = "file") {
    const auto dir = neutral_temp_dir();
    return scan_bytes_at(dir->write(name, bytes), bytes);
}

// `matches` of the extractor `T` alone, for a file holding `bytes`.
template <class T>
bool matches_bytes(const std::vector<std::uint8_t>& bytes) {
    test_support::TempDir dir;
    const auto path = dir.write("f", bytes);
    MemoryReader reader(bytes);
    scanner_core_traits::FileStorageMap storage;
    return T{}.matches(path, reader, storage);
}

// The position of alternative `Alt` in the finding variant, to compare kinds in tables.
template <class Alt, class Variant = fs_scan_models::CryptographicMetadata::dm_variant_type>
constexpr std::size_t kind_index = [] {
    return []<std::size_t... I>(std::index_sequence<I...>) {
        std::size_t at = 0;
        ((std::is_same_v<Alt, std::variant_alternative_t<I, Variant>> ? (at = I, true) : false) || ...);
        return at;
    }(std::make_index_sequence<std::variant_size_v<Variant>>{});
}();

}  // namespace extractors_test
