#pragma once
// YAML: the reader of a configuration file's map (through yaml-cpp's event interface, so that repeated
// keys are seen and plain scalars are told from quoted ones) and the text forms of our own writer.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <cli_configs/file_format/file_node.hpp>
#include <model_types/reflect.hpp>

namespace cli_configs::file_format {

// An error of the YAML reader: what went wrong, and where when known.
struct YamlError {
    std::string message;
    std::optional<Position> position;

    DM_RECORD(YamlError, message, position);
};

// Deepest nesting of collections the reader accepts; the top-level mapping is level 1.
inline constexpr std::size_t kYamlMaxDepth = 128;

// Reads a configuration text: one document holding a mapping. Plain scalars resolve as in the YAML 1.2
// core schema (null, true/false, integers, floats, otherwise strings); quoted scalars are strings.
std::expected<FileMap, YamlError> read_yaml_map(std::string_view text);

// How a plain scalar resolves: Null, Bool, Int, Float or Text (sets the node's fields accordingly).
void resolve_plain_scalar(FileNode& node, std::string_view text);

// A scalar for our writer: plain when that reads back as the same string, otherwise double-quoted.
std::string yaml_string(std::string_view text);

}  // namespace cli_configs::file_format
