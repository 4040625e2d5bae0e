/*
 * Reads a directory's entries in batches with getdents64 into the reader's own buffer and hands
 * them out one at a time. peek() keeps the position, skip() moves past one record or clears a
 * pending failure, and next() does both. reset() must be given the descriptor before the first
 * peek. The buffer's size comes from listing_buffer_bytes(), which weighs it against the scan's
 * memory room.
 */
#include "dir_reader.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "dal_traits/no_atime_open.hpp"
#include "model_types/process_limits.hpp"

namespace dal_impls::detail {

int open_directory(const char* path) {
    return dal_traits::open_keeping_atime(AT_FDCWD, path, O_RDONLY | O_NONBLOCK | O_DIRECTORY | O_CLOEXEC);
}

void DirReader::reset(int fd) {
    fd_ = fd;
    pos_ = end_ = 0;
    // A negative descriptor makes the first peek() return nullopt without any read.
    ended_ = fd < 0;
    failed_ = 0;
}

std::expected<std::optional<DirReader::Entry>, int> DirReader::peek(const dal_traits::WalkWatch* watch,
                                                                  std::string_view dir) {
    for (;;) {
        if (failed_ != 0) return std::unexpected(failed_);
        if (pos_ >= end_) {
            if (ended_) return std::nullopt;
            ssize_t got;
            {
                const dal_traits::WalkWatch::Call call(watch, dir);
                got = ::getdents64(fd_, buffer_.data(), buffer_.size());
            }
            if (got <= 0) {
                ended_ = true;
                // A read that gives 0, or fails with ENOENT, ends the listing without a failure.
                // Any other errno is kept and returned by each peek() (the check at the loop's
                // top) until skip().
                if (got < 0 && errno != ENOENT) failed_ = errno;
                continue;
            }
            pos_ = 0;
            end_ = static_cast<std::size_t>(got);
        }
        const auto* d = reinterpret_cast<const struct dirent64*>(buffer_.data() + pos_);
        const char* n = d->d_name;
        // "." and ".." are stepped over here by their record length, so they never reach the
        // caller and skip() only ever passes a returned entry.
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) {
            pos_ += d->d_reclen;
            continue;
        }
        return Entry{std::string_view(n, std::strlen(n)), d->d_type};
    }
}

void DirReader::skip() noexcept {
    if (failed_ != 0) {
        failed_ = 0;
        return;
    }
    // Past the buffer's end this does nothing. After a failure, ended_ is already set, so the next
    // peek() gives nullopt.
    if (pos_ < end_) pos_ += reinterpret_cast<const struct dirent64*>(buffer_.data() + pos_)->d_reclen;
}

std::size_t listing_buffer_bytes() noexcept {
    constexpr std::size_t kBuffer = 32768;
    // Room for the longest entry getdents64 may have to give at once (a 255-byte name and its header).
    constexpr std::size_t kSmallest = 1024;
    const auto* room = model_types::process_limits::scan_room();
    // For example, a listing_buffer of 512 gives 1024 and 100000 gives 32768. Without a scan room
    // the result is 32768.
    return room ? std::clamp(room->listing_buffer, kSmallest, kBuffer) : kBuffer;
}

std::expected<std::optional<DirReader::Entry>, int> DirReader::next(const dal_traits::WalkWatch* watch,
                                                                  std::string_view dir) {
    auto ent = peek(watch, dir);
    // The position moves past a returned entry or a failure (clearing it), but not past the end.
    if (!ent || *ent) skip();
    return ent;
}

}  // namespace dal_impls::detail
