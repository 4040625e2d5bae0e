/*
 * Builds a readable operating-system string. os_info reads the first os-release file that opens
 * and parses its shell-style assignments into type name, version and optional edition. Without
 * such a file it falls back to uname. get_os_string joins type name and version, except for type
 * Windows, where get_windows_name turns the dotted version and the edition into a release name.
 */
#include "scanner_core_common_impls/host_info/os_string.hpp"

#include <sys/utsname.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <utility>
#include <vector>

namespace scanner_core_common_impls::os_string {
namespace {

constexpr std::size_t kMaxOsReleaseBytes = 64 * 1024;

// Reads in 4096-byte chunks until end of file or the cap. A file that opens but is empty yields an
// empty string, not nullopt, so os_info uses it and ends with Linux and Unknown.
std::optional<std::string> read_small_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text;
    std::array<char, 4096> buf{};
    while (text.size() < kMaxOsReleaseBytes) {
        in.read(buf.data(), buf.size());
        // gcount is 0 once the stream hits end of file, which ends the loop.
        if (in.gcount() <= 0) break;
        text.append(buf.data(), static_cast<std::size_t>(in.gcount()));
    }
    if (text.size() > kMaxOsReleaseBytes) text.resize(kMaxOsReleaseBytes);
    return text;
}

// Carriage returns are trimmed too, so files with CRLF line ends parse like LF ones.
std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// One value of an os-release assignment: unquoted, or in single or double quotes with
// the shell escapes \" \\ \$ \` inside double quotes.
std::string unquote(std::string_view v) {
    v = trim_blanks(v);
    std::string out;
    // Single quotes are taken literally, so 'a\b' gives a\b.
    if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'') {
        return std::string(v.substr(1, v.size() - 2));
    }
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
        v = v.substr(1, v.size() - 2);
        for (std::size_t i = 0; i < v.size(); ++i) {
            char c = v[i];
            // Any other escape keeps its backslash: "a\nb" gives a\nb, and a trailing lone
            // backslash stays.
            if (c == '\\' && i + 1 < v.size()) {
                char n = v[i + 1];
                if (n == '"' || n == '\\' || n == '$' || n == '`') {
                    out.push_back(n);
                    ++i;
                    continue;
                }
            }
            out.push_back(c);
        }
        return out;
    }
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (v[i] == '\\' && i + 1 < v.size()) {
            out.push_back(v[++i]);
        } else {
            out.push_back(v[i]);
        }
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> parse_assignments(std::string_view text) {
    std::vector<std::pair<std::string, std::string>> out;
    while (!text.empty()) {
        auto eol = text.find('\n');
        std::string_view line = text.substr(0, eol);
        // A last line without a newline is still parsed.
        text = eol == std::string_view::npos ? std::string_view{} : text.substr(eol + 1);
        line = trim_blanks(line);
        if (line.empty() || line.front() == '#') continue;
        auto eq = line.find('=');
        // Lines without "=" or starting with "=" are skipped, e.g. `  ID = "ubuntu" ` gives the
        // pair ID and ubuntu.
        if (eq == std::string_view::npos || eq == 0) continue;
        out.emplace_back(std::string(trim_blanks(line.substr(0, eq))), unquote(line.substr(eq + 1)));
    }
    return out;
}

std::optional<std::string> lookup(const std::vector<std::pair<std::string, std::string>>& kv, std::string_view key) {
    std::optional<std::string> found;
    for (const auto& [k, v] : kv) {
        if (k == key) found = v;  // the last assignment wins, as in a shell
    }
    return found;
}

// Rust-style u32 parse: optional '+', then decimal digits only, no overflow.
std::optional<std::uint32_t> parse_u32(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    std::uint32_t value = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc{} || ptr != s.data() + s.size()) return std::nullopt;
    return value;
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Thresholds run from the newest build down, so the first test that holds wins. For example, 19045
// is above 19044 and gives Windows 10 22H2, and 22000 gives Windows 11 21H2. Builds 19041 to 19044
// match exactly, and anything below 10240 is unknown.
const char* windows_10_client_name(std::uint32_t build) {
    if (build > 26099) return "Windows 11 24H2";
    if (build > 22630) return "Windows 11 23H2";
    if (build > 22620) return "Windows 11 22H2";
    if (build > 21999) return "Windows 11 21H2";
    if (build > 19044) return "Windows 10 22H2";
    if (build == 19044) return "Windows 10 21H2";
    if (build == 19043) return "Windows 10 21H1";
    if (build == 19042) return "Windows 10 20H2";
    if (build == 19041) return "Windows 10 2004";
    if (build > 18362) return "Windows 10 1909";
    if (build == 18362) return "Windows 10 1903";
    if (build > 17762) return "Windows 10 1809";
    if (build > 17133) return "Windows 10 1803";
    if (build > 16298) return "Windows 10 1709";
    if (build > 15062) return "Windows 10 1703";
    if (build > 14392) return "Windows 10 1607";
    if (build > 10585) return "Windows 10 1511";
    if (build >= 10240) return "Windows 10 1507";
    return "Windows <unknown>";
}

// For example, 20348 gives Windows Server 2022 and 17763 gives Windows Server 2019.
const char* windows_10_server_name(std::uint32_t build) {
    if (build > 26099) return "Windows Server 2025";
    if (build > 20347) return "Windows Server 2022";
    if (build >= 17763) return "Windows Server 2019";
    if (build >= 14393) return "Windows Server 2016";
    return "Windows <unknown>";
}

}  // namespace

// Matching is exact and case-sensitive; an unlisted ID returns an empty string, which callers read
// as no display name.
std::string distribution_display_name(std::string_view id) {
    static constexpr std::pair<std::string_view, std::string_view> kNames[] = {
        {"almalinux", "AlmaLinux"},
        {"alpine", "Alpine Linux"},
        {"amzn", "Amazon Linux"},
        {"arch", "Arch Linux"},
        {"centos", "CentOS"},
        {"debian", "Debian"},
        {"fedora", "Fedora"},
        {"gentoo", "Gentoo Linux"},
        {"kali", "Kali Linux"},
        {"linuxmint", "Linux Mint"},
        {"manjaro", "Manjaro"},
        {"mariner", "Mariner"},
        {"nixos", "NixOS"},
        {"ol", "Oracle Linux"},
        {"opensuse", "openSUSE"},
        {"opensuse-leap", "openSUSE"},
        {"opensuse-tumbleweed", "openSUSE"},
        {"pop", "Pop!_OS"},
        {"raspbian", "Raspbian"},
        {"rhel", "Red Hat Enterprise Linux"},
        {"rocky", "Rocky Linux"},
        {"sles", "SUSE Linux Enterprise Server"},
        {"ubuntu", "Ubuntu"},
        {"void", "Void Linux"},
    };
    for (const auto& [key, name] : kNames) {
        if (key == id) return std::string(name);
    }
    return {};
}

OsInfo os_info_from_os_release(std::string_view text) {
    auto kv = parse_assignments(text);
    OsInfo info;
    auto id = lookup(kv, "ID");
    // ID wins when listed. Otherwise NAME is used, e.g. ID=foo with NAME="Foo OS" gives Foo OS,
    // and with neither the type is Linux.
    if (id) info.type_name = distribution_display_name(*id);
    if (info.type_name.empty()) {
        auto name = lookup(kv, "NAME");
        info.type_name = (name && !name->empty()) ? *name : "Linux";
    }
    auto version = lookup(kv, "VERSION_ID");
    info.version = (version && !version->empty()) ? *version : "Unknown";
    auto variant = lookup(kv, "VARIANT");
    // An empty VARIANT leaves the edition absent rather than empty.
    if (variant && !variant->empty()) info.edition = *variant;
    return info;
}

OsInfo os_info() {
    // The first file that opens wins; a missing or unreadable one moves on to the next.
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        if (auto text = read_small_file(path)) return os_info_from_os_release(*text);
    }
    struct utsname uts {};
    if (uname(&uts) == 0) {
        std::string sysname = uts.sysname;
        // For Linux the uname release is dropped and the version stays Unknown; other systems keep
        // their release.
        if (sysname == "Linux" || sysname.empty()) return OsInfo{"Linux", "Unknown", std::nullopt};
        return OsInfo{sysname, uts.release[0] != '\0' ? std::string(uts.release) : "Unknown", std::nullopt};
    }
    return OsInfo{"Unknown", "Unknown", std::nullopt};
}

std::string get_windows_name(const OsInfo& info) {
    if (info.type_name != "Windows") return "Not Windows";

    // Splits the version on dots and spaces and keeps only pure numbers. For example, "10.0.22631
    // Build" gives 10, 0, 22631, so major 10, minor 0, build 22631, which maps to Windows 11 23H2.
    std::vector<std::uint32_t> numbers;
    std::string_view rest = info.version;
    while (true) {
        auto cut = rest.find_first_of(". ");
        std::string_view piece = rest.substr(0, cut);
        if (auto n = parse_u32(piece)) numbers.push_back(*n);
        if (cut == std::string_view::npos) break;
        rest.remove_prefix(cut + 1);
    }
    std::uint32_t major = 0, minor = 0, build = 0;
    // With fewer than two numbers, major and minor stay 0 and the result is Windows <unknown>.
    if (numbers.size() >= 2) {
        major = numbers[0];
        minor = numbers[1];
        build = numbers.size() >= 3 ? numbers[2] : 0;
    }
    // Server is detected case-insensitively anywhere in the edition, e.g. "Windows Server
    // Datacenter".
    bool server = info.edition && ascii_lower(*info.edition).find("server") != std::string::npos;

    if (major == 5 && minor == 0) return "Windows 2000";
    if (major == 5 && minor == 1) return "Windows XP";
    if (major == 5 && minor == 2) return "Windows Server 2003 / Windows XP x64";
    if (major == 6 && minor == 0) return server ? "Windows Server 2008" : "Windows Vista";
    if (major == 6 && minor == 1) return server ? "Windows Server 2008 R2" : "Windows 7";
    if (major == 6 && minor == 2) return server ? "Windows Server 2012" : "Windows 8";
    if (major == 6 && minor == 3) return server ? "Windows Server 2012 R2" : "Windows 8.1";
    if (major == 10 && minor == 0) return server ? windows_10_server_name(build) : windows_10_client_name(build);
    return "Windows <unknown>";
}

std::string get_os_string(const OsInfo& info) {
    if (info.type_name == "Windows") return get_windows_name(info);
    // For example, Ubuntu with version 22.04 gives "Ubuntu 22.04".
    return info.type_name + " " + info.version;
}

std::string get_os_string() { return get_os_string(os_info()); }

}  // namespace scanner_core_common_impls::os_string
