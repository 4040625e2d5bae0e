#include "scanner_core_common_impls/text/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace text = scanner_core_common_impls::text;

namespace {
std::span<const std::uint8_t> as_bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
}  // namespace

TEST(Utf8, StrictValidation) {
    struct Case {
        std::string bytes;
        bool valid;
    };
    const std::vector<Case> cases = {
        {"plain", true},
        {"caf\xC3\xA9", true},
        {"\xF0\x9F\x98\x80", true},
        {"\xE9", false},              // Latin-1
        {"\xC3", false},              // cut at the end
        {"\xC0\xAF", false},          // overlong
        {"\xED\xA0\x80", false},      // surrogate
        {"\xF4\x90\x80\x80", false},  // above U+10FFFF
        {"\xE2\x82", false},
    };
    for (const auto& c : cases) EXPECT_EQ(text::is_valid_utf8(as_bytes(c.bytes)), c.valid) << c.bytes;
}

TEST(Utf8, LossyReplacesMaximalSubparts) {
    EXPECT_EQ(text::utf8_lossy(as_bytes("a\xE9z")), "a\xEF\xBF\xBDz");
    // E2 82 is one maximal subpart of a three-byte sequence: one replacement character.
    EXPECT_EQ(text::utf8_lossy(as_bytes("\xE2\x82z")), "\xEF\xBF\xBDz");
    EXPECT_EQ(text::utf8_lossy(as_bytes("\xC0\xAF")), "\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(text::utf8_lossy(as_bytes("\xC3\n")), "\xEF\xBF\xBD\n");
}

TEST(Utf8, TrimsUnicodeWhiteSpaceOnly) {
    EXPECT_EQ(text::trim_unicode_white_space("\xC2\xA0 {x}\xE3\x80\x80\t"), "{x}");
    EXPECT_EQ(text::trim_unicode_white_space("\xE2\x80\x8B{x}"), "\xE2\x80\x8B{x}");  // U+200B is not white space
    EXPECT_EQ(text::trim_unicode_white_space("\xEF\xBB\xBF{x}"), "\xEF\xBB\xBF{x}");  // nor is a BOM
    EXPECT_EQ(text::trim_unicode_white_space(" \r\n"), "");
    EXPECT_EQ(text::trim_end_unicode_white_space(" a b\xE3\x80\x80\t\r\n"), " a b");
    EXPECT_EQ(text::trim_end_unicode_white_space("\xE3\x80\x80"), "");
    EXPECT_EQ(text::trim_end_unicode_white_space("a\x80 "), "a\x80");  // a stray byte is not white space
}
