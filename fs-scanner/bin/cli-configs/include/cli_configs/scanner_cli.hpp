#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <cli_configs/config/dal.hpp>
#include <cli_configs/config/log.hpp>
#include <cli_configs/config/logic.hpp>
#include <cli_configs/config/scanner_config.hpp>
#include <cli_configs/process_args.hpp>
#include <model_types/reflect.hpp>

namespace cli_configs {

// The parsed command line. A field that no option set is absent, empty, false or 0: it never holds the
// configuration defaults.
struct ScannerCli {
    std::optional<std::string> config_file{};
    bool write_effective_config{false};
    bool show_effective_config{false};
    config::LogConfig log{};
    config::LogicConfig logic{
        .wanted_metadata = {},
        .throttling_options = {},
        .runtime = {},
        .enabled_scans = {.network_scan_enabled = std::nullopt, .filesystem_scan_enabled = std::nullopt},
    };
    config::DalConfig dal{
        .dal_impl = std::nullopt,
        .common_options = {.included_root_paths = {}, .excluded_path_regexes = {}},
    };

    DM_RECORD(ScannerCli, config_file, write_effective_config, show_effective_config, log, logic, dal);

    // Parses the process arguments; help, version and usage errors print their text and end the process
    // (status 0 for help and version, 2 for a usage error).
    static ScannerCli parse(const ProcessArgs& args);

    // The loaded configuration with every value the command line gave in place of the loaded one (a list
    // given on the command line replaces the whole loaded list). config_file and the two flags take no part.
    static config::ScannerConfig merge_with_config(ScannerCli cli, config::ScannerConfig loaded);
};

// What a parse that does not give a ScannerCli ends with: the text to print, where, and the exit status.
struct CliExit {
    int status;           // 0: help or version; 2: usage error
    bool to_stdout;       // help and version go to standard output, usage errors to standard error
    std::string text;

    bool operator==(const CliExit&) const = default;
};

using CliParseOutcome = std::variant<ScannerCli, CliExit>;

// Parses `args` (the first element being the program's path) without printing or exiting.
CliParseOutcome try_parse_scanner_cli(const std::vector<std::string>& args);

// Prints the text of `exit` on its stream and ends the process with its status.
[[noreturn]] void print_and_exit(const CliExit& exit);

}  // namespace cli_configs
