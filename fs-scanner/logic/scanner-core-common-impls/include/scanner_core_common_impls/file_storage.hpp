#pragma once
// The framework's per-file storage, kept in the file's FileStorageMap under the key "file_data":
// the match-phase cache MatchData and the extract-phase cache ExtractData, each filled once per file
// behind a read-write lock with an atomic populated flag beside it. Fill: test the flag, take the write
// lock, test it again, fill, set the flag while the write lock is still held. Read: only under the read
// lock (read_match_data / read_extract_data do that).

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string_view>
#include <vector>

#include "scanner_core_common_impls/file_contents.hpp"
#include "scanner_core_common_impls/read_write_lock.hpp"
#include "scanner_core_traits/match_extract.hpp"

namespace scanner_core_common_impls {

using scanner_core_traits::FileStorageMap;

inline constexpr std::string_view kFileDataKey = "file_data";

// The match-phase cache. An absent flag counts as false for every reader.
struct MatchData {
    // The file's first min(1024, size) bytes when it is readable and they could be read.
    std::optional<std::vector<std::uint8_t>> contents;
    // Those bytes are the whole file: it was no longer than the prefix, and the read reached its size.
    bool contents_whole = false;
    // Those bytes are well-formed UTF-8 as a whole (a character cut at the end of the prefix fails it),
    // which more than one extractor's test asks.
    bool contents_utf8 = false;
    // Those bytes are text: well-formed UTF-8, or a prefix of a longer file that is, but for a character its end
    // cuts (the cut's, not the file's).
    bool contents_text = false;
    bool populated = false;
    std::optional<bool> readable;
    std::optional<bool> is_pem;
    std::optional<bool> is_der;

    bool is_readable() const { return readable.value_or(false); }
    bool pem() const { return is_pem.value_or(false); }
    bool der() const { return is_der.value_or(false); }
};

// The extract-phase cache: the file's classified contents, absent when the read failed.
struct ExtractData {
    std::optional<FileContentsData> contents;
    bool populated = false;
};

struct FileDataStorage {
    std::atomic<bool> match_data_populated{false};
    mutable ReadWriteLock match_data_lock;
    MatchData match_data;

    std::atomic<bool> extract_data_populated{false};
    mutable ReadWriteLock extract_data_lock;
    ExtractData extract_data;

    // Calls f(const MatchData&) under the read lock and returns its result.
    template <class F>
    auto read_match_data(F&& f) const {
        std::shared_lock lock(match_data_lock);
        return f(static_cast<const MatchData&>(match_data));
    }
    // Calls f(const ExtractData&) under the read lock and returns its result.
    template <class F>
    auto read_extract_data(F&& f) const {
        std::shared_lock lock(extract_data_lock);
        return f(static_cast<const ExtractData&>(extract_data));
    }
};

// The file's storage, created on first use; the map keeps its own reference. A value of another type under
// "file_data" is a programming error and stops the process.
std::shared_ptr<FileDataStorage> get_storage(FileStorageMap& storage);

}  // namespace scanner_core_common_impls
