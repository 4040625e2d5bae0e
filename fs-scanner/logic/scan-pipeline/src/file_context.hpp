#pragma once
// What the chain holds for one file while its items are taken, and its preparation ahead of its turn.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "byte_budget.hpp"
#include "file_retry.hpp"
#include "dal_traits/fs_entry.hpp"
#include "scan_pipeline/scan_chain.hpp"
#include "scanner_core_traits/content_reader.hpp"
#include "scanner_core_traits/match_extract.hpp"

namespace scan_pipeline::detail {

// The path as text: its bytes as UTF-8, ill-formed sequences replaced by U+FFFD.
std::string path_text(const std::string& bytes);

struct FileContext {
    dal_traits::FsEntry entry;
    std::string text;
    // The path the extractors are given, made from the entry's bytes once per file (by prepare_file, or at
    // the first extractor).
    std::optional<std::filesystem::path> path;
    std::unique_ptr<scanner_core_traits::ContentReader> reader;
    std::mutex storage_mutex;
    scanner_core_traits::FileStorageMap storage;
    std::size_t next_extractor = 0;
    // The finding whose objects are being handed out, and the next record of a network finding.
    std::optional<scanner_core_traits::Finding> finding;
    std::size_t next_record = 0;
    // File attributes, looked up at the first object and kept for the others.
    std::optional<scanner_core_traits::SizeResult> size;
    std::optional<std::expected<fs_scan_models::Permissions, scanner_core_traits::IoError>> permissions;
    std::optional<std::expected<scanner_core_traits::UtcDateTime, scanner_core_traits::IoError>> modified;
    // The read-ahead worker that prepared the file (what it made is best released by it), or -1.
    int prepared_by = -1;
    // An extractor matched the file, so its reader may hold the whole of it.
    bool read_whole = false;
    // The answers of `matches` taken with the preparation, one bit per extractor of the list: `asked` for
    // the extractors whose answer was taken then, `matched` for those that answered true.
    std::uint64_t asked = 0;
    std::uint64_t matched = 0;
    // Every extractor of the list answered then.
    bool answered_all = false;
    // The file was extracted ahead: `results` holds what `extract` gave for each extractor that matched, in
    // list order, and `held` the bytes of the budget the file holds meanwhile.
    bool extracted = false;
    std::vector<scanner_core_traits::ExtractResult> results;
    std::size_t next_result = 0;
    BudgetShare held;
    // What the file keeps of its tries when memory runs out.
    FileRetry retry;

    const std::filesystem::path& fs_path() {
        if (!path) path.emplace(entry.path);
        return *path;
    }

    // Forgets what a preparation made of the file (its storage, the answers and results taken ahead, the bytes
    // of the budget it holds), so that the file is inspected afresh.
    void forget_preparation() {
        storage.clear();
        asked = 0;
        matched = 0;
        answered_all = false;
        extracted = false;
        results.clear();
        next_result = 0;
        held.reset();
    }

    // Forgets everything the file's inspection made (its reader, the path given to the extractors, its
    // preparation, the finding at hand, the attributes looked up), keeping the entry, so that the file is inspected
    // afresh from the first extractor.
    void start_over() {
        path.reset();
        reader.reset();
        forget_preparation();
        next_extractor = 0;
        finding.reset();
        next_record = 0;
        size.reset();
        permissions.reset();
        modified.reset();
        prepared_by = -1;
        read_whole = false;
    }
};

// Runs every extractor's `prepare` on the file, in list order, holding its storage map, then asks `matches`
// of those that answer ahead; when none of the list can match, the reader lets go of the file at once.
void prepare_file(FileContext& file, const Extractors& extractors);

// For a prepared file that every extractor answered and some matched: reserves the file's size from the budget
// (waiting for room, unless `give_up` answers true first), then runs `extract` of each extractor that
// matched, in list order, holding the file's storage map, and keeps the results for the file's turn.
void extract_ahead(FileContext& file, const Extractors& extractors, const std::shared_ptr<ByteBudget>& budget,
                   const std::function<bool()>& give_up);

}  // namespace scan_pipeline::detail
