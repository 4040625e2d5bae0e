#pragma once
// A small strict JSON (RFC 8259) pull reader over one text held by the caller.
//
// The caller walks the value in document order: peek_kind() tells what comes next; begin_object() /
// next_key() and begin_array() / next_element() walk containers (commas and closing brackets are handled
// here); read_string(), read_number(), read_bool(), read_null() take scalars; skip_value() takes any value,
// validating it completely, within the nesting limit; skip_value_any_depth() does so at any depth (one bit
// per open container, no recursion); finish() checks that only white space remains.
//
// Strings are returned as views into the text (`StringToken::raw`, without the quotes) with a flag telling
// whether they hold escape sequences, so a caller that wants zero-copy text can refuse escaped strings;
// `decoded()` gives the decoded text. Keys come back decoded. Only JSON white space (space, tab, line feed,
// carriage return) is allowed between tokens. Nesting is limited (default 128), except inside
// skip_value_any_depth(); nothing recurses. After an error the reader must not be used further.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scanner_core_common_impls::json {

enum class ValueKind : std::uint8_t { Object, Array, String, Number, Bool, Null };

struct JsonError {
    std::size_t offset = 0;
    std::string message;
};

struct StringToken {
    std::string_view raw;  // between the quotes, escapes not decoded
    bool has_escapes = false;
    // The string's value, escapes decoded (a lone surrogate escape becomes U+FFFD).
    std::string decoded() const;
};

class StrictJsonReader {
public:
    explicit StrictJsonReader(std::string_view text, std::size_t max_depth = 128)
        : text_(text), max_depth_(max_depth) {}

    // The kind of the next value (white space skipped); an error at the end of the text or on a byte that
    // cannot start a value.
    std::expected<ValueKind, JsonError> peek_kind();

    std::expected<void, JsonError> begin_object();
    // The next key of the innermost open object, decoded, with its colon consumed; nullopt once the object's
    // closing brace has been consumed.
    std::expected<std::optional<std::string>, JsonError> next_key();
    // The same with the key as read (a view, escapes not decoded), so that a caller can compare plain keys
    // without a copy.
    std::expected<std::optional<StringToken>, JsonError> next_key_token();

    std::expected<void, JsonError> begin_array();
    // True when the innermost open array has another element (to be read next); false once its closing
    // bracket has been consumed.
    std::expected<bool, JsonError> next_element();

    std::expected<StringToken, JsonError> read_string();
    // The number's text, checked against the JSON number grammar.
    std::expected<std::string_view, JsonError> read_number();
    std::expected<bool, JsonError> read_bool();
    std::expected<void, JsonError> read_null();
    // Any value, fully validated, nested at most up to the reader's limit.
    std::expected<void, JsonError> skip_value();
    // Any value, fully validated, however deep it nests; nothing of it is kept but one bit per open
    // container.
    std::expected<void, JsonError> skip_value_any_depth();
    // Succeeds when nothing but white space follows.
    std::expected<void, JsonError> finish();

    std::size_t offset() const { return pos_; }

private:
    struct Frame {
        bool is_object;
        bool first;
    };
    void skip_ws();
    std::unexpected<JsonError> error(std::string message) const;
    std::expected<void, JsonError> literal(std::string_view word);
    std::expected<void, JsonError> push(bool is_object);
    std::expected<void, JsonError> skip(bool bounded);

    std::string_view text_;
    std::size_t pos_ = 0;
    std::size_t max_depth_;
    std::vector<Frame> stack_;
};

}  // namespace scanner_core_common_impls::json
