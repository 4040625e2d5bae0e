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
// the parse, before any file is touched. Memory that runs out in a step has it done once more after a wait for
// memory (model_types/memory_relief.hpp); where it runs out again, OutOfMemoryAt names the step ("Out of memory
// while loading the configuration").
std::expected<config::ScannerConfig, ConfigFileError> parse_cmdline_and_merge_with_loaded_configs(
    const ProcessArgs& args);

}  // namespace cli_configs
