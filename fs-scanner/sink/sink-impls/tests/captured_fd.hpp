#pragma once
// Redirects a file descriptor (1 or 2) into a temporary file for the life of the object.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

class CapturedFd {
public:
    explicit CapturedFd(int fd) : fd_(fd) {
        std::fflush(fd == 1 ? stdout : stderr);
        char name[] = "/tmp/sink-capture-XXXXXX";
        file_ = mkstemp(name);
        unlink(name);
        saved_ = dup(fd_);
        dup2(file_, fd_);
    }
    ~CapturedFd() { restore(); }

    // Everything written so far; restores the descriptor.
    std::string take() {
        restore();
        std::string out;
        lseek(file_, 0, SEEK_SET);
        char buf[4096];
        ssize_t n;
        while ((n = read(file_, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
        return out;
    }

private:
    void restore() {
        if (saved_ >= 0) {
            std::fflush(fd_ == 1 ? stdout : stderr);
            dup2(saved_, fd_);
            close(saved_);
            saved_ = -1;
        }
    }
    int fd_;
    int file_ = -1;
    int saved_ = -1;
};
