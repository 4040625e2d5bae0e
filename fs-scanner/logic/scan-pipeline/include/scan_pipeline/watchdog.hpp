#pragma once
// Module `watchdog`: the scan's use of the stuck-work watchdog and its dead-letter list.
//
// The dead letters are kept at the end of the configuration file, each as the marker "\n# dl:"
// followed by the path, with no line break after the last. When the watchdog gives up on
// a path, it is reported on standard error, appended there, and the process ends with status 17;
// the next scan reads the list back and skips those paths.
//
// A path that is not plain text, or whose text could break the file's line structure (bytes that
// are not UTF-8, a line break or another control character, U+FFFD), is written in an escaped
// form instead: "\esc:" followed by the path with "\\", "\n", "\r", "\u{h}" and, for each byte of
// an invalid sequence, "\xHH" escapes. Paths that begin with "\esc:" themselves are escaped too, so
// every written form names exactly one path's bytes. Letters written before invalid bytes had an
// escape hold U+FFFD in their place: they still name every file whose text (its bytes with U+FFFD
// for each invalid sequence) they are, but a directory only by its exact bytes.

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

#include "dal_traits/walk_watch.hpp"
#include "model_types/atomic_file.hpp"
#include "model_types/io_error.hpp"
#include "scanner_core_traits/types/error.hpp"
#include "vorn_watchdog/watchdog.hpp"

namespace scan_pipeline::watchdog {

inline constexpr std::string_view kDeadLetterMarker = "\n# dl:";
inline constexpr std::string_view kEscapedPrefix = "\\esc:";

class DeadLetterManager {
public:
    DeadLetterManager(std::string config_file_path, std::unordered_set<std::string> dead_letters);

    // How the list holds a path, given its bytes: by those bytes, only by its text (a letter of the
    // lossy form), or not at all. Asked for every entry of the walk.
    dal_traits::DeadListing listing(std::string_view path) const {
        if (paths_.empty() && texts_.empty()) return dal_traits::DeadListing::No;
        return listing_of(path);
    }
    // True when a file of these bytes is to be skipped (held either way).
    bool is_dead_listed(std::string_view path) const { return listing(path) != dal_traits::DeadListing::No; }

    const std::string& config_file_path() const { return config_file_path_; }
    // The letters as they stand in the file.
    const std::unordered_set<std::string>& dead_letters() const { return dead_letters_; }

    // The entries of a configuration text: every piece after a marker, up to the next marker or
    // the end, exactly as it stands.
    static std::unordered_set<std::string> parse_dead_letters(std::string_view config_text);

    // The form in which a path (its bytes) is written into the list: the path itself, or its escaped form.
    static std::string recorded_form(std::string_view path);

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
    };
    using Set = std::unordered_set<std::string, Hash, std::equal_to<>>;

    dal_traits::DeadListing listing_of(std::string_view path) const;

    std::string config_file_path_;
    std::unordered_set<std::string> dead_letters_;
    // The bytes each well-formed letter names, and the texts of the letters that hold U+FFFD for invalid bytes.
    Set paths_;
    Set texts_;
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
// and starts the watchdog. Memory that runs out has it all done once more after a wait for memory; where it runs
// out again, OutOfMemoryAt("Out of memory while starting the watchdog").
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
