#pragma once
// RON: the reader of a configuration file's map (a real reader of the RON grammar, with a nesting limit)
// and the text forms the writer uses.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <cli_configs/file_format/file_node.hpp>
#include <model_types/reflect.hpp>

namespace cli_configs::file_format {

// An error of the RON reader: what went wrong, and where.
struct RonError {
    std::string code;
    Position position;

    DM_RECORD(RonError, code, position);
};

// Deepest nesting of values the reader accepts; the top-level map is level 1.
inline constexpr std::size_t kRonMaxDepth = 128;

// Reads a configuration text: one map in braces whose keys are strings (quoted or raw); RON white space,
// line comments, nestable block comments and trailing commas are accepted. After the map only white space,
// comments and lines that begin with "#" (the dead letters the watchdog appends) may follow.
std::expected<FileMap, RonError> read_ron_map(std::string_view text);

// A RON string literal: the text in double quotes with the RON escapes.
std::string ron_string(std::string_view text);

// Breaks up every "/*" and "*/" of a text that goes inside a RON block comment, so that it can neither open
// a nested comment nor close the enclosing one: "/*" becomes "/\*" and "*/" becomes "*\/".
std::string neutralize_ron_comment_text(std::string_view text);

}  // namespace cli_configs::file_format
