#pragma once
// Module `content_reader`: how one file's bytes and attributes are read.
//
// All operations run synchronously on the calling thread. `read` never fails: every failure, the failure
// to open included, arrives as an error item of the stream, after which the stream ends. A stream owns
// what it needs (an open file, or a share of a cache) and may outlive the call that made it, but not
// necessarily the reader it came from for readers other than the two of this system.
//
// `read_head` is the cheap first look the match phase takes: the file's size and at most `limit` bytes
// from its start, taken from one open of the file. Readers that cannot do better inherit the default,
// which answers `size()` and, once the stream is first pulled, `read()` cut to `limit`; that default stream
// refers to its reader and must not outlive it (the POSIX and cached readers' head streams own what they use).
// A reader that queries the file's type itself says so in the head (`regular`), and the match phase then
// asks nothing of the path.
//
// `read_head_into` is the same look without a stream: the bytes go straight into a buffer of the caller's,
// and the file is opened only when the size its status gave lies within the bounds asked for. Readers that
// have no such look answer nullopt (the default), and the caller takes `read_head`. `read_all_into` is the
// same for the whole file, the bytes `read` would give. A reader may keep the file that `read_head_into`
// opened, when it is longer than the head, for a later `read_all_into`; `release_open_file` lets go of it
// at once (the default does nothing), and the reader's end does so anyway. `head_size` is what the last head
// read found the file's size to be, kept so that asking costs nothing: what a read of the whole file is to
// bring into memory, as far as the reader can tell without asking the file system again.

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "model_types/io_error.hpp"
#include "model_types/stream.hpp"
#include "scanner_core_traits/model_fwd.hpp"
#include "scanner_core_traits/shared_bytes.hpp"

namespace scanner_core_traits {

using IoError = model_types::IoError;

// One item of a read: a chunk of the file, or the error that ended the read.
using ChunkItem = std::expected<Chunk, IoError>;
using ChunkStream = model_types::BoxStream<ChunkItem>;

// A UTC date and time as seconds and nanoseconds since the Unix epoch.
struct UtcDateTime {
    std::int64_t secs = 0;
    std::uint32_t nanos = 0;  // 0 .. 999999999
    bool operator==(const UtcDateTime&) const = default;
    // Milliseconds since the epoch (negative times clamp to 0).
    std::uint64_t unix_millis() const {
        if (secs < 0) return 0;
        return static_cast<std::uint64_t>(secs) * 1000u + nanos / 1000000u;
    }
};

using SizeResult = std::expected<std::optional<std::uint64_t>, IoError>;

// The first look at a file.
struct FileHead {
    // The file's size as `size()` answers it; for a file reader, the size of the file as opened.
    SizeResult size;
    // At most the limit asked for, from the start of the file: chunks, or the error that ended the read
    // (the open's failure included). Dropping it releases the open file.
    ChunkStream chunks;
    // Whether the reader's own status query, links followed, found a regular file before anything was
    // opened: false also when that query failed. Absent when the reader does not ask (the default look).
    std::optional<bool> regular = std::nullopt;
};

// The first look at a file, read into the caller's buffer (ContentReader::read_head_into).
struct HeadRead {
    // As in FileHead.
    std::optional<bool> regular;
    // The file's size: as its status gave it, or as the open file's when it was opened.
    SizeResult size = SizeResult(std::nullopt);
    // The error that ended the read (the open's failure included); nothing when the read ended normally or
    // the file was not opened.
    std::optional<IoError> error;
    // That error came before any byte: it was the read's first item.
    bool error_first = false;
};

class ContentReader {
public:
    virtual ~ContentReader() = default;

    // The file's bytes as a stream of chunks; concatenated in order they are the file.
    virtual ChunkStream read() const = 0;
    // The file's size in bytes; absent when the reader cannot tell.
    virtual SizeResult size() const = 0;
    // The file's owner, group and access flags.
    virtual std::expected<fs_scan_models::Permissions, IoError> permissions() const = 0;
    // The file's last modification time.
    virtual std::expected<UtcDateTime, IoError> modification_date_time() const = 0;

    // At most `limit` bytes from the start of the file, with the file's size.
    virtual FileHead read_head(std::uint64_t limit) const;
    // The same look with the bytes (at most `limit`) appended to `bytes`; the file is opened only when it is a
    // regular file whose size is between 1 and `max_size`. nullopt when the reader has no such look.
    virtual std::optional<HeadRead> read_head_into(std::uint64_t limit, std::uint64_t max_size,
                                                   std::vector<std::uint8_t>& bytes) const;
    // The whole file appended to `bytes`, as `read` would give it, or the error that ended the read (what was
    // read before it stays appended); a file found longer than `max_size` bytes ends it with a FileTooLarge
    // error. nullopt when the reader has no such read.
    virtual std::optional<std::expected<void, IoError>> read_all_into(std::vector<std::uint8_t>& bytes,
                                                                      std::uint64_t max_size) const;
    // Closes what the reader keeps open for a later read, if anything.
    virtual void release_open_file() const {}
    // How many of the file's bytes the reader keeps in memory (a cache of the whole file), if any.
    virtual std::uint64_t held_bytes() const { return 0; }
    // The whole file has been taken in another form (its PEM blocks, decoded) and is not read again: a reader
    // that keeps it in memory may let it go, and still answers the size it had. The default does nothing.
    virtual void release_contents() const {}
    // The file's size as the last head read found it (the length of the cache, once there is one); nullopt
    // when the reader has made no head read or does not keep what it found (the default).
    virtual std::optional<std::uint64_t> head_size() const { return std::nullopt; }
};

// `stream` cut after `limit` bytes: chunks pass through (the last one shortened), an error item passes
// and ends it, and nothing is pulled from `stream` once `limit` bytes have been delivered.
ChunkStream limit_stream(ChunkStream stream, std::uint64_t limit);

}  // namespace scanner_core_traits
