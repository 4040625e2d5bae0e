#pragma once
// The documentation block of a newly created configuration file: a listing of the configuration model's
// own declarations, embedded in the program when it is built.

#include <span>
#include <string>
#include <string_view>

namespace cli_configs {

struct EmbeddedEntry {
    enum class Kind { File, Directory };
    Kind kind;
    std::string_view name;
    std::string_view content;  // a file's bytes; empty for a directory
};

// The declaration sources of the configuration model, one file per group of declarations, in this order:
// traversal settings, logging, logic settings, module index, root, sink settings, runtime settings,
// webhook placeholder.
extern const std::span<const EmbeddedEntry> CONFIGS_DIR_SRC;

// The listing of a collection: every file's text after a line break, with the module documentation lines,
// module, import and "#" lines and implementation blocks removed, and at most one empty line in a row.
std::string documented_config_listing(std::span<const EmbeddedEntry> collection);

}  // namespace cli_configs
