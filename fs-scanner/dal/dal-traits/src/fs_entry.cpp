#include "dal_traits/fs_entry.hpp"

#include <unistd.h>

namespace dal_traits {

DirHandle::~DirHandle() {
    if (fd_ >= 0) ::close(fd_);
}

void DirHandle::adopt(int fd) noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

}  // namespace dal_traits
