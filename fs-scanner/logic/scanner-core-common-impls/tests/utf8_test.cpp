#include "scanner_core_common_impls/text/utf8.hpp"

#include <unicode/uloc.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scanner_core_common_impls/text/lower_case.hpp"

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

TEST(LowerCase, FullUnicodeMappingInTheRootLocale) {
    struct Case {
        std::string text;
        std::string lower;
    };
    const std::vector<Case> cases = {
        {"GET Example.COM", "get example.com"},
        {"\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9"},                  // ÉTÉ
        {"\xC4\xB0", "i\xCC\x87"},                                  // İ becomes i and a combining dot
        {"\xE2\x84\xAA", "k"},                                       // KELVIN SIGN
        {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},  // a final sigma
        {"\xCE\xA3\xCE\xA3\n\xCE\xA3", "\xCF\x83\xCF\x82\n\xCF\x83"},  // which a line feed ends
        {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},
        {"", ""},
    };
    // Whatever the process's default locale: a Turkish one would map I to a dotless i.
    const std::string before = uloc_getDefault();
    UErrorCode status = U_ZERO_ERROR;
    uloc_setDefault("tr_TR", &status);
    for (const auto& c : cases) EXPECT_EQ(text::unicode_lower(c.text), c.lower) << c.text;
    EXPECT_EQ(text::unicode_lower("I\xC3\x89"), "i\xC3\xA9");
    uloc_setDefault(before.c_str(), &status);
    // Line by line gives the same as the whole text.
    EXPECT_EQ(text::unicode_lower("\xCE\xA3\xCE\xA3") + "\n" + text::unicode_lower("\xCE\xA3"),
              text::unicode_lower("\xCE\xA3\xCE\xA3\n\xCE\xA3"));
}
