/*
 * Reads JSON text in a string_view one token at a time. The cursor `pos_` only moves forward, and
 * the caller drives it in document order: peek_kind, then begin_object with next_key or
 * begin_array with next_element, the read_* methods for scalars, skip_value to pass a whole value,
 * and finish to require that only white space is left. Containers the caller opens are frames on
 * `stack_`, each knowing whether its first member is still to come, and they count against
 * max_depth_. Strings come back as raw slices with an escape flag and are decoded only on request.
 * Each failure is a JsonError that carries the cursor position.
 */
#include "scanner_core_common_impls/json/strict_json_reader.hpp"

#include "model_types/text.hpp"

namespace scanner_core_common_impls::json {

namespace {

// Reads the four hex digits at `at` as a number, most significant first, so "00e9" gives 0xE9. It
// checks nothing itself and relies on read_string having validated the digits and the length.
unsigned read_hex4(std::string_view s, std::size_t at) {
    unsigned v = 0;
    for (std::size_t k = 0; k < 4; ++k) v = (v << 4) | static_cast<unsigned>(model_types::hex_digit_value(s[at + k]));
    return v;
}

}  // namespace

std::string StringToken::decoded() const {
    if (!has_escapes) return std::string(raw);
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c != '\\') {
            out.push_back(c);
            continue;
        }
        const char e = raw[++i];  // the reader validated every escape
        switch (e) {
            case '"': out.push_back('"'); break;
            case '\\': out.push_back('\\'); break;
            case '/': out.push_back('/'); break;
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            case 'u': {
                char32_t cp = read_hex4(raw, i + 1);
                i += 4;
                if (cp >= 0xD800 && cp <= 0xDBFF && i + 6 < raw.size() && raw[i + 1] == '\\' &&
                    raw[i + 2] == 'u') {
                    const unsigned low = read_hex4(raw, i + 3);
                    if (low >= 0xDC00 && low <= 0xDFFF) {
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                        i += 6;
                    }
                }
                // A surrogate left unpaired (a lone low one, or a high one not followed by a low
                // one) becomes U+FFFD; an escape that followed it is decoded on its own in the
                // next step.
                if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
                model_types::append_utf8(out, cp);
                break;
            }
            default: break;
        }
    }
    return out;
}

// Only JSON's four white-space characters are skipped; any other space stays at the cursor and
// makes the next read fail.
void StrictJsonReader::skip_ws() {
    while (pos_ < text_.size()) {
        const char c = text_[pos_];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            ++pos_;
        } else {
            break;
        }
    }
}

std::unexpected<JsonError> StrictJsonReader::error(std::string message) const {
    return std::unexpected(JsonError{pos_, std::move(message)});
}

// Tells the kind of the next value from its first character alone and consumes only white space:
// "tru" still reports Bool, and it is read_bool that fails on it.
std::expected<ValueKind, JsonError> StrictJsonReader::peek_kind() {
    skip_ws();
    if (pos_ >= text_.size()) return error("EOF while parsing a value");
    const char c = text_[pos_];
    switch (c) {
        case '{': return ValueKind::Object;
        case '[': return ValueKind::Array;
        case '"': return ValueKind::String;
        case 't': case 'f': return ValueKind::Bool;
        case 'n': return ValueKind::Null;
        default:
            if (c == '-' || (c >= '0' && c <= '9')) return ValueKind::Number;
            return error("expected value");
    }
}

// The depth test counts the frames already open, so with max_depth_ 2 a third nested begin fails.
// The opening bracket is consumed, and the new frame starts with its first member still to come.
std::expected<void, JsonError> StrictJsonReader::push(bool is_object) {
    if (stack_.size() >= max_depth_) return error("recursion limit exceeded");
    stack_.push_back(Frame{is_object, true});
    ++pos_;
    return {};
}

std::expected<void, JsonError> StrictJsonReader::begin_object() {
    skip_ws();
    if (pos_ >= text_.size() || text_[pos_] != '{') return error("expected an object");
    return push(true);
}

std::expected<void, JsonError> StrictJsonReader::begin_array() {
    skip_ws();
    if (pos_ >= text_.size() || text_[pos_] != '[') return error("expected an array");
    return push(false);
}

std::expected<std::optional<std::string>, JsonError> StrictJsonReader::next_key() {
    auto key = next_key_token();
    if (!key) return std::unexpected(std::move(key.error()));
    if (!*key) return std::optional<std::string>{};
    return std::optional<std::string>((*key)->decoded());
}

// At '}' it consumes the brace, pops the frame and answers nullopt. Otherwise it consumes any
// comma, then the key and the colon, and leaves the cursor at the member's value, which the caller
// must read or skip before calling again.
std::expected<std::optional<StringToken>, JsonError> StrictJsonReader::next_key_token() {
    if (stack_.empty() || !stack_.back().is_object) return error("not inside an object");
    skip_ws();
    if (pos_ >= text_.size()) return error("EOF while parsing an object");
    Frame& frame = stack_.back();
    if (text_[pos_] == '}') {
        ++pos_;
        stack_.pop_back();
        return std::optional<StringToken>{};
    }
    if (!frame.first) {
        if (text_[pos_] != ',') return error("expected `,` or `}`");
        ++pos_;
        skip_ws();
        if (pos_ >= text_.size()) return error("EOF while parsing an object");
        if (text_[pos_] == '}') return error("trailing comma");
    }
    frame.first = false;
    if (text_[pos_] != '"') return error("key must be a string");
    auto key = read_string();
    if (!key) return std::unexpected(key.error());
    skip_ws();
    if (pos_ >= text_.size() || text_[pos_] != ':') return error("expected `:`");
    ++pos_;
    return std::optional<StringToken>(*key);
}

// Works like next_key_token, for arrays: true means an element starts at the cursor and must be
// read or skipped next; false means ']' was consumed and the frame popped.
std::expected<bool, JsonError> StrictJsonReader::next_element() {
    if (stack_.empty() || stack_.back().is_object) return error("not inside an array");
    skip_ws();
    if (pos_ >= text_.size()) return error("EOF while parsing a list");
    Frame& frame = stack_.back();
    if (text_[pos_] == ']') {
        ++pos_;
        stack_.pop_back();
        return false;
    }
    if (!frame.first) {
        if (text_[pos_] != ',') return error("expected `,` or `]`");
        ++pos_;
        skip_ws();
        if (pos_ >= text_.size()) return error("EOF while parsing a list");
        if (text_[pos_] == ']') return error("trailing comma");
    }
    frame.first = false;
    return true;
}

std::expected<StringToken, JsonError> StrictJsonReader::read_string() {
    skip_ws();
    if (pos_ >= text_.size() || text_[pos_] != '"') return error("expected a string");
    ++pos_;
    const std::size_t start = pos_;
    bool escapes = false;
    while (true) {
        if (pos_ >= text_.size()) return error("EOF while parsing a string");
        const unsigned char c = static_cast<unsigned char>(text_[pos_]);
        if (c == '"') break;
        if (c < 0x20) return error("control character in string");
        if (c == '\\') {
            escapes = true;
            if (pos_ + 1 >= text_.size()) return error("EOF while parsing a string");
            const char e = text_[pos_ + 1];
            if (e == 'u') {
                if (pos_ + 6 > text_.size()) return error("EOF while parsing a string");
                for (std::size_t k = 2; k < 6; ++k)
                    if (model_types::hex_digit_value(text_[pos_ + k]) < 0) return error("invalid escape");
                pos_ += 6;
                continue;
            }
            if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' && e != 'r' && e != 't')
                return error("invalid escape");
            pos_ += 2;
            continue;
        }
        ++pos_;
    }
    StringToken token{text_.substr(start, pos_ - start), escapes};
    ++pos_;  // closing quote
    return token;
}

// Checks the JSON number grammar and returns the matched slice without converting it. A leading
// zero ends the integer part, so for "01" only "0" is taken, and the "1" then fails at the
// caller's next separator check.
std::expected<std::string_view, JsonError> StrictJsonReader::read_number() {
    skip_ws();
    const std::size_t start = pos_;
    auto digit = [&](std::size_t at) { return at < text_.size() && text_[at] >= '0' && text_[at] <= '9'; };
    if (pos_ < text_.size() && text_[pos_] == '-') ++pos_;
    if (!digit(pos_)) return error("invalid number");
    if (text_[pos_] == '0') {
        ++pos_;
    } else {
        while (digit(pos_)) ++pos_;
    }
    if (pos_ < text_.size() && text_[pos_] == '.') {
        ++pos_;
        if (!digit(pos_)) return error("invalid number");
        while (digit(pos_)) ++pos_;
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
        ++pos_;
        if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
        if (!digit(pos_)) return error("invalid number");
        while (digit(pos_)) ++pos_;
    }
    return text_.substr(start, pos_ - start);
}

std::expected<void, JsonError> StrictJsonReader::literal(std::string_view word) {
    skip_ws();
    // substr clamps at the end of the text, so a word cut short there compares unequal instead of
    // reading past the end.
    if (text_.substr(pos_, word.size()) != word) return error("expected ident");
    pos_ += word.size();
    return {};
}

std::expected<bool, JsonError> StrictJsonReader::read_bool() {
    skip_ws();
    if (pos_ < text_.size() && text_[pos_] == 't') {
        if (auto ok = literal("true"); !ok) return std::unexpected(ok.error());
        return true;
    }
    // Anything that does not start with 't' is tried as "false", so a wrong value is reported as a
    // failed literal.
    if (auto ok = literal("false"); !ok) return std::unexpected(ok.error());
    return false;
}

std::expected<void, JsonError> StrictJsonReader::read_null() { return literal("null"); }

std::expected<void, JsonError> StrictJsonReader::skip_value() { return skip(true); }

std::expected<void, JsonError> StrictJsonReader::skip_value_any_depth() { return skip(false); }

// An explicit walk: the containers opened by this skip are one bit each (set: object) in `open`, and
// `first` tells whether the innermost one has had a member yet. The frames of the caller's containers are
// not touched; they only count against the limit of a bounded skip.
std::expected<void, JsonError> StrictJsonReader::skip(bool bounded) {
    // One bit for each level this skip opens, so even an unbounded skip of a very deep value never
    // recurses and grows memory by only a bit per level.
    std::vector<bool> open;
    bool first = false;
    while (true) {
        // A value starts here.
        auto kind = peek_kind();
        if (!kind) return std::unexpected(kind.error());
        switch (*kind) {
            case ValueKind::Object:
            case ValueKind::Array:
                // The caller's frames and this skip's levels share the limit: with max_depth_ 4
                // and one object already open, the skip may open three more levels.
                if (bounded && stack_.size() + open.size() >= max_depth_) return error("recursion limit exceeded");
                open.push_back(*kind == ValueKind::Object);
                first = true;
                ++pos_;
                break;
            case ValueKind::String:
                if (auto s = read_string(); !s) return std::unexpected(s.error());
                break;
            case ValueKind::Number:
                if (auto n = read_number(); !n) return std::unexpected(n.error());
                break;
            case ValueKind::Bool:
                if (auto b = read_bool(); !b) return std::unexpected(b.error());
                break;
            case ValueKind::Null:
                if (auto n = read_null(); !n) return n;
                break;
        }
        // Close what ends here and find where the next value starts.
        while (true) {
            // With no level left open, the value that started the walk is complete and the cursor
            // rests just past it.
            if (open.empty()) return {};
            const bool in_object = open.back();
            skip_ws();
            if (pos_ >= text_.size()) return error(in_object ? "EOF while parsing an object" : "EOF while parsing a list");
            const char close = in_object ? '}' : ']';
            if (text_[pos_] == close) {
                ++pos_;
                open.pop_back();
                // The enclosing level now has a member (the container just closed), so what
                // follows must be a comma or that level's close.
                first = false;
                continue;
            }
            if (!first) {
                if (text_[pos_] != ',') return error(in_object ? "expected `,` or `}`" : "expected `,` or `]`");
                ++pos_;
                skip_ws();
                if (pos_ >= text_.size())
                    return error(in_object ? "EOF while parsing an object" : "EOF while parsing a list");
                if (text_[pos_] == close) return error("trailing comma");
            }
            first = false;
            if (in_object) {
                if (text_[pos_] != '"') return error("key must be a string");
                if (auto key = read_string(); !key) return std::unexpected(key.error());
                skip_ws();
                if (pos_ >= text_.size() || text_[pos_] != ':') return error("expected `:`");
                ++pos_;
            }
            break;
        }
    }
}

std::expected<void, JsonError> StrictJsonReader::finish() {
    skip_ws();
    // Trailing white space is allowed; any other character after the last value is an error.
    if (pos_ != text_.size()) return error("trailing characters");
    return {};
}

}  // namespace scanner_core_common_impls::json
