/*
 * Implements the console writers: the plain writers take the process-wide lock and call the locked
 * ones, which ignore SIGPIPE once, then flush stdio and write the whole text.
 */
#include "sink_traits/console.hpp"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

namespace sink_traits::console {

namespace {

bool write_all(int fd, std::FILE* buffered, std::string_view text) {
    // Flushing first puts text that stdio still buffers ahead of this text.
    std::fflush(buffered);
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A write that takes no bytes counts as a failure; retrying it could loop forever.
        if (n == 0) return false;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

void ignore_sigpipe() {
    static std::once_flag once;
    std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

std::mutex& console_lock() {
    // The mutex is never destroyed, so writers still running during exit find a live lock.
    static std::mutex* lock = new std::mutex();
    return *lock;
}

bool write_stdout_locked(std::string_view text) {
    ignore_sigpipe();
    return write_all(STDOUT_FILENO, stdout, text);
}

bool write_stderr_locked(std::string_view text) {
    ignore_sigpipe();
    return write_all(STDERR_FILENO, stderr, text);
}

bool write_stdout(std::string_view text) {
    std::lock_guard guard(console_lock());
    return write_stdout_locked(text);
}

bool write_stderr(std::string_view text) {
    std::lock_guard guard(console_lock());
    return write_stderr_locked(text);
}

}  // namespace sink_traits::console
