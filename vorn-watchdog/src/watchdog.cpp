/*
 * Supplies a millisecond clock counted from its first reading, and a handler that reports a failed
 * thread spawn on the console and ends the process at once.
 */
#include "vorn_watchdog/watchdog.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "model_types/console.hpp"

namespace vorn_watchdog {

std::uint64_t millis_since_start() {
    // Set once, on the first call, so that call returns 0; steady_clock never runs backward.
    static const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

void fail_thread_spawn(const std::system_error& error) {
    std::string text = "failed to spawn thread: ";
    text += error.what();
    text += "\n";
    // std::_Exit below flushes no stdio buffers, so pending stdout is written here first.
    std::fflush(stdout);
    model_types::console::write_line(text);
    std::_Exit(101);
}

}  // namespace vorn_watchdog
