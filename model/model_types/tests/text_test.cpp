// Text escapes of both forms, lossy UTF-8 and the path forms.
#include <gtest/gtest.h>

#include <string>

#include "model_types/text.hpp"

namespace {
using model_types::dump_quoted;

std::string json_escaped(std::string_view s) {
    std::string out;
    model_types::json_escape_into(out, s);
    return out;
}

TEST(JsonEscape, ControlCharactersQuotesAndRawBytes) {
    const std::pair<std::string, std::string> rows[] = {
        {"q\"", "q\\\""},
        {"\\", "\\\\"},
        {"\b\t\n\f\r", "\\b\\t\\n\\f\\r"},
        {std::string(1, '\0'), "\\u0000"},
        {"\x01", "\\u0001"},
        {"\x0b", "\\u000b"},
        {"\x1b", "\\u001b"},
        {"\x1f", "\\u001f"},
        {"\x7f", "\x7f"},
        {"\xC3\xA9/\xE2\x82\xAC", "\xC3\xA9/\xE2\x82\xAC"},  // é / € copied raw, solidus unescaped
        {"'", "'"},
        // Ill-formed UTF-8 never reaches the output raw.
        {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
    };
    for (const auto& [in, out] : rows) EXPECT_EQ(json_escaped(in), out) << in;
}

TEST(DumpEscape, AsciiAndUnicodeProperties) {
    const std::pair<std::string, std::string> rows[] = {
        {"\n", "\\n"},
        {"\t", "\\t"},
        {"\r", "\\r"},
        {"\"", "\\\""},
        {"\\", "\\\\"},
        {std::string(1, '\0'), "\\0"},
        {"'", "'"},
        {" ", " "},
        {"\x07", "\\u{7}"},
        {"\x08", "\\u{8}"},
        {"\x0c", "\\u{c}"},
        {"\x1b", "\\u{1b}"},
        {"\x7f", "\\u{7f}"},
        {"\xC2\xA0", "\\u{a0}"},          // no-break space (Zs)
        {"\xC2\xAD", "\\u{ad}"},          // soft hyphen (Cf)
        {"e\xCC\x81", "e\\u{301}"},       // combining acute (Grapheme_Extend)
        {"\xE2\x80\x8B", "\\u{200b}"},    // zero width space (Cf)
        {"\xE2\x80\x8C", "\\u{200c}"},    // zero width non-joiner (Grapheme_Extend)
        {"\xE2\x80\xA8", "\\u{2028}"},    // line separator (Zl)
        {"\xE2\x80\xA9", "\\u{2029}"},    // paragraph separator (Zp)
        {"\xE3\x80\x80", "\\u{3000}"},    // ideographic space (Zs)
        {"\xEF\xBB\xBF", "\\u{feff}"},    // byte order mark (Cf)
        {"\xEE\x80\x80", "\\u{e000}"},    // private use (Co)
        {"\xCD\xB8", "\\u{378}"},         // unassigned (Cn)
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},  // é € 😀 raw
        {"a\xFF", "a\xEF\xBF\xBD"},
    };
    for (const auto& [in, out] : rows) EXPECT_EQ(dump_quoted(in), "\"" + out + "\"") << in;
}

TEST(DumpEscape, CompactTextNeverHoldsALineBreak) {
    const std::string s = dump_quoted("line1\nline2\r\n\xE2\x80\xA8\xC2\x85");
    EXPECT_EQ(s.find('\n'), std::string::npos);
    EXPECT_EQ(s, "\"line1\\nline2\\r\\n\\u{2028}\\u{85}\"");
}

TEST(Utf8, LossyReplacesEachMaximalSubpart) {
    const std::pair<std::string, std::string> rows[] = {
        {"plain", "plain"},
        {"\xC3\xA9", "\xC3\xA9"},
        {"\xFF", "\xEF\xBF\xBD"},
        {"\xC3", "\xEF\xBF\xBD"},                          // truncated two-byte sequence
        {"\xE2\x82", "\xEF\xBF\xBD"},                      // truncated three-byte sequence: one U+FFFD
        {"\xE2\x82" "A", "\xEF\xBF\xBD" "A"},
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},          // overlong: two bytes, two replacements
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // beyond U+10FFFF
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    };
    for (const auto& [in, out] : rows) {
        EXPECT_EQ(model_types::utf8_lossy(in), out);
        EXPECT_EQ(model_types::is_valid_utf8(in), in == out);
    }
}

TEST(PathForms, InvalidBytesAsUpperCaseHexInTheDump) {
    EXPECT_EQ(model_types::path_dump(std::filesystem::path("a\xFF")), "\"a\\xFF\"");
    EXPECT_EQ(model_types::path_dump(std::filesystem::path("/t/\xC3\xA9\xE2\x82\"q")), "\"/t/\xC3\xA9\\xE2\\x82\\\"q\"");
    EXPECT_EQ(model_types::path_dump(std::filesystem::path("x\ny")), "\"x\\ny\"");
    EXPECT_EQ(model_types::path_to_text(std::filesystem::path("a\xFF" "b")), "a\xEF\xBF\xBD" "b");
}

}  // namespace
