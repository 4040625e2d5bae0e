/*
 * Builds the bounded, lazily opened streams behind a reader's head read. LimitStream wraps any
 * chunk stream and stops after a byte limit, cutting the last chunk with a shared slice instead of
 * a copy. LazyReadStream puts off the reader's read until the first pull, then hands every pull to
 * a LimitStream. read_head pairs the reader's size, taken at once, with such a lazy stream.
 */
#include "scanner_core_traits/content_reader.hpp"

#include <memory>

namespace scanner_core_traits {

namespace {

class LimitStream final : public model_types::Stream<ChunkItem> {
public:
    LimitStream(ChunkStream inner, std::uint64_t limit) : inner_(std::move(inner)), left_(limit) {}
    // Example: chunks of 3, 3 and 3 bytes with a limit of 5 give the first 3 bytes, then the first
    // 2 of the second chunk. The inner stream is dropped at that point, so the third chunk is
    // never pulled. An error item is passed on and then ends the stream.
    std::optional<ChunkItem> next() override {
        if (done_ || left_ == 0 || !inner_) return end();
        auto item = inner_->next();
        if (!item) return end();
        if (!item->has_value()) {
            done_ = true;
            inner_.reset();
            return item;
        }
        Chunk chunk = std::move(**item);
        if (chunk.size() >= left_) {
            chunk = chunk.slice(0, static_cast<std::size_t>(left_));
            left_ = 0;
            inner_.reset();  // nothing more will be asked of it
        } else {
            left_ -= chunk.size();
        }
        return ChunkItem(std::move(chunk));
    }

private:
    std::optional<ChunkItem> end() {
        done_ = true;
        inner_.reset();
        return std::nullopt;
    }
    ChunkStream inner_;
    std::uint64_t left_;
    bool done_ = false;
};

// Starts the reader's `read` only when first pulled, so that a caller who looks only at the size never
// opens the file.
class LazyReadStream final : public model_types::Stream<ChunkItem> {
public:
    // The reader is held by address, so it must outlive the stream.
    LazyReadStream(const ContentReader& reader, std::uint64_t limit) : reader_(&reader), limit_(limit) {}
    std::optional<ChunkItem> next() override {
        if (!started_) {
            started_ = true;
            inner_ = limit_stream(reader_->read(), limit_);
        }
        return inner_->next();
    }

private:
    const ContentReader* reader_;
    std::uint64_t limit_;
    bool started_ = false;
    ChunkStream inner_;
};

}  // namespace

ChunkStream limit_stream(ChunkStream stream, std::uint64_t limit) {
    return std::make_unique<LimitStream>(std::move(stream), limit);
}

FileHead ContentReader::read_head(std::uint64_t limit) const {
    return FileHead{size(), std::make_unique<LazyReadStream>(*this, limit)};
}

std::optional<HeadRead> ContentReader::read_head_into(std::uint64_t, std::uint64_t, std::vector<std::uint8_t>&) const {
    return std::nullopt;
}

std::optional<std::expected<void, IoError>> ContentReader::read_all_into(std::vector<std::uint8_t>&,
                                                                         std::uint64_t) const {
    return std::nullopt;
}

}  // namespace scanner_core_traits
