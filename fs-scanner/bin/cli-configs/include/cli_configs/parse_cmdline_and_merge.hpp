#pragma once

#include <expected>

#include <cli_configs/config/scanner_config.hpp>
#include <cli_configs/config_file_error.hpp>
#include <cli_configs/process_args.hpp>

namespace cli_configs {

// The configuration steps of the main body, in order: the documentation listing, the command-line parse,
// the configuration file's path, load or create, the merge, then the dump (--show-effective-config) and the
// rewrite (--write-effective-config). Answers the effective configuration (config_file_path still empty) or
// the first error of the load, the dump or the rewrite. Help, version and usage errors end the process at
// the parse, before any file is touched.
std::expected<config::ScannerConfig, ConfigFileError> parse_cmdline_and_merge_with_loaded_configs(
    const ProcessArgs& args);

}  // namespace cli_configs
