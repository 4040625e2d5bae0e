// A recursive-descent reader of RON. Every value of the grammar is read (so that any key the configuration
// does not know can hold any RON value and still be skipped); values nested deeper than kRonMaxDepth fail
// instead of exhausting the stack.
#include <cli_configs/file_format/ron.hpp>

#include <cstdint>
#include <optional>

#include <model_types/text.hpp>

namespace cli_configs::file_format {
namespace {

// Identifier characters are ASCII only. A letter or underscore starts a name and digits may
// follow, so `_x1` is one identifier and `1x` is not.
bool is_ident_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_ident_char(char c) { return is_ident_start(c) || (c >= '0' && c <= '9'); }

// Returns the value of a hex digit in either case, and 99 for any other character. 99 is above
// every base used here, so callers stop on `d >= base` or `d > 15`.
int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 99;
}

using NodePtr = std::shared_ptr<const FileNode>;

// An error before it is turned into a line and column. `offset` is a byte index into the text.
struct Failure {
    std::string code;
    std::size_t offset;
};

// One reader reads one text. pos_ only moves forward, except where read_parenthesized rewinds
// after a failed field name. Each read_* method starts at the current character and leaves pos_
// just past what it consumed.
class RonReader {
public:
    explicit RonReader(std::string_view text) : text_(text) {}

    // Byte offsets become a line and column through position_of only when reading fails.
    std::expected<FileMap, RonError> read() {
        auto map = read_top_level();
        if (!map) {
            return std::unexpected(RonError{map.error().code, position_of(map.error().offset)});
        }
        return std::move(*map);
    }

private:
    using Result = std::expected<NodePtr, Failure>;

    // ---- positions and errors ------------------------------------------------------------------

    // Positions are asked for in increasing order while reading, so a cursor that only moves forward keeps
    // this linear; an earlier offset (only for an error) starts again from the beginning.
    Position position_of(std::size_t offset) const {
        if (offset < cursor_offset_) {
            cursor_offset_ = 0;
            cursor_ = Position{1, 1};
        }
        // The walk stops at the end of the text, so an offset past the end gives the position just
        // after the last character.
        for (; cursor_offset_ < offset && cursor_offset_ < text_.size(); ++cursor_offset_) {
            const char c = text_[cursor_offset_];
            // A newline starts a new line at column 1 and is not itself counted as a column.
            if (c == '\n') {
                ++cursor_.line;
                cursor_.col = 1;
            } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
                ++cursor_.col;
            }
        }
        return cursor_;
    }

    // fail reports at the current position. fail_at is for errors that belong to where a construct
    // began, such as an unterminated string reported at its opening quote.
    std::unexpected<Failure> fail(std::string code) const { return std::unexpected(Failure{std::move(code), pos_}); }
    std::unexpected<Failure> fail_at(std::size_t offset, std::string code) const {
        return std::unexpected(Failure{std::move(code), offset});
    }

    bool at_end() const { return pos_ >= text_.size(); }
    // Past the end peek yields '\0', so look-ahead near the end needs no bounds check of its own.
    char peek(std::size_t ahead = 0) const { return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0'; }
    bool starts_with(std::string_view s) const { return text_.substr(pos_).starts_with(s); }

    // The quoted excerpt takes its length from model_types::utf8_next rather than a single byte.
    std::string found_here() const {
        if (at_end()) {
            return "the end of the text";
        }
        const auto step = model_types::utf8_next(text_, pos_);
        return "`" + std::string{text_.substr(pos_, step.length)} + "`";
    }

    // ---- white space and comments ----------------------------------------------------------------

    std::optional<Failure> skip_ws() {
        // Alternates between white space and comments until neither starts at pos_. It returns a
        // Failure only for an unclosed block comment.
        while (!at_end()) {
            const char c = peek();
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
                ++pos_;
            } else if (starts_with("//")) {
                while (!at_end() && peek() != '\n') ++pos_;
            } else if (starts_with("/*")) {
                const std::size_t start = pos_;
                std::size_t level = 0;
                while (true) {
                    if (at_end()) {
                        return Failure{"unclosed block comment", start};
                    }
                    if (starts_with("/*")) {
                        ++level;
                        pos_ += 2;
                    } else if (starts_with("*/")) {
                        pos_ += 2;
                        if (--level == 0) break;
                    } else {
                        ++pos_;
                    }
                }
            } else {
                break;
            }
        }
        return std::nullopt;
    }

    // ---- top level -----------------------------------------------------------------------------

    std::expected<FileMap, Failure> read_top_level() {
        // The top level must be one map in braces with string keys. Anything else fails at its
        // first character after leading white space and comments.
        if (auto f = skip_ws()) return std::unexpected(*f);
        FileMap map;
        // The map's position is that of its `{`, after leading white space and comments.
        map.pos = position_of(pos_);
        if (peek() != '{') {
            return fail("expected struct ScannerConfig: a map in braces, found " + found_here());
        }
        ++pos_;
        while (true) {
            if (auto f = skip_ws()) return std::unexpected(*f);
            if (peek() == '}') {
                ++pos_;
                break;
            }
            const std::size_t key_offset = pos_;
            std::optional<std::string> key;
            // Keys are strings only, quoted or raw. A bare identifier such as `name:` fails below.
            if (peek() == '"') {
                auto s = read_quoted_string();
                if (!s) return std::unexpected(s.error());
                key = std::move(*s);
            } else if (peek() == 'r' && (peek(1) == '"' || (peek(1) == '#' && !is_ident_start(peek(2))))) {
                auto s = read_raw_string(1);
                if (!s) return std::unexpected(s.error());
                key = std::move(*s);
            } else {
                return fail("expected a field identifier (a string key), found " + found_here());
            }
            if (auto f = skip_ws()) return std::unexpected(*f);
            if (peek() != ':') {
                return fail("expected `:` after a map key, found " + found_here());
            }
            ++pos_;
            // Values of top-level entries start at depth 2, the map itself counting as level 1.
            auto value = read_value(2);
            if (!value) return std::unexpected(value.error());
            // Entries are appended in order with no check for repeats, so a key given twice yields
            // two entries. The key position is that of its opening `"` or `r`.
            map.entries.push_back(FileMapEntry{std::move(*key), position_of(key_offset), std::move(*value)});
            if (auto f = skip_ws()) return std::unexpected(*f);
            // A comma after the last entry is accepted, because the next pass of the loop then
            // finds `}`.
            if (peek() == ',') {
                ++pos_;
            } else if (peek() != '}') {
                return fail("expected `,` or `}` in the map, found " + found_here());
            }
        }
        // After the map: white space, comments and lines that begin with "#" (dead letters).
        while (true) {
            if (auto f = skip_ws()) return std::unexpected(*f);
            if (at_end()) break;
            // A `#` is skipped to the end of its line only when the character before it is a
            // newline, that is, in the first column. An indented `#`, or one after `}` on the same
            // line, fails as trailing characters.
            if (peek() == '#' && pos_ > 0 && text_[pos_ - 1] == '\n') {
                while (!at_end() && peek() != '\n') ++pos_;
                continue;
            }
            return fail("trailing characters after the map: " + found_here());
        }
        return map;
    }

    // ---- values ----------------------------------------------------------------------------------

    Result read_value(std::size_t depth) {
        // White space is skipped before the depth check, so a depth failure points at the value
        // that went too deep.
        if (auto f = skip_ws()) return std::unexpected(*f);
        if (depth > kRonMaxDepth) {
            return fail("exceeded the nesting limit of " + std::to_string(kRonMaxDepth) + " levels");
        }
        const std::size_t start = pos_;
        // Every node takes the position of its first character. The branches below set its kind
        // and fields.
        auto node = std::make_shared<FileNode>();
        node->pos = position_of(start);
        const char c = peek();
        if (at_end()) {
            return fail("expected a value, found the end of the text");
        }
        if (c == '"') {
            auto s = read_quoted_string();
            if (!s) return std::unexpected(s.error());
            node->kind = FileNode::Kind::Text;
            node->text = std::move(*s);
            return node;
        }
        if (c == 'r' && (peek(1) == '"' || (peek(1) == '#' && !is_ident_start(peek(2))))) {
            auto s = read_raw_string(1);
            if (!s) return std::unexpected(s.error());
            node->kind = FileNode::Kind::Text;
            node->text = std::move(*s);
            return node;
        }
        // Covers byte strings in every form: `b"..."`, `b'x'`, `br"..."` and `br#"..."#`.
        if (c == 'b' && (peek(1) == '"' || peek(1) == '\'' ||
                         (peek(1) == 'r' && (peek(2) == '"' || peek(2) == '#')))) {
            return read_bytes(*node);
        }
        // A char literal is checked and then reduced to a description; its character is not kept.
        if (c == '\'') {
            auto ch = read_char();
            if (!ch) return std::unexpected(ch.error());
            node->kind = FileNode::Kind::Other;
            node->text = "a char";
            return node;
        }
        if (c == '[') {
            return read_list(*node, depth);
        }
        if (c == '{') {
            return read_map(*node, depth);
        }
        if (c == '(') {
            return read_parenthesized(*node, depth, "");
        }
        // A sign or a dot also starts a number, so `-inf`, `+5` and `.5` go to read_number.
        if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
            return read_number(*node);
        }
        // `r#` reaches here only when an identifier start follows, because the raw-string test
        // above took every other `r#`.
        if (is_ident_start(c) || (c == 'r' && peek(1) == '#')) {
            const bool raw = c == 'r' && peek(1) == '#';
            auto ident = read_identifier();
            if (!ident) return std::unexpected(ident.error());
            if (raw) {
                // A raw identifier is never a keyword: r#Some is a name.
                if (auto f = skip_ws()) return std::unexpected(*f);
                if (peek() == '(') {
                    return read_parenthesized(*node, depth, *ident);
                }
                node->kind = FileNode::Kind::Ident;
                node->text = std::move(*ident);
                return node;
            }
            // Keywords match exactly and with case, so `True` becomes an Ident.
            if (*ident == "true" || *ident == "false") {
                node->kind = FileNode::Kind::Bool;
                node->boolean = *ident == "true";
                return node;
            }
            if (*ident == "None") {
                node->kind = FileNode::Kind::Null;
                return node;
            }
            // `inf` and `NaN` carry no numeric value, only a description for messages.
            if (*ident == "inf" || *ident == "NaN") {
                node->kind = FileNode::Kind::Float;
                node->text = "floating point `" + *ident + "`";
                return node;
            }
            // White space may separate a name from its `(`, so `Point (1, 2)` reads as a named
            // tuple.
            if (auto f = skip_ws()) return std::unexpected(*f);
            if (*ident == "Some") {
                if (peek() != '(') {
                    return fail("expected `(` after `Some`, found " + found_here());
                }
                ++pos_;
                auto inner = read_value(depth + 1);
                if (!inner) return std::unexpected(inner.error());
                if (auto f = skip_ws()) return std::unexpected(*f);
                // One trailing comma is allowed inside `Some(...)`, as in `Some(1,)`. A second
                // value fails at the `)` check.
                if (peek() == ',') {
                    ++pos_;
                    if (auto f = skip_ws()) return std::unexpected(*f);
                }
                if (peek() != ')') {
                    return fail("expected `)` to close `Some(`, found " + found_here());
                }
                ++pos_;
                node->kind = FileNode::Kind::Some;
                node->items.push_back(std::move(*inner));
                return node;
            }
            if (peek() == '(') {
                return read_parenthesized(*node, depth, *ident);
            }
            // Any other bare name, such as a variant `Fast`, is kept as Ident with its text.
            node->kind = FileNode::Kind::Ident;
            node->text = std::move(*ident);
            return node;
        }
        return fail("expected a value, found " + found_here());
    }

    // Returns the name without its `r#` prefix, so `r#type` yields `type`. pos_ ends after the
    // last identifier character.
    std::expected<std::string, Failure> read_identifier() {
        const std::size_t start = pos_;
        if (peek() == 'r' && peek(1) == '#') {
            pos_ += 2;
            if (!is_ident_start(peek())) {
                // `r#` followed by a non-identifier character fails at the `r`.
                return fail_at(start, "expected an identifier after `r#`");
            }
        }
        const std::size_t name_start = pos_;
        while (!at_end() && is_ident_char(peek())) ++pos_;
        if (pos_ == name_start) {
            return fail("expected an identifier, found " + found_here());
        }
        return std::string{text_.substr(name_start, pos_ - name_start)};
    }

    // Items are kept in order in node.items. A trailing comma before `]` is accepted, and `[]`
    // gives an empty Seq.
    Result read_list(FileNode& node, std::size_t depth) {
        ++pos_;  // [
        node.kind = FileNode::Kind::Seq;
        while (true) {
            if (auto f = skip_ws()) return std::unexpected(*f);
            if (peek() == ']') {
                ++pos_;
                break;
            }
            auto item = read_value(depth + 1);
            if (!item) return std::unexpected(item.error());
            node.items.push_back(std::move(*item));
            if (auto f = skip_ws()) return std::unexpected(*f);
            if (peek() == ',') {
                ++pos_;
            } else if (peek() != ']') {
                return fail("expected `,` or `]` in the list, found " + found_here());
            }
        }
        // The mutable node built by read_value is moved into a new const node, which becomes the
        // returned value.
        return std::make_shared<const FileNode>(std::move(node));
    }

    // Keys and values may be any value at depth+1, but neither is stored. The result only records
    // that a map stood here.
    Result read_map(FileNode& node, std::size_t depth) {
        ++pos_;  // {
        node.kind = FileNode::Kind::Other;
        node.text = "a map";
        while (true) {
            if (auto f = skip_ws()) return std::unexpected(*f);
            if (peek() == '}') {
                ++pos_;
                break;
            }
            auto key = read_value(depth + 1);
            if (!key) return std::unexpected(key.error());
            if (auto f = skip_ws()) return std::unexpected(*f);
            if (peek() != ':') {
                return fail("expected `:` after a map key, found " + found_here());
            }
            ++pos_;
            auto value = read_value(depth + 1);
            if (!value) return std::unexpected(value.error());
            if (auto f = skip_ws()) return std::unexpected(*f);
            if (peek() == ',') {
                ++pos_;
            } else if (peek() != '}') {
                return fail("expected `,` or `}` in the map, found " + found_here());
            }
        }
        return std::make_shared<const FileNode>(std::move(node));
    }

    // "(...)" after an optional name: the unit value, a tuple, or a structure with named fields.
    Result read_parenthesized(FileNode& node, std::size_t depth, const std::string& name) {
        // Items and fields are read to check their syntax and depth only. The node keeps just a
        // description built from the name, such as "`Point(...)`" or "a tuple".
        ++pos_;  // (
        node.kind = FileNode::Kind::Other;
        if (auto f = skip_ws()) return std::unexpected(*f);
        if (peek() == ')') {
            ++pos_;
            // `()` with no name is the unit value and becomes Null, while `Name()` stays Other.
            if (name.empty()) {
                node.kind = FileNode::Kind::Null;
                return std::make_shared<const FileNode>(std::move(node));
            }
            node.text = "`" + name + "()`";
            return std::make_shared<const FileNode>(std::move(node));
        }
        node.text = name.empty() ? "a tuple" : "`" + name + "(...)`";
        while (true) {
            if (auto f = skip_ws()) return std::unexpected(*f);
            if (peek() == ')') {
                ++pos_;
                break;
            }
            // A named field is an identifier followed by a single colon.
            const std::size_t save = pos_;
            // When no single colon follows the identifier, pos_ returns to save, and read_value
            // reads the identifier again as the item itself. So both `(x: 1)` and `(x, 1)` parse.
            bool named = false;
            if (is_ident_start(peek()) || (peek() == 'r' && peek(1) == '#' && is_ident_start(peek(2)))) {
                auto ident = read_identifier();
                if (ident) {
                    if (auto f = skip_ws()) return std::unexpected(*f);
                    // Testing for a second colon keeps `::` from being taken as a field separator.
                    if (peek() == ':' && peek(1) != ':') {
                        ++pos_;
                        named = true;
                    }
                }
                if (!named) pos_ = save;
            }
            (void)named;
            auto item = read_value(depth + 1);
            if (!item) return std::unexpected(item.error());
            if (auto f = skip_ws()) return std::unexpected(*f);
            if (peek() == ',') {
                ++pos_;
            } else if (peek() != ')') {
                return fail("expected `,` or `)`, found " + found_here());
            }
        }
        return std::make_shared<const FileNode>(std::move(node));
    }

    // Accepts an optional sign, `inf`, a 0x/0o/0b prefix, digits with `_` separators, a fraction
    // and an exponent (base 10 only), and a type suffix. Only integers keep a numeric value.
    Result read_number(FileNode& node) {
        const std::size_t start = pos_;
        bool negative = false;
        if (peek() == '+' || peek() == '-') {
            negative = peek() == '-';
            ++pos_;
        }
        if (starts_with("inf")) {
            pos_ += 3;
            node.kind = FileNode::Kind::Float;
            node.text = "floating point `" + std::string{text_.substr(start, pos_ - start)} + "`";
            return std::make_shared<const FileNode>(std::move(node));
        }
        int base = 10;
        // The prefix letters are lower case only. `0X1F` reads `0` and then fails on `X` as an
        // unexpected character.
        if (peek() == '0' && (peek(1) == 'x' || peek(1) == 'o' || peek(1) == 'b')) {
            base = peek(1) == 'x' ? 16 : peek(1) == 'o' ? 8 : 2;
            pos_ += 2;
        }
        std::uint64_t magnitude = 0;
        bool overflow = false;
        std::size_t digits = 0;
        while (!at_end()) {
            const char c = peek();
            if (c == '_') {
                ++pos_;
                continue;
            }
            const int d = digit_value(c);
            // A non-digit gives 99 and ends the loop. In base 10 a hex letter such as `e` gives 14
            // and also ends it, leaving it for the exponent test.
            if (d >= base) break;
            // Overflow test without overflowing. For base 10, magnitude 1844674407370955161 and d
            // = 6, the bound (UINT64_MAX - 6) / 10 is 1844674407370955160, so the number
            // overflows. With d = 5 the bound equals the magnitude, and the result is exactly
            // UINT64_MAX.
            if (magnitude > (UINT64_MAX - static_cast<std::uint64_t>(d)) / static_cast<std::uint64_t>(base)) {
                overflow = true;
            } else if (!overflow) {
                // Once overflow is set, magnitude keeps its last in-range value while the digit
                // count still grows.
                magnitude = magnitude * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
            }
            ++digits;
            ++pos_;
        }
        bool is_float = false;
        if (base == 10) {
            // A dot starts a fraction only after digits or before a digit. So `1.` and `.5` are
            // floats, while a lone `.` fails as "expected a number".
            if (peek() == '.' && (digits > 0 || (peek(1) >= '0' && peek(1) <= '9'))) {
                is_float = true;
                ++pos_;
                while (!at_end() && ((peek() >= '0' && peek() <= '9') || peek() == '_')) ++pos_;
            }
            // The exponent is taken only when a digit follows its optional sign. In `1e` the `e`
            // is left in place and then rejected as an unexpected character.
            if ((peek() == 'e' || peek() == 'E') && (digits > 0 || is_float)) {
                std::size_t k = 1;
                if (peek(k) == '+' || peek(k) == '-') ++k;
                if (peek(k) >= '0' && peek(k) <= '9') {
                    is_float = true;
                    pos_ += k;
                    while (!at_end() && peek() >= '0' && peek() <= '9') ++pos_;
                }
            }
        }
        if (digits == 0 && !is_float) {
            // The quoted text includes one character past the sign or prefix, so `-x` is reported
            // as `-x`.
            return fail_at(start, "expected a number, found " + std::string{"`"} +
                                      std::string{text_.substr(start, pos_ - start + 1)} + "`");
        }
        // An optional type suffix: i8 ... u128, f32, f64.
        if (peek() == 'i' || peek() == 'u' || peek() == 'f') {
            const std::size_t suffix_start = pos_;
            ++pos_;
            while (!at_end() && peek() >= '0' && peek() <= '9') ++pos_;
            const std::string_view suffix = text_.substr(suffix_start, pos_ - suffix_start);
            static constexpr std::string_view kInt[] = {"i8", "i16", "i32", "i64", "i128",
                                                        "u8", "u16", "u32", "u64", "u128"};
            bool known = false;
            // Integer suffixes are valid only on integers, so `1.5u8` fails. `f32` and `f64` also
            // turn an integer literal such as `2f32` into a float.
            for (const auto s : kInt) known = known || (suffix == s && !is_float);
            if (suffix == "f32" || suffix == "f64") {
                known = true;
                is_float = true;
            }
            // A suffix followed by more name characters, as in `1u8x`, fails here, and so does an
            // unknown one such as `1i7` or a bare `f`.
            if (!known || is_ident_char(peek())) {
                return fail_at(suffix_start, "invalid number suffix `" + std::string{suffix} + "`");
            }
        }
        if (is_ident_char(peek())) {
            return fail("unexpected character in a number: " + found_here());
        }
        const std::string literal{text_.substr(start, pos_ - start)};
        if (is_float) {
            node.kind = FileNode::Kind::Float;
            node.text = "floating point `" + literal + "`";
        } else {
            node.kind = FileNode::Kind::Int;
            // `-0` is not marked negative because its magnitude is 0. An overflowed negative
            // literal is marked negative.
            node.negative = negative && (magnitude != 0 || overflow);
            // magnitude is the absolute value; the sign lives only in negative.
            node.magnitude = magnitude;
            node.overflow = overflow;
            node.text = literal;
        }
        return std::make_shared<const FileNode>(std::move(node));
    }

    // ---- strings ---------------------------------------------------------------------------------

    // An escape after the backslash; appends what it stands for. `bytes` allows \xHH above 0x7F.
    std::optional<Failure> read_escape(std::string& out, bool bytes) {
        // start points at the backslash, which both callers have already passed.
        const std::size_t start = pos_ - 1;
        if (at_end()) return Failure{"unterminated escape", start};
        const char c = peek();
        ++pos_;
        switch (c) {
            case '\\': out.push_back('\\'); return std::nullopt;
            case '"': out.push_back('"'); return std::nullopt;
            case '\'': out.push_back('\''); return std::nullopt;
            case 'n': out.push_back('\n'); return std::nullopt;
            case 'r': out.push_back('\r'); return std::nullopt;
            case 't': out.push_back('\t'); return std::nullopt;
            case '0': out.push_back('\0'); return std::nullopt;
            case 'b': out.push_back('\b'); return std::nullopt;
            case 'f': out.push_back('\f'); return std::nullopt;
            case '/': out.push_back('/'); return std::nullopt;
            case 'x': {
                // Both hex digits are checked before pos_ moves. A digit past the end reads as
                // '\0', whose value 99 fails the test.
                const int hi = digit_value(peek());
                const int lo = digit_value(peek(1));
                if (hi > 15 || lo > 15) return Failure{"invalid \\x escape", start};
                pos_ += 2;
                const int v = hi * 16 + lo;
                // In a string, `\x80` and above fail. With bytes set, escapes up to `\xFF` are
                // accepted.
                if (!bytes && v > 0x7F) return Failure{"\\x escape above 0x7F in a string", start};
                out.push_back(static_cast<char>(v));
                return std::nullopt;
            }
            case 'u': {
                std::uint32_t cp = 0;
                if (peek() == '{') {
                    ++pos_;
                    std::size_t n = 0;
                    while (!at_end() && peek() != '}') {
                        const int d = digit_value(peek());
                        if (d > 15 || ++n > 6) return Failure{"invalid \\u{...} escape", start};
                        cp = cp * 16 + static_cast<std::uint32_t>(d);
                        ++pos_;
                    }
                    if (at_end() || n == 0) return Failure{"invalid \\u{...} escape", start};
                    ++pos_;
                } else {
                    for (int k = 0; k < 4; ++k) {
                        const int d = digit_value(peek());
                        if (d > 15) return Failure{"invalid \\u escape", start};
                        cp = cp * 16 + static_cast<std::uint32_t>(d);
                        ++pos_;
                    }
                }
                // Code points beyond 0x10FFFF and the surrogate range 0xD800 to 0xDFFF are
                // rejected before model_types::append_utf8 sees them.
                if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
                    return Failure{"\\u escape of an invalid character", start};
                }
                model_types::append_utf8(out, cp);
                return std::nullopt;
            }
            default:
                return Failure{"invalid escape `\\" + std::string(1, c) + "`", start};
        }
    }

    // Returns the decoded content without its quotes. Bytes other than `\` and `"`, newlines
    // included, are copied as they stand, and pos_ ends after the closing quote.
    std::expected<std::string, Failure> read_quoted_string(bool bytes = false) {
        const std::size_t start = pos_;
        ++pos_;  // "
        std::string out;
        while (true) {
            // An unterminated string is reported at its opening quote, not at the end of the text.
            if (at_end()) return fail_at(start, "unterminated string");
            const char c = peek();
            ++pos_;
            if (c == '"') break;
            if (c == '\\') {
                if (auto f = read_escape(out, bytes)) return std::unexpected(*f);
            } else {
                out.push_back(c);
            }
        }
        return out;
    }

    // r"..." or r#"..."#, with any number of "#"; `prefix` is the length of "r" or "br".
    std::expected<std::string, Failure> read_raw_string(std::size_t prefix) {
        // pos_ starts at the `r` or `b`, and start keeps that offset for errors.
        const std::size_t start = pos_;
        pos_ += prefix;
        std::size_t hashes = 0;
        while (peek() == '#') {
            ++hashes;
            ++pos_;
        }
        if (peek() != '"') return fail_at(start, "expected `\"` to open a raw string");
        ++pos_;
        // For `r##"a"#b"##` there are two hashes, so the closing text is `"##` and the content is
        // `a"#b`. No escapes are processed.
        const std::string closing = "\"" + std::string(hashes, '#');
        // The first occurrence of the closing text ends the string.
        const auto end = text_.find(closing, pos_);
        if (end == std::string_view::npos) return fail_at(start, "unterminated raw string");
        std::string out{text_.substr(pos_, end - pos_)};
        pos_ = end + closing.size();
        return out;
    }

    // A char is exactly one UTF-8 sequence or one escape. `'ab'` fails at the opening quote
    // because the character after `a` is not `'`.
    std::expected<std::string, Failure> read_char() {
        const std::size_t start = pos_;
        ++pos_;  // '
        std::string out;
        if (at_end()) return fail_at(start, "unterminated char");
        if (peek() == '\\') {
            ++pos_;
            if (auto f = read_escape(out, false)) return std::unexpected(*f);
        } else {
            // The character's length comes from model_types::utf8_next, so one multi-byte
            // character is taken whole.
            const auto step = model_types::utf8_next(text_, pos_);
            out.append(text_.substr(pos_, step.length));
            pos_ += step.length;
        }
        if (peek() != '\'') return fail_at(start, "expected `'` to close a char");
        ++pos_;
        return out;
    }

    Result read_bytes(FileNode& node) {
        node.kind = FileNode::Kind::Other;
        node.text = "bytes";
        // pos_ is at the `b`. It is moved past the `b` before the quoted and char readers run,
        // while read_raw_string(2) skips `br` itself.
        if (peek(1) == '"') {
            ++pos_;
            auto s = read_quoted_string(true);
            if (!s) return std::unexpected(s.error());
        } else if (peek(1) == '\'') {
            ++pos_;
            auto s = read_char();
            if (!s) return std::unexpected(s.error());
        } else {
            auto s = read_raw_string(2);
            if (!s) return std::unexpected(s.error());
        }
        return std::make_shared<const FileNode>(std::move(node));
    }

    // text_ is a view; the reader keeps no copy of the text, so the text must stay alive while
    // read() runs.
    std::string_view text_;
    std::size_t pos_ = 0;
    // cursor_offset_ and cursor_ hold position_of's incremental walk. They are mutable so that
    // position_of can stay const.
    mutable std::size_t cursor_offset_ = 0;
    mutable Position cursor_{1, 1};
};

}  // namespace

// Each call uses a fresh reader, so no state carries over between calls.
std::expected<FileMap, RonError> read_ron_map(std::string_view text) { return RonReader{text}.read(); }

// Builds a double-quoted literal. The escaping comes from model_types::dump_escape_into, and each
// `'` in its result also gets a backslash, which read_escape reads back as `'`.
std::string ron_string(std::string_view text) {
    std::string escaped;
    model_types::dump_escape_into(escaped, text);
    std::string out = "\"";
    for (const char c : escaped) {
        if (c == '\'') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

std::string neutralize_ron_comment_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        out.push_back(text[i]);
        const char next = i + 1 < text.size() ? text[i + 1] : '\0';
        if ((text[i] == '/' && next == '*') || (text[i] == '*' && next == '/')) {
            out.push_back('\\');
        }
    }
    return out;
}

}  // namespace cli_configs::file_format
