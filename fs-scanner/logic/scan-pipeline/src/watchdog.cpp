#include "scan_pipeline/watchdog.hpp"

#include <unistd.h>

#include <cstdio>

#include "model_types/atomic_file.hpp"
#include "model_types/console.hpp"
#include "model_types/text.hpp"

namespace scan_pipeline::watchdog {

namespace {

namespace console = model_types::console;
using scanner_core_traits::types::DeadLetterError;
using scanner_core_traits::types::Error;

// A character that must not appear raw in a line of the configuration file.
bool breaks_lines(char32_t c) {
    return (c < 0x20 && c != '\t') || c == 0x7F || (c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029 ||
           c == 0xFEFF;
}

std::string hex_lower(std::uint32_t v) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    do {
        out.insert(out.begin(), digits[v & 15]);
        v >>= 4;
    } while (v);
    return out;
}

// `[` the paths in double quotes with escapes, separated by ", " `]`
std::string path_list(const std::vector<std::pair<std::uint64_t, std::string>>& entries) {
    std::string out = "[";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i) out += ", ";
        out += model_types::dump_quoted(entries[i].second);
    }
    out += "]";
    return out;
}

std::string duration_words(std::chrono::milliseconds d) {
    if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
    return std::to_string(d.count()) + " ms";
}

}  // namespace

bool DeadLetterManager::is_dead_listed(std::string_view path_text) const {
    if (dead_letters_.empty()) return false;
    // Asked for every entry of the walk: the form is made in a buffer of the thread's own, which keeps its room.
    thread_local std::string form;
    recorded_form_into(path_text, form);
    return dead_letters_.contains(form);
}

std::unordered_set<std::string> DeadLetterManager::parse_dead_letters(std::string_view text) {
    std::unordered_set<std::string> out;
    std::size_t pos = text.find(kDeadLetterMarker);
    while (pos != std::string_view::npos) {
        const std::size_t start = pos + kDeadLetterMarker.size();
        const std::size_t next = text.find(kDeadLetterMarker, start);
        out.emplace(text.substr(start, next == std::string_view::npos ? std::string_view::npos : next - start));
        pos = next;
    }
    return out;
}

void DeadLetterManager::recorded_form_into(std::string_view text, std::string& out) {
    bool escape = text.starts_with(kEscapedPrefix);
    for (std::size_t i = 0; !escape && i < text.size();) {
        const auto step = model_types::utf8_next(text, i);
        if (!step.valid || breaks_lines(step.code_point)) escape = true;
        i += step.length;
    }
    if (!escape) {
        out.assign(text);
        return;
    }
    out.assign(kEscapedPrefix);
    for (std::size_t i = 0; i < text.size();) {
        const auto step = model_types::utf8_next(text, i);
        const char32_t c = step.valid ? step.code_point : 0xFFFD;
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (breaks_lines(c)) {
            out += "\\u{" + hex_lower(static_cast<std::uint32_t>(c)) + "}";
        } else if (!step.valid) {
            out += "\xEF\xBF\xBD";
        } else {
            out.append(text.substr(i, step.length));
        }
        i += step.length;
    }
}

std::string DeadLetterManager::recorded_form(std::string_view text) {
    std::string out;
    recorded_form_into(text, out);
    return out;
}

void exit_process(int status) {
    if (ftrylockfile(stdout) == 0) {
        fflush_unlocked(stdout);
        funlockfile(stdout);
    }
    std::fflush(stderr);
    _exit(status);
}

std::expected<void, model_types::IoError> append_dead_letters(const std::string& config_file_path,
                                                              const std::vector<std::string>& path_texts,
                                                              std::chrono::milliseconds lock_wait) {
    std::string data;
    for (const auto& p : path_texts) {
        data += kDeadLetterMarker;
        data += DeadLetterManager::recorded_form(p);
    }
    // Under the file's write lock the whole new text replaces the old one, so a failure half-way or a rewrite at
    // the same time leaves a complete file; where that can't be done, the lines are appended to the file as it is.
    return model_types::append_file(config_file_path, data, lock_wait);
}

void WatchdogHooks::on_meltdown(std::vector<std::pair<std::uint64_t, std::string>> stuck) const {
    console::write_line("## watchdog kicked in after failing to scan files " + path_list(stuck) + "\n");
    std::vector<std::string> paths;
    paths.reserve(stuck.size());
    for (auto& [id, event] : stuck) paths.push_back(std::move(event));
    if (auto appended = append_dead_letters(manager->config_file_path(), paths); !appended) {
        console::write_line("## Error appending the dead-letter list information to the configuration file after "
                               "a watchdog meltdown: " +
                                   appended.error().to_string() + "\n");
    }
    exit(17);
}

void WatchdogHooks::on_recovered(std::vector<std::pair<std::uint64_t, std::string>> tripped) const {
    console::write_line("## watchdog: scanning " + path_list(tripped) + " took longer than " +
                        duration_words(threshold) + "; it has finished and the scan goes on\n");
}

std::expected<WatchdogServices, Error> start_watchdog_services(const std::string& config_file_path,
                                                               WatchdogTimings timings, ExitAction exit) {
    auto file = model_types::read_file_text(config_file_path);
    if (!file) return std::unexpected(Error{DeadLetterError{"Can't load the dead-letter list:", file.error()}});
    std::string text = *file ? std::move((*file)->text) : std::string{};
    if (!model_types::is_valid_utf8(text))
        return std::unexpected(Error{DeadLetterError{
            "Can't load the dead-letter list:",
            model_types::IoError::with_message(model_types::IoErrorKind::InvalidData,
                                               "stream did not contain valid UTF-8")}});
    auto manager = std::make_shared<const DeadLetterManager>(config_file_path, DeadLetterManager::parse_dead_letters(text));
    auto watchdog = ScanWatchdog::start(
        ScanWatchdog(WatchdogHooks{manager, std::move(exit), timings.threshold}, 0, timings.threshold, timings.check_interval));
    return WatchdogServices{std::move(watchdog), std::move(manager)};
}

}  // namespace scan_pipeline::watchdog
