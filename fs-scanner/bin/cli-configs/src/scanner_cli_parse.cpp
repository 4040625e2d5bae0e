// The command-line parser of the scanner: one table describes every option (names, value name, help texts,
// accepted values and how a value lands in ScannerCli); the help, version and usage-error texts are rendered
// from it.
#include <cli_configs/scanner_cli.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <span>
#include <string_view>

#include <model_types/console.hpp>
#include <model_types/text.hpp>

namespace cli_configs {
namespace {

// The fallback program name when the first argument gives none, and the name printed by --version.
constexpr std::string_view kCommandName = "cli-configs";
constexpr std::string_view kVersion = "0.1.0";
constexpr std::string_view kAbout = "Shared CLI options for all the Filesystem Scanner Command-line Applications";
constexpr std::string_view kAfterHelp =
    "Every option given on the command line replaces the value loaded from the configuration file, "
    "--network-scan-enabled and --filesystem-scan-enabled included; a list option replaces the whole list.";

// Flag takes no value and is refused a second time; Single takes one value and is also refused a
// second time; Multi takes a value on each use and keeps every one; Help and Version end the parse
// with text on stdout.
enum class Kind { Flag, Single, Multi, Help, Version };

struct PossibleValue {
    std::string_view name;
    std::string_view help;
};

// Stores an accepted value into the parsed command line, or answers why the value is rejected: either a
// reason appended to the "invalid value" line (numbers) or an empty text when the possible values are listed.
using Apply = std::optional<std::string> (*)(ScannerCli&, std::string_view);

// A zero short_name means the option has no short form: find_short skips it and the help prints
// six spaces in its place. value_name is shown in angle brackets only for Single and Multi.
struct OptionSpec {
    std::string_view long_name;
    char short_name;
    std::string_view value_name;
    Kind kind;
    std::string_view short_help;
    std::string_view long_help;  // empty: same as the short help
    // Empty for any free-text value; when non-empty, these names are listed in the help and after
    // a rejected value.
    std::span<const PossibleValue> possible_values;
    Apply apply;
};

// The helps are empty, so the help shows the bracketed one-line list rather than the described
// table.
constexpr std::array<PossibleValue, 2> kBoolValues{{{"true", ""}, {"false", ""}}};

// The names are the only accepted spellings of --dal-impl, and their order must match kImpls in
// that option's apply, which picks the enum value by the same index.
constexpr std::array<PossibleValue, 4> kDalImplValues{{
    {"syncStatelessFilesystemTraversal",
     "EXPERIMENTAL: always re-scans all the filesystem using the synchronous directory-walking APIs -- 2.5x faster "
     "than [AsyncStatelessFilesystemTraversal] for directory traversal taken in isolation from the rest of the logic, "
     "but it needs at least 2 worker threads in the async runtime, otherwise there is no effective concurrency and it "
     "may get up to 10x slower"},
    {"asyncStatelessFilesystemTraversal",
     "The recommended \"stateless\" implementation -- always re-scans all the filesystem using the asynchronous APIs"},
    {"statefulFilesystemTraversal",
     "Keeps a \"state\" datastore and only re-scans new or changed files. Trades off opening scanned files everytime "
     "for having a local datastore to consult if re-reading them is really necessary.\\ This might reduce the traffic "
     "when scanning huge network shares"},
    {"longRunnerFsNotify",
     "Only useful for long-runners -- do a `StatelessFilesystemTraversal` then uses the OS FS Notify APIs to detect "
     "changed files.\\ This is the preferred implementation if the process is a long-runner: when it is able to "
     "perform several scans between restarts"},
}};

// Reads a pacing limit the way an unsigned, non-zero 32-bit number is read: decimal digits after at most one
// plus sign, leading zeros allowed.
std::optional<std::string> parse_rate(std::string_view text, std::optional<std::uint32_t>& out) {
    // Errors come in a fixed order: empty text, then any non-digit, then too large, then zero;
    // "12x99999999999" reports the bad digit even though it is also too large.
    std::string_view digits = text;
    if (text.empty()) {
        return "cannot parse integer from empty string";
    }
    // Only one leading plus is dropped: "+" alone and "++5" are invalid digits, and "-5" fails on
    // the minus as an invalid digit.
    if (digits.front() == '+') {
        digits.remove_prefix(1);
        if (digits.empty()) {
            return "invalid digit found in string";
        }
    }
    // The 64-bit sum stops growing once it passes the 32-bit maximum, so a long digit run cannot
    // overflow it, yet the loop keeps checking the remaining characters: "4294967295" is accepted,
    // "4294967296" is too large.
    std::uint64_t value = 0;
    bool too_large = false;
    for (const char c : digits) {
        if (c < '0' || c > '9') {
            return "invalid digit found in string";
        }
        if (!too_large) {
            value = value * 10 + static_cast<std::uint64_t>(c - '0');
            if (value > std::numeric_limits<std::uint32_t>::max()) {
                too_large = true;
            }
        }
    }
    if (too_large) {
        return "number too large to fit in target type";
    }
    // Leading zeros are allowed, so "000" reaches here and is refused, while "007" stores 7.
    if (value == 0) {
        return "number would be zero for non-zero type";
    }
    out = static_cast<std::uint32_t>(value);
    return std::nullopt;
}

// Only the exact lowercase words match; "True" or "1" returns an empty reason so the caller lists
// [possible values: true, false].
std::optional<std::string> parse_switch(std::string_view text, std::optional<bool>& out) {
    if (text == "true") {
        out = true;
    } else if (text == "false") {
        out = false;
    } else {
        return std::string{};
    }
    return std::nullopt;
}

// The order of this table is the order of the help and the index used by the parser's seen
// counters. The help and version entries have no apply because the parser returns before reaching
// apply for those kinds.
const std::array<OptionSpec, 12> kOptions{{
    {"config-file", 'c', "CONFIG_FILE", Kind::Single,
     "Specifies the configuration file to be used when scanning. If none is specified, use the default file, located "
     "at the same path as the executable, having the same name + the '.config.ron' extension",
     "Specifies the configuration file to be used when scanning. If none is specified, use the default file, located "
     "at the same path as the executable, having the same name + the '.config.ron' extension.\n\nSupported formats & "
     "extensions are: '.ron': use the RON file format; '.yaml' & '.yml': use the YML file format.\n\nIf the specified "
     "file doesn't exist, one will be created with the default values.",
     {},
     [](ScannerCli& cli, std::string_view v) -> std::optional<std::string> {
         // Stored as given; the path is not checked here.
         cli.config_file = std::string{v};
         return std::nullopt;
     }},
    {"write-effective-config", 0, "", Kind::Flag,
     "USE WITH CAUTION: If specified, cause the configuration file to be re-written with the effective configuration "
     "after merging the existing config file and the given command line options",
     "USE WITH CAUTION: If specified, cause the configuration file to be re-written with the effective configuration "
     "after merging the existing config file and the given command line options.\n\n--> Any comments or data "
     "overridden by the command line arguments will be lost.\n\nAs a backup, the old config file will be renamed by "
     "adding a '~' (tilde) at the end of its name.",
     {},
     [](ScannerCli& cli, std::string_view) -> std::optional<std::string> {
         // Flag applies receive an empty value, which they ignore.
         cli.write_effective_config = true;
         return std::nullopt;
     }},
    {"show-effective-config", 0, "", Kind::Flag,
     "Makes the program dump (to stderr) the \"effective configuration\" being used -- the result from loading the "
     "configuration file, then applying the command line options",
     "", {},
     [](ScannerCli& cli, std::string_view) -> std::optional<std::string> {
         cli.show_effective_config = true;
         return std::nullopt;
     }},
    {"maximum-traversed-files-per-second", 0, "MAXIMUM_TRAVERSED_FILES_PER_SECOND", Kind::Single,
     "Restricts the maximum rate at which the filesystem is traversed, so to reduce the IO required for scanning.\\ "
     "Set it to 100 to keep the process at sub-1% CPU usage",
     "", {},
     [](ScannerCli& cli, std::string_view v) {
         // A rejected rate leaves the field untouched and the reason is appended after "invalid
         // value '...' for '...':".
         return parse_rate(v, cli.logic.throttling_options.maximum_traversed_files_per_second);
     }},
    {"maximum-inspected-files-per-second", 0, "MAXIMUM_INSPECTED_FILES_PER_SECOND", Kind::Single,
     "Restricts the maximum rate at which files (that appear to be of interest) are opened and analyzed, which may "
     "help to reduce both the RAM and CPU required by the scanning process. \\ Set it to 5 to keep the process at "
     "sub-1% CPU usage and RAM below 10MiB usage",
     "", {},
     [](ScannerCli& cli, std::string_view v) {
         return parse_rate(v, cli.logic.throttling_options.maximum_inspected_files_per_second);
     }},
    {"network-scan-enabled", 0, "NETWORK_SCAN_ENABLED", Kind::Single, "", "", kBoolValues,
     [](ScannerCli& cli, std::string_view v) { return parse_switch(v, cli.logic.enabled_scans.network_scan_enabled); }},
    {"filesystem-scan-enabled", 0, "FILESYSTEM_SCAN_ENABLED", Kind::Single, "", "", kBoolValues,
     [](ScannerCli& cli, std::string_view v) {
         // Each switch is an optional, so an option not given stays empty and the loaded value is
         // kept by the merge.
         return parse_switch(v, cli.logic.enabled_scans.filesystem_scan_enabled);
     }},
    {"dal-impl", 0, "DAL_IMPL", Kind::Single, "", "", kDalImplValues,
     [](ScannerCli& cli, std::string_view v) -> std::optional<std::string> {
         // Parallel to kDalImplValues: "statefulFilesystemTraversal" is found at index 2 and
         // stores StatefulFilesystemTraversal.
         static constexpr std::array<config::DalImpl, 4> kImpls{
             config::DalImpl::SyncStatelessFilesystemTraversal, config::DalImpl::AsyncStatelessFilesystemTraversal,
             config::DalImpl::StatefulFilesystemTraversal, config::DalImpl::LongRunnerFsNotify};
         for (std::size_t i = 0; i < kDalImplValues.size(); ++i) {
             if (v == kDalImplValues[i].name) {
                 cli.dal.dal_impl = kImpls[i];
                 return std::nullopt;
             }
         }
         // An empty reason makes the caller print the possible values rather than a reason.
         return std::string{};
     }},
    {"included-root-paths", 0, "INCLUDED_ROOT_PATHS", Kind::Multi,
     "One or more paths to scan for cryptographic material", "", {},
     [](ScannerCli& cli, std::string_view v) -> std::optional<std::string> {
         // Each use appends one path; repeated uses collect all of them, and the whole list then
         // replaces the loaded one.
         cli.dal.common_options.included_root_paths.emplace_back(v);
         return std::nullopt;
     }},
    {"excluded-path-regexes", 0, "EXCLUDED_PATH_REGEXES", Kind::Multi,
     "One or more regular expressions that, if matched, will exclude the path from the scan", "", {},
     [](ScannerCli& cli, std::string_view v) -> std::optional<std::string> {
         cli.dal.common_options.excluded_path_regexes.emplace_back(v);
         return std::nullopt;
     }},
    {"help", 'h', "", Kind::Help, "Print help (see more with '--help')", "Print help (see a summary with '-h')", {},
     nullptr},
    {"version", 'V', "", Kind::Version, "Print version", "", {}, nullptr},
}};

// Takes the last component of the first argument: "/usr/bin/scan/" strips the trailing slash and
// gives "scan"; "/" keeps its single slash, leaving an empty component, and falls back to
// kCommandName.
std::string program_name(const std::vector<std::string>& args) {
    if (args.empty()) {
        return std::string{kCommandName};
    }
    std::string_view path = args.front();
    while (path.size() > 1 && path.back() == '/') {
        path.remove_suffix(1);
    }
    const auto slash = path.rfind('/');
    std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (base.empty()) {
        return std::string{kCommandName};
    }
    return model_types::utf8_lossy(base);
}

// Used at the foot of every usage error and in the help text.
std::string usage_line(const std::string& prog) { return "Usage: " + prog + " [OPTIONS]"; }

// The option as it is named in messages: "--config-file <CONFIG_FILE>" or "--write-effective-config".
std::string display_name(const OptionSpec& o) {
    std::string s = "--" + std::string{o.long_name};
    if (o.kind == Kind::Single || o.kind == Kind::Multi) {
        s += " <" + std::string{o.value_name} + ">";
    }
    return s;
}

// The indent is ten spaces; "a\n\nb" becomes an indented "a", an empty line, then an indented "b",
// and every piece ends with a newline.
void append_indented(std::string& out, std::string_view text) {
    // Each line of the text on its own line, indented like every help text; empty lines stay empty.
    std::size_t start = 0;
    while (true) {
        const auto end = text.find('\n', start);
        const std::string_view line = text.substr(start, end == std::string_view::npos ? text.npos : end - start);
        if (!line.empty()) {
            out += "          ";
            out += line;
        }
        out += '\n';
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
    }
}

// For kBoolValues this gives "[possible values: true, false]".
std::string possible_values_line(const OptionSpec& o) {
    std::string s = "[possible values: ";
    for (std::size_t i = 0; i < o.possible_values.size(); ++i) {
        if (i != 0) {
            s += ", ";
        }
        s += o.possible_values[i].name;
    }
    return s + "]";
}

// The short form (from -h) uses short helps and single lines; the long form (from --help) prefers
// long helps, shows described values as a table and puts a blank line after each option.
std::string render_help(const std::string& prog, bool long_form) {
    std::string out;
    out += kAbout;
    out += "\n\n" + usage_line(prog) + "\n\nOptions:\n";
    for (const OptionSpec& o : kOptions) {
        // "  -c, " and six spaces are the same width, so long names line up whether or not a short
        // form exists.
        out += o.short_name != 0 ? std::string{"  -"} + o.short_name + ", " : std::string{"      "};
        out += "--";
        out += o.long_name;
        if (o.kind == Kind::Single || o.kind == Kind::Multi) {
            out += " <" + std::string{o.value_name} + ">";
        }
        out += '\n';
        // An option with no long help shows its short help in the long form too; one with neither
        // shows only its values.
        const std::string_view help = long_form && !o.long_help.empty() ? o.long_help : o.short_help;
        if (!help.empty()) {
            append_indented(out, help);
        }
        const bool values_have_help = std::any_of(o.possible_values.begin(), o.possible_values.end(),
                                                  [](const PossibleValue& v) { return !v.help.empty(); });
        if (!o.possible_values.empty()) {
            if (!help.empty()) {
                // In the short form the values line follows the help directly; in the long form a
                // blank line separates them.
                out += long_form ? "\n" : "";
            }
            if (long_form && values_have_help) {
                // Pads names so the helps start in one column: the longest dal-impl name has 33
                // characters and gets one space after its colon, while "longRunnerFsNotify" (18)
                // gets 33 - 18 + 1 = 16.
                std::size_t width = 0;
                for (const auto& v : o.possible_values) {
                    width = std::max(width, v.name.size());
                }
                out += "          Possible values:\n";
                for (const auto& v : o.possible_values) {
                    out += "          - " + std::string{v.name} + ":" + std::string(width - v.name.size() + 1, ' ');
                    out += v.help;
                    out += '\n';
                }
            } else {
                out += "          " + possible_values_line(o) + "\n";
            }
        }
        if (long_form) {
            out += '\n';
        }
    }
    // The long form already ends each option with a blank line; the short form needs one before
    // the closing text.
    if (!long_form) {
        out += '\n';
    }
    out += kAfterHelp;
    out += '\n';
    return out;
}

// Similarity of two texts by the Jaro measure (1 for equal texts, 0 for nothing in common).
double jaro(std::string_view a, std::string_view b) {
    if (a.empty() && b.empty()) {
        return 1.0;
    }
    if (a.empty() || b.empty()) {
        return 0.0;
    }
    // Characters match only within this distance of the same index: for lengths 10 and 11 the
    // range is 5 - 1 = 4, and for lengths up to 3 it is 0, so "ab" against "ba" finds no match and
    // scores 0.
    const std::size_t range = std::max<std::size_t>(std::max(a.size(), b.size()) / 2, 1) - 1;
    std::vector<bool> a_matched(a.size(), false);
    std::vector<bool> b_matched(b.size(), false);
    std::size_t matches = 0;
    // Each character of a takes the first unmatched equal character of b inside its window, so no
    // character of b is matched twice.
    for (std::size_t i = 0; i < a.size(); ++i) {
        const std::size_t lo = i > range ? i - range : 0;
        const std::size_t hi = std::min(b.size(), i + range + 1);
        for (std::size_t j = lo; j < hi; ++j) {
            if (!b_matched[j] && a[i] == b[j]) {
                a_matched[i] = b_matched[j] = true;
                ++matches;
                break;
            }
        }
    }
    if (matches == 0) {
        return 0.0;
    }
    // Walks the matched characters of both texts in order and counts the pairs that differ; the
    // formula halves that count.
    std::size_t transpositions = 0;
    std::size_t k = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!a_matched[i]) {
            continue;
        }
        while (!b_matched[k]) {
            ++k;
        }
        if (a[i] != b[k]) {
            ++transpositions;
        }
        ++k;
    }
    const double m = static_cast<double>(matches);
    // Example "help" against "hlep": all 4 characters match, the matched orders h,e,l,p and
    // h,l,e,p differ twice, giving (1 + 1 + (4 - 1) / 4) / 3, about 0.92.
    return (m / static_cast<double>(a.size()) + m / static_cast<double>(b.size()) +
            (m - static_cast<double>(transpositions) / 2.0) / m) /
           3.0;
}

// Parses the arguments after the program name in one pass, filling a ScannerCli, and returns
// either it or the first help, version or usage-error text.
class Parser {
public:
    explicit Parser(const std::vector<std::string>& args) : args_(args), prog_(program_name(args)) {}

    CliParseOutcome run() {
        ScannerCli cli;
        // Uses per option, indexed like kOptions; used to refuse a second Single or Flag.
        std::array<int, kOptions.size()> seen{};
        // The scanner takes no positional arguments, so after "--" every further argument, a
        // second "--" included, is refused.
        bool only_positionals = false;
        for (std::size_t i = 1; i < args_.size(); ++i) {
            const std::string& arg = args_[i];
            // Checked before anything else, so invalid text never reaches the option lookup or an
            // apply.
            if (!model_types::is_valid_utf8(arg)) {
                return usage_error("invalid UTF-8 was detected in one or more arguments: '" +
                                   model_types::utf8_lossy(arg) + "'");
            }
            // A lone "-" and any word not starting with a dash are refused as unexpected.
            if (only_positionals || arg.size() < 2 || arg[0] != '-') {
                return usage_error("unexpected argument '" + arg + "' found");
            }
            if (arg == "--") {
                only_positionals = true;
                continue;
            }
            std::size_t index = 0;
            std::optional<std::string> attached;  // a value joined to the option
            // "--dal-impl=longRunnerFsNotify" splits at the first '=' into the name and an
            // attached value; "--help=" attaches an empty value, which a flag then refuses.
            if (arg[1] == '-') {
                const std::string_view body = std::string_view{arg}.substr(2);
                const auto eq = body.find('=');
                const std::string_view name = body.substr(0, eq);
                if (eq != std::string_view::npos) {
                    attached = std::string{body.substr(eq + 1)};
                }
                const auto found = find_long(name);
                if (!found) {
                    return unknown_long(arg, name);
                }
                index = *found;
            } else {
                // Only the second character names a short option; "-cfile.yaml" and "-c=file.yaml"
                // both attach "file.yaml" to -c.
                const auto found = find_short(arg[1]);
                if (!found) {
                    return usage_error("unexpected argument '" + arg.substr(0, 2) + "' found");
                }
                index = *found;
                if (arg.size() > 2) {
                    const OptionSpec& o = kOptions[index];
                    if (o.kind == Kind::Single || o.kind == Kind::Multi) {
                        std::string_view rest = std::string_view{arg}.substr(2);
                        if (rest.front() == '=') {
                            rest.remove_prefix(1);
                        }
                        attached = std::string{rest};
                    } else if (arg[2] == '=') {
                        // "-h=x" attaches "x", which the flag check then refuses.
                        attached = arg.substr(3);
                    }
                    // Otherwise help and version end the parse whatever follows them in the cluster.
                }
            }

            const OptionSpec& o = kOptions[index];
            switch (o.kind) {
                case Kind::Help:
                case Kind::Version:
                case Kind::Flag:
                    if (attached) {
                        return usage_error("unexpected value '" + *attached + "' for '" + display_name(o) +
                                           "' found; no more were expected");
                    }
                    if (o.kind == Kind::Help) {
                        // Only the exact argument "--help" asks for the long form; "-h", and "-h"
                        // joined to anything else, give the short form.
                        return CliExit{0, true, render_help(prog_, arg == "--help")};
                    }
                    if (o.kind == Kind::Version) {
                        return CliExit{0, true, std::string{kCommandName} + " " + std::string{kVersion} + "\n"};
                    }
                    break;
                case Kind::Single:
                case Kind::Multi:
                    if (!attached) {
                        // A following argument that looks like an option is not taken as the
                        // value, so "--excluded-path-regexes -tmp" fails here; the joined form
                        // "--excluded-path-regexes=-tmp" is accepted, and a lone "-" is taken as a
                        // value.
                        if (i + 1 >= args_.size() || takes_for_option(args_[i + 1])) {
                            return usage_error("a value is required for '" + display_name(o) +
                                               "' but none was supplied");
                        }
                        // The value argument is consumed here, so the check at the top of the loop
                        // never sees it and it must be checked again.
                        ++i;
                        if (!model_types::is_valid_utf8(args_[i])) {
                            return usage_error("invalid UTF-8 was detected in one or more arguments: '" +
                                               model_types::utf8_lossy(args_[i]) + "'");
                        }
                        attached = args_[i];
                    }
                    break;
            }
            // Multi options may repeat; Help and Version never reach this point.
            if (o.kind == Kind::Single || o.kind == Kind::Flag) {
                if (seen[index] > 0) {
                    return usage_error("the argument '" + display_name(o) + "' cannot be used multiple times");
                }
            }
            ++seen[index];
            // The option is counted before apply, but a rejection returns at once, so the count is
            // not used again.
            if (const auto rejected = o.apply(cli, attached.value_or(""))) {
                std::string message = "invalid value '" + attached.value_or("") + "' for '" + display_name(o) + "'";
                if (rejected->empty()) {
                    message += "\n  " + possible_values_line(o);
                } else {
                    message += ": " + *rejected;
                }
                // Example: "--network-scan-enabled yes" yields "invalid value 'yes' for
                // '--network-scan-enabled <NETWORK_SCAN_ENABLED>'" followed by the possible values
                // line.
                return usage_error(message);
            }
        }
        return cli;
    }

private:
    // Two or more characters starting with a dash; the same test that makes the loop read an
    // argument as an option.
    static bool takes_for_option(const std::string& next) { return next.size() >= 2 && next[0] == '-'; }

    // Exact, case-sensitive match; an empty name from "--=x" is never found.
    static std::optional<std::size_t> find_long(std::string_view name) {
        for (std::size_t i = 0; i < kOptions.size(); ++i) {
            if (kOptions[i].long_name == name) {
                return i;
            }
        }
        return std::nullopt;
    }

    static std::optional<std::size_t> find_short(char c) {
        for (std::size_t i = 0; i < kOptions.size(); ++i) {
            if (kOptions[i].short_name != 0 && kOptions[i].short_name == c) {
                return i;
            }
        }
        return std::nullopt;
    }

    // Suggests the option whose long name has the highest Jaro score above 0.7, the first of any
    // tie; the message quotes the whole argument, "=value" included, while only the name is
    // compared.
    CliExit unknown_long(const std::string& arg, std::string_view name) const {
        std::string message = "unexpected argument '" + arg + "' found";
        double best = 0.7;
        const OptionSpec* similar = nullptr;
        for (const OptionSpec& o : kOptions) {
            const double score = jaro(name, o.long_name);
            if (score > best) {
                best = score;
                similar = &o;
            }
        }
        if (similar != nullptr) {
            message += "\n\n  tip: a similar argument exists: '--" + std::string{similar->long_name} + "'";
        }
        return usage_error(message);
    }

    // Exit status 2 with the text not marked for stdout, against status 0 on stdout for help and
    // version.
    CliExit usage_error(const std::string& message) const {
        return CliExit{2, false,
                       "error: " + message + "\n\nFor more information, try '--help'.\n\n" + usage_line(prog_) + "\n"};
    }

    // A reference: the caller's vector must outlive the Parser, which holds when it is a temporary
    // in try_parse_scanner_cli.
    const std::vector<std::string>& args_;
    std::string prog_;
};

}  // namespace

// Copies up to argc arguments and stops early at the first null entry; a null argv gives an empty
// list, and the parser then names the program kCommandName.
ProcessArgs ProcessArgs::from_main(int argc, const char* const* argv) {
    ProcessArgs out;
    for (int i = 0; i < argc && argv != nullptr && argv[i] != nullptr; ++i) {
        out.args.emplace_back(argv[i]);
    }
    return out;
}

CliParseOutcome try_parse_scanner_cli(const std::vector<std::string>& args) { return Parser{args}.run(); }

// Does not return. For error text, stdout is flushed first so that anything already buffered there
// comes out before the message.
void print_and_exit(const CliExit& exit) {
    if (exit.to_stdout) {
        model_types::console::write_stdout(exit.text);
    } else {
        std::fflush(stdout);
        model_types::console::write_line(exit.text);
    }
    std::exit(exit.status);
}

// Help, version and usage errors end the process inside print_and_exit, so reaching the return
// means the outcome holds a ScannerCli.
ScannerCli ScannerCli::parse(const ProcessArgs& args) {
    CliParseOutcome outcome = try_parse_scanner_cli(args.args);
    if (auto* exit = std::get_if<CliExit>(&outcome)) {
        print_and_exit(*exit);
    }
    return std::get<ScannerCli>(std::move(outcome));
}

}  // namespace cli_configs
