// The YAML reader: yaml-cpp parses, and its events build our value tree. The event interface (rather than
// yaml-cpp's node documents) is what shows repeated keys and tells plain scalars from quoted ones; plain
// scalars are resolved here, by the YAML 1.2 core schema.
#include <cli_configs/file_format/yaml.hpp>

#include <new>
#include <sstream>
#include <unordered_map>

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

namespace cli_configs::file_format {
namespace {

// Raised inside the event handler and thrown out through the parser. read_yaml_map catches it and
// turns mark into a position.
struct BuildError {
    std::string message;
    YAML::Mark mark;
};

Position position_of(const YAML::Mark& mark) {
    return Position{static_cast<std::size_t>(mark.line < 0 ? 0 : mark.line) + 1,
                    static_cast<std::size_t>(mark.column < 0 ? 0 : mark.column) + 1};
}

// Empty text gives false, so a lone sign such as `+` is not read as an integer.
bool all_of(std::string_view s, bool (*pred)(char)) {
    if (s.empty()) return false;
    for (const char c : s) {
        if (!pred(c)) return false;
    }
    return true;
}
bool is_dec(char c) { return c >= '0' && c <= '9'; }
bool is_oct(char c) { return c >= '0' && c <= '7'; }
bool is_hex(char c) { return is_dec(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Accepts `.5`, `1.`, `1e3`, `-1.5E-2` and the listed inf and nan spellings. Plain digits without
// a dot or exponent return false; resolve_plain_scalar has already taken those as integers.
bool is_core_float(std::string_view s) {
    std::string_view t = s;
    if (!t.empty() && (t.front() == '+' || t.front() == '-')) t.remove_prefix(1);
    if (t == ".inf" || t == ".Inf" || t == ".INF") return true;
    if (s == ".nan" || s == ".NaN" || s == ".NAN") return true;
    // (\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
    std::size_t i = 0;
    std::size_t int_digits = 0;
    while (i < t.size() && is_dec(t[i])) ++i, ++int_digits;
    bool has_dot = false;
    std::size_t frac_digits = 0;
    if (i < t.size() && t[i] == '.') {
        has_dot = true;
        ++i;
        while (i < t.size() && is_dec(t[i])) ++i, ++frac_digits;
    }
    // A dot with no digits, as in `.` or `-.`, is not a float.
    if (int_digits == 0 && frac_digits == 0) return false;
    bool has_exp = false;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        std::size_t exp_digits = 0;
        while (i < t.size() && is_dec(t[i])) ++i, ++exp_digits;
        if (exp_digits == 0) return false;
        has_exp = true;
    }
    // The whole text must be consumed, so `1.5x` is not a float.
    return i == t.size() && (has_dot || has_exp);
}

// Magnitude of digits in a base; false when a digit is not of the base.
void accumulate(FileNode& node, std::string_view digits, int base) {
    // The digits must already be checked for the base. Once overflow is set it stays set, and
    // magnitude keeps its last in-range value; `18446744073709551616` overflows at its last digit.
    node.magnitude = 0;
    node.overflow = false;
    for (const char c : digits) {
        const int d = is_dec(c) ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : c - 'A' + 10;
        const auto b = static_cast<std::uint64_t>(base);
        if (node.overflow || node.magnitude > (UINT64_MAX - static_cast<std::uint64_t>(d)) / b) {
            node.overflow = true;
        } else {
            node.magnitude = node.magnitude * b + static_cast<std::uint64_t>(d);
        }
    }
}

using NodePtr = std::shared_ptr<FileNode>;

// Receives yaml-cpp's events in document order and keeps a stack of open collections. The shown
// code stores entries of the root map and items of sequences, while inner maps keep only a
// description.
class Builder : public YAML::EventHandler {
public:
    // The handler sets top_map when the root is a mapping and root otherwise.
    std::optional<FileMap> top_map;
    NodePtr root;  // set when the document's root is not a mapping

    void OnDocumentStart(const YAML::Mark&) override {}
    void OnDocumentEnd() override {}

    void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override {
        auto node = std::make_shared<FileNode>();
        node->kind = FileNode::Kind::Null;
        node->pos = position_of(mark);
        // yaml_scalar marks nodes whose text may serve as a map key when reached again through an
        // alias.
        node->yaml_scalar = true;
        remember(anchor, node);
        // A null given as a key of the root map is entered under an empty name.
        add(node, mark, std::string{});
    }

    void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
        const auto it = anchors_.find(anchor);
        if (it == anchors_.end()) {
            throw BuildError{"unknown anchor", mark};
        }
        std::optional<std::string> key;
        // An alias adds the anchored node itself, shared, not a new node. It supplies a key only
        // when that node came from a scalar.
        if (it->second->yaml_scalar) key = it->second->text;
        add(it->second, mark, key);
    }

    void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                  const std::string& value) override {
        auto node = std::make_shared<FileNode>();
        node->pos = position_of(mark);
        node->yaml_scalar = true;
        // `!` is YAML's non-specific tag of a quoted scalar and `tag:yaml.org,2002:str` an
        // explicit string, so both stay text. Any other tag goes through core-schema resolution.
        const bool is_string_tag = tag == "!" || tag == "tag:yaml.org,2002:str";
        if (is_string_tag) {
            node->kind = FileNode::Kind::Text;
            node->text = value;
        } else {
            resolve_plain_scalar(*node, value);
        }
        remember(anchor, node);
        // The key is the raw scalar text, not its resolved kind, so `1: x` is entered under "1".
        add(node, mark, value);
    }

    void OnSequenceStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                         YAML::EmitterStyle::value) override {
        auto node = std::make_shared<FileNode>();
        node->kind = FileNode::Kind::Seq;
        node->pos = position_of(mark);
        remember(anchor, node);
        // The sequence is attached to its parent before its frame is pushed, so the items that
        // follow land in this node.
        add(node, mark, std::nullopt);
        push(Frame{Frame::Type::Seq, node, true, {}}, mark);
    }

    void OnSequenceEnd() override { stack_.pop_back(); }

    void OnMapStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                    YAML::EmitterStyle::value) override {
        auto node = std::make_shared<FileNode>();
        node->kind = FileNode::Kind::Other;
        node->text = "map";
        node->pos = position_of(mark);
        remember(anchor, node);
        // Only a map that opens with no collection open and no root recorded becomes the root. Its
        // entries go to top_map rather than into a node.
        const bool is_root = stack_.empty() && !top_map && !root;
        if (is_root) {
            top_map = FileMap{position_of(mark), {}};
        } else {
            add(node, mark, std::nullopt);
        }
        push(Frame{is_root ? Frame::Type::TopMap : Frame::Type::Map, node, true, {}}, mark);
    }

    void OnMapEnd() override { stack_.pop_back(); }

private:
    struct Frame {
        enum class Type { TopMap, Map, Seq };
        Type type;
        NodePtr node;
        bool key_next;
        // The key waiting for its value (absent when the key is not a scalar: the entry is then skipped).
        std::optional<std::string> pending_key;
        Position key_pos{};
    };

    void remember(YAML::anchor_t anchor, const NodePtr& node) {
        if (anchor != YAML::NullAnchor) anchors_[anchor] = node;
    }

    void push(Frame frame, const YAML::Mark& mark) {
        // The stack counts open collections, root map included. Opening one more than
        // kYamlMaxDepth throws.
        if (stack_.size() + 1 > kYamlMaxDepth) {
            throw BuildError{"exceeded the nesting limit of " + std::to_string(kYamlMaxDepth) + " levels", mark};
        }
        stack_.push_back(std::move(frame));
    }

    // A complete value (scalar, alias, or a collection about to be filled) at the current place.
    // `scalar_text` is the scalar's text, for its use as a key.
    void add(const NodePtr& node, const YAML::Mark& mark, std::optional<std::string> scalar_text) {
        // A value with no collection open is the document root. A later one does not replace the
        // first, and a root map already set stops it from being recorded.
        if (stack_.empty()) {
            if (!top_map && !root) root = node;
            return;
        }
        Frame& frame = stack_.back();
        switch (frame.type) {
            case Frame::Type::Seq:
                frame.node->items.push_back(node);
                return;
            // Inside a nested map, keys and values are dropped.
            case Frame::Type::Map:
                return;
            case Frame::Type::TopMap:
                // Events in the root map alternate between key and value, and key_next says which
                // one comes next.
                if (frame.key_next) {
                    // A sequence or map used as a key gives no name, so that entry is skipped,
                    // while its value still sets key_next back to true.
                    frame.pending_key = node->kind == FileNode::Kind::Seq || node->kind == FileNode::Kind::Other
                                            ? std::nullopt
                                            : std::move(scalar_text);
                    frame.key_pos = position_of(mark);
                    frame.key_next = false;
                } else {
                    if (frame.pending_key) {
                        // Repeated keys each add an entry, in document order.
                        top_map->entries.push_back(FileMapEntry{*frame.pending_key, frame.key_pos, node});
                    }
                    frame.key_next = true;
                }
                return;
        }
    }

    std::vector<Frame> stack_;
    std::unordered_map<YAML::anchor_t, NodePtr> anchors_;
};

}  // namespace

// Resolution order is null, bool, decimal integer, 0o/0x integer, float, and otherwise text. The
// scalar's text is kept whatever the kind.
void resolve_plain_scalar(FileNode& node, std::string_view text) {
    node.text = std::string{text};
    node.yaml_scalar = true;
    if (text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL") {
        node.kind = FileNode::Kind::Null;
        return;
    }
    if (text == "true" || text == "True" || text == "TRUE" || text == "false" || text == "False" ||
        text == "FALSE") {
        node.kind = FileNode::Kind::Bool;
        node.boolean = text.front() == 't' || text.front() == 'T';
        return;
    }
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (all_of(digits, is_dec)) {
        node.kind = FileNode::Kind::Int;
        accumulate(node, digits, 10);
        // `-0` is not marked negative because its magnitude is 0.
        node.negative = negative && (node.magnitude != 0 || node.overflow);
        return;
    }
    // Octal and hex take no sign and need a lower-case letter after the 0, so `0X1F` and `-0x1`
    // resolve to text.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'o' || text[1] == 'x')) {
        const bool octal = text[1] == 'o';
        if (all_of(text.substr(2), octal ? is_oct : is_hex)) {
            node.kind = FileNode::Kind::Int;
            accumulate(node, text.substr(2), octal ? 8 : 16);
            return;
        }
    }
    if (is_core_float(text)) {
        node.kind = FileNode::Kind::Float;
        return;
    }
    node.kind = FileNode::Kind::Text;
}

// The text is copied into a stream for yaml-cpp. Exactly one document must be present, and its
// root must be a map.
std::expected<FileMap, YamlError> read_yaml_map(std::string_view text) {
    std::istringstream input{std::string{text}};
    try {
        YAML::Parser parser{input};
        Builder builder;
        if (!parser.HandleNextDocument(builder)) {
            return std::unexpected(YamlError{"EOF while parsing a value, expected struct ScannerConfig", std::nullopt});
        }
        // A second handler parses a second document only to detect it; its content is discarded.
        Builder next;
        if (parser.HandleNextDocument(next)) {
            return std::unexpected(
                YamlError{"deserializing from YAML containing more than one document is not supported", std::nullopt});
        }
        if (!builder.top_map) {
            // A root that is a scalar or a sequence is described in the message, which carries its
            // position.
            const std::string what = builder.root ? builder.root->describe() : std::string{"unit value"};
            return std::unexpected(
                YamlError{"invalid type: " + what + ", expected struct ScannerConfig",
                          builder.root ? std::optional<Position>{builder.root->pos} : std::nullopt});
        }
        return std::move(*builder.top_map);
    } catch (const BuildError& e) {
        return std::unexpected(YamlError{e.message, position_of(e.mark)});
    } catch (const YAML::Exception& e) {
        return std::unexpected(YamlError{e.msg, position_of(e.mark)});
    } catch (const std::bad_alloc&) {
        throw;  // memory that ran out, not a text that isn't YAML
    } catch (const std::exception& e) {
        // Any other exception becomes an error without a position.
        return std::unexpected(YamlError{e.what(), std::nullopt});
    }
}

}  // namespace cli_configs::file_format
