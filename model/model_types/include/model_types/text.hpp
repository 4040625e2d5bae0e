#pragma once
// Text helpers shared by the writers: UTF-8 decoding, lossy conversion, the JSON and dump
// escapes, and the two text forms of a path.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace model_types {

// One step of UTF-8 decoding at `pos`: a well-formed sequence gives its code point and length;
// an ill-formed one gives valid=false and the length of its maximal subpart (at least 1).
struct Utf8Step {
    char32_t code_point;
    std::size_t length;
    bool valid;
};
Utf8Step utf8_next(std::string_view bytes, std::size_t pos);

bool is_valid_utf8(std::string_view bytes);

// Appends the UTF-8 encoding of the scalar value `cp` (the caller has checked that it is one).
void append_utf8(std::string& out, char32_t cp);

// The bytes read as UTF-8, every ill-formed sequence (maximal subpart) replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);
// The same into `out`, replacing what it held (its room is kept).
void utf8_lossy_into(std::string& out, std::string_view bytes);

// The Unicode White_Space property.
bool is_unicode_white_space(char32_t c);

// `text` without leading and trailing Unicode white space (`text` must be valid UTF-8).
std::string_view trim_unicode_white_space(std::string_view text);
// `text` without trailing Unicode white space.
std::string_view trim_end_unicode_white_space(std::string_view text);

// The value of a hexadecimal digit (0-9, a-f, A-F), or -1 for any other character.
int hex_digit_value(char c);

// ASCII letters lower-cased (upper-cased) in place, every other byte unchanged.
void ascii_lower_in_place(std::string& text);
void ascii_upper_in_place(std::string& text);

// Appends `text` with the JSON string escapes, without the surrounding quotes: \" \\ \b \t \n
// \f \r, \u00xx (lower-case) for the other codes below 32; 127 and all else copied unchanged.
// Ill-formed UTF-8 is replaced by U+FFFD.
void json_escape_into(std::string& out, std::string_view text);

// Appends `text` with the structure-dump escapes, without the quotes: \\ \" \t \r \n \0; a
// non-printable character (Cc, Cf, Cs, Co, Cn, Zl, Zp, Zs other than U+0020) or a
// Grapheme_Extend character as \u{h} (lower-case hex, no leading zeros); a single quote and
// everything else unchanged. Ill-formed UTF-8 is replaced by U+FFFD.
void dump_escape_into(std::string& out, std::string_view text);

// As dump_escape_into, but each byte of an ill-formed sequence is written as \xHH (upper case).
void dump_escape_path_into(std::string& out, std::string_view bytes);

// `text` quoted and escaped for the dump: "a\"b".
std::string dump_quoted(std::string_view text);

// A path used as text: its bytes as UTF-8, ill-formed sequences replaced by U+FFFD.
std::string path_to_text(const std::filesystem::path& path);

// A path in the dump form: quoted, escaped as text, invalid bytes as \xHH ("a\xFF").
std::string path_dump(const std::filesystem::path& path);

}  // namespace model_types
