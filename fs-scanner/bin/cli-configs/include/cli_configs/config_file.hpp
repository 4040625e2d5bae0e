#pragma once
// The configuration file: where it is, its format, loading it (or creating it with the defaults and the
// documentation block) and writing a configuration into it.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <cli_configs/config/scanner_config.hpp>
#include <cli_configs/config_file_error.hpp>
#include <cli_configs/process_args.hpp>
#include <model_types/atomic_file.hpp>

namespace cli_configs {

enum class ConfigTextFormat { Ron, Yaml };

// The extension of a path's last component: its text from the last "." on, dot included; none for a
// path without a last component, for a name without "." and for a name that is not valid UTF-8.
std::optional<std::string> config_file_extension(const std::filesystem::path& path);

// The format of a configuration file by its extension (".ron"; ".yaml" or ".yml"), or the
// UnsupportedConfigFileFormat error.
std::expected<ConfigTextFormat, ConfigFileError> config_text_format(const std::filesystem::path& path);

// The default configuration file of a program started as `invocation_name`: the name plus ".config.ron" if
// that exists, else the name plus ".config.yaml" if that exists, else the name plus ".config.ron".
std::filesystem::path default_config_file_path(std::string_view invocation_name);

// Parses the command line (help, version and usage errors end the process here) and answers the
// --config-file value unchanged, or the default path. Without an invocation name the process ends with a
// message and status 1. Touches the file system only for the status queries of the default path.
std::filesystem::path resolve_config_file_path(const ProcessArgs& args);

// The configuration read from the file; or, when the file does not exist, the default configuration after the
// file has been created with it and the documentation block (empty text: no block). The creation takes the
// file's write lock and never replaces a file that another writer made meanwhile: that one is read instead.
std::expected<config::ScannerConfig, ConfigFileError> load_or_create_config(const std::filesystem::path& path,
                                                                           std::string_view documentation_text);

// A configuration file as a writer holding its write lock found it (or created it).
struct LockedConfigFile {
    config::ScannerConfig config;
    model_types::FileText file;
};

// load_or_create_config for a writer that holds the file's write lock; `target` is the file's write target
// (model_types::lock_for_writing), which a creation makes.
std::expected<LockedConfigFile, ConfigFileError> load_or_create_config_locked(const std::filesystem::path& path,
                                                                             const std::filesystem::path& target,
                                                                             std::string_view documentation_text);

// Writes the configuration into the file, followed by the block (empty text: no block), under the file's
// write lock: the new text replaces the old one whole (model_types::replace_file), or creates the file.
std::expected<void, ConfigFileError> save_config(const std::filesystem::path& path,
                                                 const config::ScannerConfig& config, std::string_view block_text);

// The text save_config writes, or its error for a path without a supported format.
std::expected<std::string, ConfigFileError> config_file_text_for_saving(const std::filesystem::path& path,
                                                                        const config::ScannerConfig& config,
                                                                        std::string_view block_text);

// The dead-letter lines at the end of a configuration file's text: everything from the first marker "\n# dl:"
// on, as it stands; empty when there is none.
std::string_view dead_letter_lines(std::string_view text);

// The configuration of a text in the given format, the fields the file never carries taking their after-load
// values; the error is the Ron or Yaml variant with the whole text in its message.
std::expected<config::ScannerConfig, ConfigFileError> parse_config_text(std::string_view text, ConfigTextFormat format);

// The whole file text for a configuration and a block text, as save_config writes it.
std::string config_file_text(const config::ScannerConfig& config, ConfigTextFormat format, std::string_view block_text);

}  // namespace cli_configs
