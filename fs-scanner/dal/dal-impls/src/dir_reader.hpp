#pragma once
// Directory listings read with getdents64 into a buffer of the reader's own, "." and ".." skipped. The
// descriptor is not the reader's: it belongs to a shared dal_traits::DirHandle, so that the entries listed
// can still be opened relative to their directory after the listing has been read to its end.
//
// An entry is looked at (peek) and then moved past (skip) as two calls, so that whoever copies its name moves
// past it only once the copy is had: memory that runs out for the copy leaves the listing where it was.

#include <cstddef>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "dal_traits/walk_watch.hpp"

namespace dal_impls::detail {

// Opens `path` (links followed) as a directory for listing: read-only, close-on-exec, without blocking, and so
// that listing it leaves its access time alone where the kernel allows it (dal_traits/no_atime_open.hpp).
// The descriptor, or -1 with errno set.
int open_directory(const char* path);

// The read buffer of a directory listing: 32 KiB, less under a memory limit that leaves the scan little room
// (model_types::process_limits::scan_room).
std::size_t listing_buffer_bytes() noexcept;

class DirReader {
public:
    struct Entry {
        std::string_view name;  // valid until the next read of the directory (a peek after skip())
        unsigned char type;     // the listing's d_type
    };

    explicit DirReader(std::size_t buffer_size = listing_buffer_bytes()) : buffer_(buffer_size) {}

    // Starts listing `fd` from its current position.
    void reset(int fd);

    // The next entry, left in place: peek() gives it again until skip(). nullopt at the end; the errno of a
    // failed read, given until skip(), after which the listing has ended. A directory removed while it is
    // listed ends like an empty one, as readdir(3) has it. Each read of the directory is reported to `watch`
    // (when given) as a call for `dir`; a read is made only when the entries read before have all been passed.
    std::expected<std::optional<Entry>, int> peek(const dal_traits::WalkWatch* watch = nullptr, std::string_view dir = {});
    // Moves past what peek() gave last (an entry or the failure).
    void skip() noexcept;

    // peek() and skip().
    std::expected<std::optional<Entry>, int> next(const dal_traits::WalkWatch* watch = nullptr, std::string_view dir = {});

private:
    std::vector<char> buffer_;
    int fd_ = -1;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    bool ended_ = true;
    int failed_ = 0;  // the errno of the failed read, until it is passed
};

}  // namespace dal_impls::detail
