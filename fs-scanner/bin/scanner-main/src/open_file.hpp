#pragma once
// A file opened for reading, its descriptor closed however its reader ends (memory that runs out included).

#include <fcntl.h>
#include <unistd.h>

namespace scanner_main {

struct OpenFile {
    explicit OpenFile(const char* path) noexcept : fd(::open(path, O_RDONLY | O_CLOEXEC)) {}
    ~OpenFile() {
        if (fd >= 0) ::close(fd);
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;

    const int fd;  // negative when the file could not be opened, errno telling why
};

}  // namespace scanner_main
