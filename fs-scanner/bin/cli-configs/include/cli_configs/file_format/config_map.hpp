#pragma once
// The configuration file's one flat map: the configuration taken from the generic value tree of either
// format, and the configuration written as the map text of either format.

#include <expected>
#include <string>

#include <cli_configs/config/scanner_config.hpp>
#include <cli_configs/file_format/file_node.hpp>

namespace cli_configs::file_format {

enum class FileSyntax { Ron, Yaml };

struct MapReadError {
    std::string message;
    Position position;
};

// The configuration a file's map holds, the fields that the file never carries taking their after-load
// values (empty config_file_path and wanted_metadata, no dummy, 0 runtime threads, a new agent_group_id).
std::expected<config::ScannerConfig, MapReadError> config_from_map(const FileMap& map, FileSyntax syntax);

// The map text of a configuration, without any block after it.
std::string config_to_ron(const config::ScannerConfig& config);
std::string config_to_yaml(const config::ScannerConfig& config);

}  // namespace cli_configs::file_format
