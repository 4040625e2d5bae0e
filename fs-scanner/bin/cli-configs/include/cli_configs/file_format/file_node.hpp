#pragma once
// The generic value tree a configuration file is first read into, whatever its format: the RON and the
// YAML readers both produce it, and the configuration is then taken from it key by key.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <model_types/reflect.hpp>

namespace cli_configs::file_format {

// A place in the configuration text, both counted from 1.
struct Position {
    std::size_t line{1};
    std::size_t col{1};

    DM_RECORD(Position, line, col);
};

struct FileNode {
    enum class Kind {
        Null,   // RON None or (), YAML null, ~ or an empty value
        Some,   // RON Some(v): the value is items[0]
        Bool,
        Int,
        Float,
        Text,   // a string; for YAML also any scalar that did not resolve to null, bool or a number
        Ident,  // RON bare identifier (an enumeration member name, for instance)
        Seq,    // RON list, YAML sequence
        Other,  // anything else (maps, tuples, structures, chars, bytes); only `what` is kept
    };

    Kind kind{Kind::Null};
    Position pos{};
    bool boolean{false};
    // Int: sign and magnitude; `overflow` when the magnitude does not fit 64 bits.
    bool negative{false};
    bool overflow{false};
    std::uint64_t magnitude{0};
    // Text: the string; Ident: the name; YAML scalars of every kind: the scalar as written; Float/Other:
    // a short description for messages.
    std::string text{};
    // YAML scalars (plain or quoted) keep their text so that text fields accept any of them.
    bool yaml_scalar{false};
    std::vector<std::shared_ptr<const FileNode>> items{};

    // What the value is, for "invalid type" messages: `string "x"`, `integer `5``, `a sequence`...
    std::string describe() const;
};

struct FileMapEntry {
    std::string key;
    Position key_pos{};
    std::shared_ptr<const FileNode> value;
};

// The top-level map of a configuration file, its entries in file order (repeated keys kept).
struct FileMap {
    Position pos{};
    std::vector<FileMapEntry> entries{};
};

}  // namespace cli_configs::file_format
