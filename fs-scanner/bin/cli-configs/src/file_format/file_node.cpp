/*
 * Turns a parsed value node into the short phrase that read errors use to name what was found,
 * such as "integer `7`" or "string" followed by the quoted text.
 */
#include <cli_configs/file_format/file_node.hpp>

#include <model_types/text.hpp>

namespace cli_configs::file_format {

std::string FileNode::describe() const {
    switch (kind) {
        case Kind::Null:
            return "unit value";
        case Kind::Some:
            return "option";
        case Kind::Bool:
            return boolean ? "boolean `true`" : "boolean `false`";
        case Kind::Int:
            return "integer `" + text + "`";
        case Kind::Float:
            // A Float without yaml_scalar, like any Other node, is shown as its bare text.
            return yaml_scalar ? "floating point `" + text + "`" : text;
        case Kind::Other:
            return text;
        case Kind::Text:
            return "string " + model_types::dump_quoted(text);
        case Kind::Ident:
            return "identifier `" + text + "`";
        case Kind::Seq:
            return "sequence";
    }
    return "value";
}

}  // namespace cli_configs::file_format
