/*
 * Closes the directory descriptor a handle owns, and tells how many files the process may open.
 */
#include "dal_traits/fs_entry.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <limits>

namespace dal_traits {

DirHandle::~DirHandle() {
    if (fd_ >= 0) ::close(fd_);
}

void DirHandle::adopt(int fd) noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

std::size_t open_file_limit() noexcept {
    struct rlimit limit {};
    // An unreadable or unlimited limit answers an eighth of size_t's maximum, not a real count.
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return std::numeric_limits<std::size_t>::max() / 8;
    return static_cast<std::size_t>(limit.rlim_cur);
}

}  // namespace dal_traits
