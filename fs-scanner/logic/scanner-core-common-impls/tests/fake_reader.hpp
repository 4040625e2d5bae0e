/*
 * Each read() returns a new stream whose position and end flag live in shared cells held by its
 * pull function. Streams from one reader therefore advance independently and stay valid after the
 * reader is gone. The Script and Counters are shared pointers a test can keep, so edits to the
 * script after construction change later reads and size() answers. size() answers from size_error
 * first, then size_absent, then size_override, and only then the sum of the chunk lengths;
 * permissions are always Unsupported and the modification time is fixed.
 */
#pragma once
// A scripted ContentReader for the framework tests: it delivers `chunks` (then `error`, when set) and
// counts what is asked of it in a shared counter block, so a test can see it through a CachedFileReader.

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "scanner_core_traits/content_reader.hpp"

namespace test_support {

using scanner_core_traits::Chunk;
using scanner_core_traits::ChunkItem;
using scanner_core_traits::ChunkStream;
using scanner_core_traits::IoError;

struct Counters {
    // Atomic so that counting stays free of data races if streams are pulled on other threads.
    std::atomic<int> reads{0};         // read() calls
    std::atomic<int> items_pulled{0};  // next() calls on read streams
    std::atomic<int> size_calls{0};
    std::atomic<std::uint64_t> bytes_delivered{0};
};

struct Script {
    std::vector<std::string> chunks;
    std::optional<IoError> error;                 // delivered after the chunks
    std::optional<IoError> size_error;
    std::optional<std::uint64_t> size_override;   // size() answer instead of the chunks' total
    bool size_absent = false;
};

class FakeReader final : public scanner_core_traits::ContentReader {
public:
    explicit FakeReader(std::shared_ptr<Script> script, std::shared_ptr<Counters> counters = std::make_shared<Counters>())
        : script_(std::move(script)), counters_(std::move(counters)) {}

    ChunkStream read() const override {
        ++counters_->reads;
        auto script = script_;
        auto counters = counters_;
        auto index = std::make_shared<std::size_t>(0);
        auto done = std::make_shared<bool>(false);
        return model_types::stream_from_fn<ChunkItem>([script, counters, index, done]() -> std::optional<ChunkItem> {
            // Counted before the end check, so pulls made after the stream has ended are counted
            // too.
            ++counters->items_pulled;
            if (*done) return std::nullopt;
            if (*index < script->chunks.size()) {
                const std::string& c = script->chunks[(*index)++];
                counters->bytes_delivered += c.size();
                return ChunkItem(Chunk(std::vector<std::uint8_t>(c.begin(), c.end())));
            }
            *done = true;
            if (script->error) return ChunkItem(std::unexpected(*script->error));
            return std::nullopt;
        });
    }
    scanner_core_traits::SizeResult size() const override {
        ++counters_->size_calls;
        if (script_->size_error) return std::unexpected(*script_->size_error);
        // An empty optional, as opposed to an error, is the answer for a size that is not known.
        if (script_->size_absent) return std::optional<std::uint64_t>{};
        if (script_->size_override) return script_->size_override;
        std::uint64_t n = 0;
        for (const auto& c : script_->chunks) n += c.size();
        return n;
    }
    std::expected<fs_scan_models::Permissions, IoError> permissions() const override {
        return std::unexpected(IoError::from_kind(model_types::IoErrorKind::Unsupported));
    }
    std::expected<scanner_core_traits::UtcDateTime, IoError> modification_date_time() const override {
        return scanner_core_traits::UtcDateTime{1, 2};
    }

    // Returns a mutable reference even from a const reader, so a test can change the script
    // between reads.
    Script& script() const { return *script_; }
    Counters& counters() const { return *counters_; }

private:
    std::shared_ptr<Script> script_;
    std::shared_ptr<Counters> counters_;
};

inline std::shared_ptr<Script> chunks_script(std::vector<std::string> chunks) {
    auto s = std::make_shared<Script>();
    s->chunks = std::move(chunks);
    return s;
}

// Appends the bytes of every chunk and skips error items, storing the last error in `error` when
// given; it drains the stream to its end instead of stopping at the error.
inline std::string collect_bytes(scanner_core_traits::ChunkStream stream, std::optional<IoError>* error = nullptr) {
    std::string out;
    while (auto item = stream->next()) {
        if (!item->has_value()) {
            if (error) *error = item->error();
            continue;
        }
        out.append((*item)->begin(), (*item)->end());
    }
    return out;
}

}  // namespace test_support
