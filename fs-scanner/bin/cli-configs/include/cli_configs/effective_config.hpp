#pragma once
// The effective configuration shown on standard error, and written back into the configuration file after
// a backup of the old one.

#include <ctime>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include <cli_configs/config/scanner_config.hpp>
#include <cli_configs/config_file_error.hpp>
#include <cli_configs/process_args.hpp>
#include <cli_configs/scanner_cli.hpp>

namespace cli_configs {

// Writes "EFFECTIVE PROGRAM CONFIGURATION: ", the pretty dump and an empty line to standard error.
std::expected<void, ConfigFileError> dump_effective_config(const config::ScannerConfig& config);
// The same on another file descriptor.
std::expected<void, ConfigFileError> dump_effective_config_to(int fd, const config::ScannerConfig& config);

// Copies the configuration file to its backup (its name with "~" appended) and writes the effective
// configuration in its place, with a header that says when and from what it was made, followed by the old
// file's dead-letter lines. Re-parses the command line and re-loads the file for the header. Both writes
// happen under the file's write lock and replace their file whole (model_types::replace_file), the backup
// first: nothing on disk changes before the backup, and a failure leaves the configuration file as it was.
std::expected<void, ConfigFileError> rewrite_effective_config(const ProcessArgs& args,
                                                              const std::filesystem::path& path,
                                                              const config::ScannerConfig& config,
                                                              std::string_view documentation_text);

// The backup path of a configuration file: the path with "~" appended to its last component.
std::filesystem::path backup_config_path(const std::filesystem::path& path);

// A local time in the pattern "%a %b %e %H:%M:%S %Z %Y", the zone written as the offset from UTC
// ("+01:00", or "+05:30:15" when it has seconds): "Mon Dec  7 09:05:03 +01:00 2026".
std::string rewrite_time_text(std::time_t when);

// The header block of a rewritten file.
std::string rewrite_header(std::string_view time_text, const std::filesystem::path& backup, const ScannerCli& cli,
                           const config::ScannerConfig& previous);

}  // namespace cli_configs
