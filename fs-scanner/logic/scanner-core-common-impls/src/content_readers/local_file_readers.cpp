/*
 * Keeps a whole file in memory for the readers of one file: ContentCache::read fills the cache
 * from the inner reader when it is empty, and later reads, sizes and heads are answered from those
 * bytes without the inner reader. release drops the bytes but keeps their size. Each method takes
 * the one mutex, so filling, reading and releasing may happen on different threads.
 */
#include "scanner_core_common_impls/content_readers/local_file_readers.hpp"

#include <memory>
#include <new>
#include <vector>

namespace scanner_core_common_impls::detail {

namespace {

using scanner_core_traits::ChunkItem;

// One chunk holding all the bytes, then the end; empty bytes give no chunk, and bytes_ is dropped
// at the first call, so the stream holds nothing after it.
class BytesStream final : public model_types::Stream<ChunkItem> {
public:
    explicit BytesStream(std::optional<SharedBytes> bytes) : bytes_(std::move(bytes)) {}
    std::optional<ChunkItem> next() override {
        if (!bytes_ || bytes_->empty()) {
            bytes_.reset();
            return std::nullopt;
        }
        ChunkItem item(std::move(*bytes_));
        bytes_.reset();
        return item;
    }

private:
    std::optional<SharedBytes> bytes_;
};

std::expected<SharedBytes, IoError> read_whole(const ContentReader& inner) {
    try {
        // Straight into one buffer when the reader can.
        std::vector<std::uint8_t> direct;
        // A reader with a one-call path answers with its result, success or error, and that result
        // is final; nullopt sends the read on to the chunk stream below.
        if (auto read = inner.read_all_into(direct, kMaxCachedFileSize)) {
            if (!*read) return std::unexpected(std::move(read->error()));
            return SharedBytes(std::move(direct));
        }
        std::vector<std::uint8_t> buffer;
        // The reported size only reserves room: a size that is unknown, zero or above the limit
        // reserves nothing. The per-chunk check below still bounds a file that grows while it is
        // read.
        if (auto size = inner.size(); size && *size && **size <= kMaxCachedFileSize)
            buffer.reserve(static_cast<std::size_t>(**size));
        auto stream = inner.read();
        while (auto item = stream->next()) {
            if (!item->has_value()) return std::unexpected(std::move(item->error()));
            const auto chunk = (*item)->span();
            if (buffer.size() + chunk.size() > kMaxCachedFileSize)
                return std::unexpected(IoError::custom(model_types::IoErrorKind::FileTooLarge,
                                                       "file grew past 4294967296 bytes while being read"));
            buffer.insert(buffer.end(), chunk.begin(), chunk.end());
        }
        return SharedBytes(std::move(buffer));
    } catch (const std::bad_alloc&) {
        return std::unexpected(
            IoError::custom(model_types::IoErrorKind::OutOfMemory, "out of memory while reading the file"));
    }
}

}  // namespace

ChunkStream ContentCache::read(const ContentReader& inner) const {
    std::lock_guard lock(mutex_);
    // A failed read leaves cache_ empty, so the next call tries the file again; the error goes out
    // as a one-item stream.
    if (!cache_) {
        auto whole = read_whole(inner);
        if (!whole) return model_types::stream_of_one<ChunkItem>(std::unexpected(std::move(whole.error())));
        cache_ = std::move(*whole);
        released_size_.reset();
        inner.release_open_file();  // closed by the thread that read it, not by whoever frees the reader
    }
    return std::make_unique<BytesStream>(*cache_);
}

SizeResult ContentCache::size(const ContentReader& inner) const {
    std::lock_guard lock(mutex_);
    if (cache_) return SizeResult(static_cast<std::uint64_t>(cache_->size()));
    if (released_size_) return SizeResult(*released_size_);
    return inner.size();
}

FileHead ContentCache::read_head(const ContentReader& inner, std::uint64_t limit) const {
    std::lock_guard lock(mutex_);
    if (cache_) {
        // Example: a limit of 4 on 10 cached bytes gives a head of 4 bytes with size 10; a limit
        // above the size gives all the bytes.
        const std::size_t n = limit < cache_->size() ? static_cast<std::size_t>(limit) : cache_->size();
        return FileHead{SizeResult(static_cast<std::uint64_t>(cache_->size())),
                        std::make_unique<BytesStream>(cache_->slice(0, n))};
    }
    return inner.read_head(limit);
}

std::optional<HeadRead> ContentCache::read_head_into(const ContentReader& inner, std::uint64_t limit,
                                                     std::uint64_t max_size, std::vector<std::uint8_t>& bytes) const {
    std::lock_guard lock(mutex_);
    if (!cache_) return inner.read_head_into(limit, max_size, bytes);
    HeadRead head;
    head.size = static_cast<std::uint64_t>(cache_->size());
    // Bytes are appended only for a size in 1..max_size, after whatever `bytes` already holds;
    // otherwise the head carries the size alone.
    if (cache_->size() >= 1 && cache_->size() <= max_size) {
        const std::size_t n = limit < cache_->size() ? static_cast<std::size_t>(limit) : cache_->size();
        try {
            bytes.insert(bytes.end(), cache_->begin(), cache_->begin() + static_cast<std::ptrdiff_t>(n));
        } catch (const std::bad_alloc&) {
            head.error = IoError::custom(model_types::IoErrorKind::OutOfMemory, "out of memory while reading the file");
            head.error_first = true;
        }
    }
    return head;
}

std::optional<SharedBytes> ContentCache::contents() const {
    std::lock_guard lock(mutex_);
    return cache_;
}

void ContentCache::release() const {
    // This is declared before the lock so that it is destroyed after the lock_guard: the bytes are
    // freed once the mutex is unlocked, not while other callers wait on it.
    std::optional<SharedBytes> released;
    std::lock_guard lock(mutex_);
    if (!cache_) return;
    // The size outlives the bytes, so size() and known_size() still answer without asking the
    // inner reader.
    released_size_ = cache_->size();
    released.swap(cache_);
}

std::optional<std::uint64_t> ContentCache::known_size() const {
    std::lock_guard lock(mutex_);
    if (cache_) return cache_->size();
    return released_size_;
}

}  // namespace scanner_core_common_impls::detail
