#pragma once
// Module `watchdog`: the scan's use of the stuck-work watchdog and its dead-letter list.
//
// The dead letters are kept at the end of the configuration file, each as the marker "\n# dl:"
// followed by the path's text, with no line break after the last. When the watchdog gives up on
// a path, it is reported on standard error, appended there, and the process ends with status 17;
// the next scan reads the list back and skips those paths.
//
// A path whose text could break the file's line structure (a line break or another control
// character) is written in an escaped form instead: "\esc:" followed by the text with "\\", "\n",
// "\r" and "\u{h}" escapes. Paths that begin with "\esc:" themselves are escaped too, so the
// written forms never collide; `is_dead_listed` compares the form a path is written in.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "model_types/atomic_file.hpp"
#include "model_types/io_error.hpp"
#include "scanner_core_traits/types/error.hpp"
#include "vorn_watchdog/watchdog.hpp"

namespace scan_pipeline::watchdog {

inline constexpr std::string_view kDeadLetterMarker = "\n# dl:";
inline constexpr std::string_view kEscapedPrefix = "\\esc:";

class DeadLetterManager {
public:
    DeadLetterManager(std::string config_file_path, std::unordered_set<std::string> dead_letters)
        : config_file_path_(std::move(config_file_path)), dead_letters_(std::move(dead_letters)) {}

    // True when the path (its text) is on the list.
    bool is_dead_listed(std::string_view path_text) const;

    const std::string& config_file_path() const { return config_file_path_; }
    const std::unordered_set<std::string>& dead_letters() const { return dead_letters_; }

    // The entries of a configuration text: every piece after a marker, up to the next marker or
    // the end, exactly as it stands.
    static std::unordered_set<std::string> parse_dead_letters(std::string_view config_text);

    // The form in which a path's text is written into the list (the text itself, or its escaped form).
    static std::string recorded_form(std::string_view path_text);
    // The same into `out`, replacing what it held.
    static void recorded_form_into(std::string_view path_text, std::string& out);

private:
    std::string config_file_path_;
    std::unordered_set<std::string> dead_letters_;
};

// Ends the process: the default flushes standard output (when it is not busy) and standard error
// and calls _exit, so no destructor runs under the scan's thread.
using ExitAction = std::function<void(int status)>;
void exit_process(int status);

// The watchdog's lines on standard error each start on a line of their own (model_types/console.hpp).
struct WatchdogHooks {
    std::shared_ptr<const DeadLetterManager> manager;
    ExitAction exit = exit_process;
    std::chrono::milliseconds threshold{120'000};

    // Reports the paths on standard error, appends them to the configuration file and ends the
    // process with status 17 (also when the append fails, which is reported on standard error).
    void on_meltdown(std::vector<std::pair<std::uint64_t, std::string>> stuck) const;

    // The paths that tripped the watchdog were only slow: one line on standard error says so.
    //   "## watchdog: scanning [\"/p\"] took longer than 120 s; it has finished and the scan goes on\n"
    void on_recovered(std::vector<std::pair<std::uint64_t, std::string>> tripped) const;
};

using ScanWatchdog = vorn_watchdog::Watchdog<std::uint64_t, std::string, WatchdogHooks>;

struct WatchdogTimings {
    std::chrono::milliseconds threshold{120'000};
    std::chrono::milliseconds check_interval{1'000};
};

struct WatchdogServices {
    std::shared_ptr<ScanWatchdog> watchdog;
    std::shared_ptr<const DeadLetterManager> manager;
};

// Reads the dead-letter list from the configuration file (a missing file is an empty list; any
// other failure, invalid UTF-8 included, is a DeadLetterError "Can't load the dead-letter list:")
// and starts the watchdog.
std::expected<WatchdogServices, scanner_core_traits::types::Error> start_watchdog_services(
    const std::string& config_file_path, WatchdogTimings timings = {}, ExitAction exit = exit_process);

// Appends "\n# dl:" + each path's recorded form to the file, creating it (0666 before the
// umask) when missing (model_types::append_file): under its write lock the file's whole new text
// replaces the old one; where that can't be done for any reason (no lock to be had within
// `lock_wait`, a directory that takes no fresh file, a bind-mounted file that can't be renamed
// over, an owner the scanner may not give), the lines are appended in place, which needs only
// write permission on the file. The error is that of the append in place.
std::expected<void, model_types::IoError> append_dead_letters(
    const std::string& config_file_path, const std::vector<std::string>& path_texts,
    std::chrono::milliseconds lock_wait = model_types::kFileLockWait);

}  // namespace scan_pipeline::watchdog
