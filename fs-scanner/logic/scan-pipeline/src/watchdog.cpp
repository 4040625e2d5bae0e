/*
 * Keeps the dead-letter list, the paths the watchdog gave up on, in the configuration file. Each
 * path is stored behind a marker, either as written or, when it can't stand on a line as UTF-8, in
 * an escaped form behind a prefix. At start the file is read and parsed into a DeadLetterManager,
 * which is shared by the hooks and the returned services. listing_of then tells the traversal
 * whether a path is dead-listed. On a meltdown the hooks print the stuck paths, append them in
 * their recorded form and exit; on recovery they print a line and nothing more.
 */
#include "scan_pipeline/watchdog.hpp"


#include <cstdio>
#include <optional>

#include "model_types/atomic_file.hpp"
#include "model_types/console.hpp"
#include "model_types/memory_relief.hpp"
#include "model_types/text.hpp"

namespace scan_pipeline::watchdog {

namespace {

namespace console = model_types::console;
using scanner_core_traits::types::DeadLetterError;
using scanner_core_traits::types::Error;

// A character that must not appear raw in a line of the configuration file, or in a letter of the escaped form.
bool breaks_lines(char32_t c) {
    // Tab is the only control character let through. C0 and C1 controls, DEL, the Unicode line and
    // paragraph separators and the byte order mark all force the escaped form.
    return (c < 0x20 && c != '\t') || c == 0x7F || (c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029 ||
           c == 0xFEFF;
}

// The Unicode replacement character. A path that contains it is always escaped, so a letter with
// it standing raw can be told apart as lossy.
constexpr char32_t kReplacement = 0xFFFD;
constexpr char kHexUpper[] = "0123456789ABCDEF";

// Lower-case hex without leading zeros, built from the low nibble up: 0x2028 gives "2028" and 0x7F
// gives "7f". 0 gives "0" because the loop body runs once before the test.
std::string hex_lower(std::uint32_t v) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    do {
        out.insert(out.begin(), digits[v & 15]);
        v >>= 4;
    } while (v);
    return out;
}

// The path a letter of the escaped form names (what follows the prefix), and whether U+FFFD stands unescaped in
// it, as older letters wrote each invalid sequence; nullopt for a letter that is not well formed.
std::optional<std::string> unescape(std::string_view text, bool& lossy) {
    std::string out;
    out.reserve(text.size());
    // Each step checks the UTF-8 sequence at i before looking for a backslash, so an invalid byte
    // outside an escape rejects the whole letter. Only \x escapes can yield bytes that are not
    // UTF-8.
    for (std::size_t i = 0; i < text.size();) {
        const auto step = model_types::utf8_next(text, i);
        if (!step.valid) return std::nullopt;
        if (text[i] != '\\') {
            lossy |= step.code_point == kReplacement;
            out.append(text.substr(i, step.length));
            i += step.length;
            continue;
        }
        // A lone backslash at the end of the letter is malformed.
        if (i + 1 >= text.size()) return std::nullopt;
        const char kind = text[i + 1];
        i += 2;
        if (kind == '\\') {
            out.push_back('\\');
        } else if (kind == 'n') {
            out.push_back('\n');
        } else if (kind == 'r') {
            out.push_back('\r');
        } else if (kind == 'x') {
            // Exactly two hex digits are needed: "\x80" appends the single byte 0x80.
            if (i + 2 > text.size()) return std::nullopt;
            const int hi = model_types::hex_digit_value(text[i]), lo = model_types::hex_digit_value(text[i + 1]);
            if (hi < 0 || lo < 0) return std::nullopt;
            out.push_back(static_cast<char>(hi * 16 + lo));
            i += 2;
        } else if (kind == 'u' && i < text.size() && text[i] == '{') {
            std::uint32_t cp = 0;
            std::size_t digits = 0;
            // Reads digits up to the closing brace. A seventh digit fails before it is added, so
            // cp stays within 24 bits and can't overflow.
            for (++i; i < text.size() && text[i] != '}'; ++i, ++digits) {
                const int d = model_types::hex_digit_value(text[i]);
                if (d < 0 || digits == 6) return std::nullopt;
                cp = cp * 16 + static_cast<std::uint32_t>(d);
            }
            if (i >= text.size() || digits == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
            ++i;
            model_types::append_utf8(out, cp);
        } else {
            return std::nullopt;
        }
    }
    return out;
}

// `[` the paths in double quotes with escapes, bytes that are not UTF-8 as \xHH, separated by ", " `]`
std::string path_list(const std::vector<std::pair<std::uint64_t, std::string>>& entries) {
    // Only the path of each pair is printed; the numbers are dropped.
    std::string out = "[";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i) out += ", ";
        out += '"';
        model_types::dump_escape_path_into(out, entries[i].second);
        out += '"';
    }
    out += "]";
    return out;
}

std::string duration_words(std::chrono::milliseconds d) {
    // Whole seconds are printed as seconds: 400 ms stays "400 ms", 2000 ms becomes "2 s", and 0
    // becomes "0 s".
    if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
    return std::to_string(d.count()) + " ms";
}

}  // namespace

DeadLetterManager::DeadLetterManager(std::string config_file_path, std::unordered_set<std::string> dead_letters)
    : config_file_path_(std::move(config_file_path)), dead_letters_(std::move(dead_letters)) {
    // Letters that fail to unescape are dropped without notice. Every other letter adds its path
    // to paths_, and a lossy one is also added to texts_, which listing_of compares against lossy
    // conversions.
    for (const std::string& letter : dead_letters_) {
        bool lossy = false;
        std::optional<std::string> path;
        if (letter.starts_with(kEscapedPrefix)) {
            path = unescape(std::string_view(letter).substr(kEscapedPrefix.size()), lossy);
        } else {
            // A letter without the prefix is its path as written. Its lossy flag comes from a
            // search for a fixed byte sequence.
            path = letter;
            lossy = letter.find("\xEF\xBF\xBD") != std::string::npos;
        }
        if (!path) continue;
        if (lossy) texts_.insert(*path);
        paths_.insert(std::move(*path));
    }
}

dal_traits::DeadListing DeadLetterManager::listing_of(std::string_view path) const {
    // An exact match answers Yes for any path, valid UTF-8 or not.
    if (paths_.contains(path)) return dal_traits::DeadListing::Yes;
    // A path that is UTF-8 is its own text, which the test above has answered.
    if (texts_.empty() || model_types::is_valid_utf8(path)) return dal_traits::DeadListing::No;
    // Made in a buffer of the thread's own, which keeps its room.
    thread_local std::string text;
    model_types::utf8_lossy_into(text, path);
    // A lossy match can't show which original bytes were replaced, so it answers the weaker
    // UnlessDirectory rather than Yes.
    return texts_.contains(text) ? dal_traits::DeadListing::UnlessDirectory : dal_traits::DeadListing::No;
}

std::unordered_set<std::string> DeadLetterManager::parse_dead_letters(std::string_view text) {
    std::unordered_set<std::string> out;
    // Each letter runs from just after a marker to the next marker or to the end of the text.
    // Anything before the first marker is ignored, and repeated letters collapse into one set
    // entry.
    std::size_t pos = text.find(kDeadLetterMarker);
    while (pos != std::string_view::npos) {
        const std::size_t start = pos + kDeadLetterMarker.size();
        const std::size_t next = text.find(kDeadLetterMarker, start);
        out.emplace(text.substr(start, next == std::string_view::npos ? std::string_view::npos : next - start));
        pos = next;
    }
    return out;
}

std::string DeadLetterManager::recorded_form(std::string_view path) {
    // A raw path that already starts with the prefix is escaped too; otherwise reading it back
    // would unescape it.
    bool escape = path.starts_with(kEscapedPrefix);
    // The first pass only decides whether to escape, and it stops at the first reason found.
    for (std::size_t i = 0; !escape && i < path.size();) {
        const auto step = model_types::utf8_next(path, i);
        if (!step.valid || breaks_lines(step.code_point) || step.code_point == kReplacement) escape = true;
        i += step.length;
    }
    if (!escape) return std::string(path);
    std::string out(kEscapedPrefix);
    // The second pass writes each code point, or each byte of an invalid sequence. The result
    // reads back through unescape to the same bytes: a newline becomes \n, and a stray byte 0xFF
    // becomes \xFF.
    for (std::size_t i = 0; i < path.size();) {
        const auto step = model_types::utf8_next(path, i);
        const char32_t c = step.code_point;
        if (!step.valid) {
            for (std::size_t k = 0; k < step.length; ++k) {
                const auto byte = static_cast<unsigned char>(path[i + k]);
                out += "\\x";
                out += kHexUpper[byte >> 4];
                out += kHexUpper[byte & 15];
            }
        } else if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (breaks_lines(c) || c == kReplacement) {
            out += "\\u{" + hex_lower(static_cast<std::uint32_t>(c)) + "}";
        } else {
            out.append(path.substr(i, step.length));
        }
        i += step.length;
    }
    return out;
}

// Passes the status straight to console::end_process.
void exit_process(int status) { console::end_process(status); }

std::expected<void, model_types::IoError> append_dead_letters(const std::string& config_file_path,
                                                              const std::vector<std::string>& path_texts,
                                                              std::chrono::milliseconds lock_wait) {
    // Each path is written behind the marker, in the form recorded_form chooses, so
    // parse_dead_letters and the constructor can read it back.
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
    // The stuck paths are printed before anything is written to the file, so the line appears even
    // when the append fails.
    console::write_line("## watchdog kicked in after failing to scan files " + path_list(stuck) + "\n");
    std::vector<std::string> paths;
    paths.reserve(stuck.size());
    // The path strings are moved out, which leaves the entries of stuck empty; the numbers are not
    // recorded.
    for (auto& [id, event] : stuck) paths.push_back(std::move(event));
    if (auto appended = append_dead_letters(manager->config_file_path(), paths); !appended) {
        console::write_line("## Error appending the dead-letter list information to the configuration file after "
                               "a watchdog meltdown: " +
                                   appended.error().to_string() + "\n");
    }
    // Runs with status 17 whether or not the append worked. It comes last so that the letters are
    // written before the exit.
    exit(17);
}

void WatchdogHooks::on_recovered(std::vector<std::pair<std::uint64_t, std::string>> tripped) const {
    // Only a line is printed: calls that finished are never dead-listed.
    console::write_line("## watchdog: scanning " + path_list(tripped) + " took longer than " +
                        duration_words(threshold) + "; it has finished and the scan goes on\n");
}

std::expected<WatchdogServices, Error> start_watchdog_services(const std::string& config_file_path,
                                                               WatchdogTimings timings, ExitAction exit) {
    // Nothing is left behind when memory runs out on the way (the thread starts last), so the whole is done again.
    return model_types::memory_relief::second_try_or(
        "Out of memory while starting the watchdog", [&]() -> std::expected<WatchdogServices, Error> {
            // The outer result carries read errors. An empty inner value is taken as no text,
            // which gives an empty list.
            auto file = model_types::read_file_text(config_file_path);
            if (!file) return std::unexpected(Error{DeadLetterError{"Can't load the dead-letter list:", file.error()}});
            std::string text = *file ? std::move((*file)->text) : std::string{};
            // The whole file must be valid UTF-8; otherwise the list is refused with an
            // InvalidData error.
            if (!model_types::is_valid_utf8(text))
                return std::unexpected(Error{DeadLetterError{
                    "Can't load the dead-letter list:",
                    model_types::IoError::with_message(model_types::IoErrorKind::InvalidData,
                                                       "stream did not contain valid UTF-8")}});
            // The manager is shared by the hooks and the returned services, so it lives as long as
            // either one.
            auto manager = std::make_shared<const DeadLetterManager>(config_file_path,
                                                                     DeadLetterManager::parse_dead_letters(text));
            auto watchdog = ScanWatchdog::start(ScanWatchdog(WatchdogHooks{manager, exit, timings.threshold}, 0,
                                                             timings.threshold, timings.check_interval));
            return WatchdogServices{std::move(watchdog), std::move(manager)};
        });
}

}  // namespace scan_pipeline::watchdog
