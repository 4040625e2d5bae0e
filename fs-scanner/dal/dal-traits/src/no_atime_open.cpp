#include "dal_traits/no_atime_open.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

namespace dal_traits {

namespace {

// The process's effective user id when the kernel first refused O_NOATIME; -1 while it never has.
std::atomic<std::int64_t> refused_to{-1};

int open_retrying(int dir_fd, const char* name, int flags) noexcept {
    int fd;
    do {
        fd = ::openat(dir_fd, name, flags);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace

int open_keeping_atime(int dir_fd, const char* name, int flags, std::optional<uid_t> owner) noexcept {
    const std::int64_t refused = refused_to.load(std::memory_order_relaxed);
    const bool own = owner && static_cast<std::int64_t>(*owner) == refused;
    if (refused >= 0 && !own) return open_retrying(dir_fd, name, flags);
    const int fd = open_retrying(dir_fd, name, flags | O_NOATIME);
    if (fd >= 0 || errno != EPERM) return fd;
    const int plain = open_retrying(dir_fd, name, flags);
    // Only when the plain open succeeds was it the flag that was refused (a FUSE file system may refuse any
    // open with EPERM).
    if (plain >= 0 && refused < 0)
        refused_to.store(static_cast<std::int64_t>(::geteuid()), std::memory_order_relaxed);
    return plain;
}

}  // namespace dal_traits
