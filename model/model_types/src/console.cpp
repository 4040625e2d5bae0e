#include "model_types/console.hpp"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <new>
#include <thread>

#include "model_types/fd_write.hpp"

namespace model_types::console {

namespace {

// True while the last text written to standard error left its line open. Changed under the console lock.
std::atomic<bool> g_line_open{false};

bool write_locked(int fd, std::FILE* buffered, std::string_view text) {
    ignore_sigpipe();
    std::fflush(buffered);
    return write_all(fd, text);
}

bool write_stderr_locked(std::string_view text) {
    const bool written = write_locked(STDERR_FILENO, stderr, text);
    if (!text.empty()) g_line_open.store(text.back() != '\n');
    return written;
}

}  // namespace

std::mutex& console_lock() {
    // Never destroyed: the watchdog's thread may write while the process ends. Made in static storage, not on the
    // heap: the first line may be the one written when memory ran out.
    alignas(std::mutex) static unsigned char storage[sizeof(std::mutex)];
    static std::mutex* lock = new (storage) std::mutex();
    return *lock;
}

bool write_stdout_locked(std::string_view text) { return write_locked(STDOUT_FILENO, stdout, text); }

void ignore_sigpipe() {
    static std::atomic<bool> ignored{false};
    if (!ignored.exchange(true)) std::signal(SIGPIPE, SIG_IGN);
}

bool write_stdout(std::string_view text) {
    std::lock_guard guard(console_lock());
    return write_stdout_locked(text);
}

namespace {

// Set once the line a process ends with is on its way: no progress line comes after it.
std::atomic<bool> g_final_line{false};

}  // namespace

void hold_progress() noexcept { g_final_line.store(true); }

bool write_progress(std::string_view text) {
    std::lock_guard guard(console_lock());
    if (g_final_line.load()) return true;
    return write_stderr_locked(text);
}

bool write_line(std::string_view text, std::chrono::milliseconds lock_wait) {
    std::mutex& console = console_lock();
    const auto give_up = std::chrono::steady_clock::now() + lock_wait;
    bool locked = console.try_lock();
    while (!locked && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        locked = console.try_lock();
    }
    if (!locked) {
        // Whoever holds the lock may be in the middle of a line.
        ignore_sigpipe();
        return write_all(STDERR_FILENO, "\n", text);
    }
    std::lock_guard guard(console, std::adopt_lock);
    if (g_line_open.load() && !write_stderr_locked("\n")) return false;
    return write_stderr_locked(text);
}

bool write_error_line(std::initializer_list<std::string_view> text) noexcept {
    static constexpr std::size_t kMostText = 400;
    static constexpr char kHex[] = "0123456789abcdef";
    // The text's longest escape is 6 bytes ("\u{1f}"); the frame around it is 10.
    char line[kMostText + 6 + 10];
    std::size_t n = 0;
    const auto put = [&](std::string_view piece) {
        for (const char c : piece) line[n++] = c;
    };
    put("Error: \"");
    for (const std::string_view piece : text) {
        for (const char c : piece) {
            if (n >= kMostText) break;
            const auto byte = static_cast<unsigned char>(c);
            switch (c) {
                case '"': put("\\\""); break;
                case '\\': put("\\\\"); break;
                case '\n': put("\\n"); break;
                case '\r': put("\\r"); break;
                case '\t': put("\\t"); break;
                case '\0': put("\\0"); break;
                default:
                    if (byte < 0x20 || byte == 0x7F) {
                        put("\\u{");
                        if (byte >= 0x10) line[n++] = kHex[byte >> 4];
                        line[n++] = kHex[byte & 15];
                        put("}");
                    } else {
                        line[n++] = c;
                    }
            }
        }
    }
    put("\"\n");
    return write_line(std::string_view(line, n));
}

void end_process(int status) noexcept {
    if (ftrylockfile(stdout) == 0) {
        fflush_unlocked(stdout);
        funlockfile(stdout);
    }
    std::fflush(stderr);
    _exit(status);
}

}  // namespace model_types::console
