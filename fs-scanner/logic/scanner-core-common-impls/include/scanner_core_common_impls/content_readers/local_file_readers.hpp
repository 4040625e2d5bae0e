#pragma once
// Module `content_readers::local_file_readers`: CachedFileReader, the content reader that keeps the whole
// file in memory after its first successful `read`, so that all extractors of one file read it from the
// disk once.
//
//   - `read`: under the cache lock, fills the cache when it is absent by pulling the wrapped reader's whole
//     stream into one contiguous buffer; an error item (or a file growing past 4294967296 bytes, or a failed
//     allocation) discards what was gathered and gives a stream holding only that error, and the cache stays
//     absent so a later `read` starts again. Then it gives a stream over the cached bytes (shared, not
//     copied): one chunk, or none for an empty file.
//   - `size`: the cached length once there is a cache; before that the wrapped reader's answer, unchanged.
//   - `permissions`, `modification_date_time`: forwarded, without the lock.
//   - `read_head(n)`, `read_head_into`: served from the cache when there is one (without saying whether the
//     file is a regular one); otherwise forwarded to the wrapped reader (one open, at most n bytes read),
//     and nothing is cached. `head_size`: the cached length, else the wrapped reader's answer.
//   - Once the cache is filled, the file the wrapped reader kept open for that read is let go of.
//   - `release_contents`: the cache is let go of (streams already made keep their share); the size stays the
//     cached length, and a later `read` would read the file again. The extract phase does this once it has
//     split the file into PEM blocks, which hold the file in its decoded form.
// A cache, once present, never changes. Streams share the cache and may outlive the reader.

#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "scanner_core_traits/content_reader.hpp"

namespace scanner_core_common_impls {

using scanner_core_traits::ChunkStream;
using scanner_core_traits::ContentReader;
using scanner_core_traits::FileHead;
using scanner_core_traits::HeadRead;
using scanner_core_traits::IoError;
using scanner_core_traits::SharedBytes;
using scanner_core_traits::SizeResult;
using scanner_core_traits::UtcDateTime;

// Largest file the cache takes in (2^32 bytes, the largest readable size).
inline constexpr std::uint64_t kMaxCachedFileSize = 4294967296ull;

namespace detail {

// The content cache, shared by every CachedFileReader instantiation.
class ContentCache {
public:
    ChunkStream read(const ContentReader& inner) const;
    SizeResult size(const ContentReader& inner) const;
    FileHead read_head(const ContentReader& inner, std::uint64_t limit) const;
    std::optional<HeadRead> read_head_into(const ContentReader& inner, std::uint64_t limit, std::uint64_t max_size,
                                           std::vector<std::uint8_t>& bytes) const;
    // The cached contents, when a read has succeeded.
    std::optional<SharedBytes> contents() const;
    // Lets the cached contents go, keeping their length as the size.
    void release() const;
    // The size: the cached length, or the length of the contents let go of.
    std::optional<std::uint64_t> known_size() const;

private:
    mutable std::mutex mutex_;
    mutable std::optional<SharedBytes> cache_;
    mutable std::optional<std::uint64_t> released_size_;
};

}  // namespace detail

template <class UncachedContentReaderType>
class CachedFileReader final : public ContentReader {
public:
    explicit CachedFileReader(UncachedContentReaderType inner) : inner_(std::move(inner)) {}

    const UncachedContentReaderType& inner() const { return inner_; }
    // The cached contents, when a read has succeeded.
    std::optional<SharedBytes> cached_contents() const { return cache_.contents(); }

    ChunkStream read() const override { return cache_.read(inner_); }
    SizeResult size() const override { return cache_.size(inner_); }
    std::expected<fs_scan_models::Permissions, IoError> permissions() const override {
        return inner_.permissions();
    }
    std::expected<UtcDateTime, IoError> modification_date_time() const override {
        return inner_.modification_date_time();
    }
    FileHead read_head(std::uint64_t limit) const override { return cache_.read_head(inner_, limit); }
    std::optional<HeadRead> read_head_into(std::uint64_t limit, std::uint64_t max_size,
                                           std::vector<std::uint8_t>& bytes) const override {
        return cache_.read_head_into(inner_, limit, max_size, bytes);
    }
    void release_open_file() const override { inner_.release_open_file(); }
    std::uint64_t held_bytes() const override {
        const auto cached = cache_.contents();
        return cached ? cached->size() : 0;
    }
    std::optional<std::uint64_t> head_size() const override {
        if (const auto known = cache_.known_size()) return known;
        return inner_.head_size();
    }
    void release_contents() const override { cache_.release(); }

private:
    UncachedContentReaderType inner_;
    detail::ContentCache cache_;
};

}  // namespace scanner_core_common_impls
