#include "scan_pipeline/stderr_lines.hpp"

#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "model_types/fd_write.hpp"
#include "sink_traits/console.hpp"

namespace scan_pipeline::stderr_lines {

namespace {

// True while the last progress piece written left its line open. Changed under the console lock.
std::atomic<bool> g_line_open{false};

}  // namespace

bool write_progress(std::string_view text) {
    std::lock_guard lock(sink_traits::console::console_lock());
    const bool written = sink_traits::console::write_stderr_locked(text);
    g_line_open.store(!text.empty() && text.back() != '\n');
    return written;
}

bool write_line(std::string_view line, std::chrono::milliseconds lock_wait) {
    std::mutex& console = sink_traits::console::console_lock();
    const auto give_up = std::chrono::steady_clock::now() + lock_wait;
    bool locked = console.try_lock();
    while (!locked && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        locked = console.try_lock();
    }
    if (!locked) {
        // Whoever holds the lock may be in the middle of a line.
        std::string text = "\n";
        text += line;
        return model_types::write_all(STDERR_FILENO, text);
    }
    std::lock_guard lock(console, std::adopt_lock);
    if (g_line_open.exchange(false) && !sink_traits::console::write_stderr_locked("\n")) return false;
    return sink_traits::console::write_stderr_locked(line);
}

}  // namespace scan_pipeline::stderr_lines
