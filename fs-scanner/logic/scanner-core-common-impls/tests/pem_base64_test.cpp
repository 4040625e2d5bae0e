#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scanner_core_common_impls/pem/base64.hpp"
#include "scanner_core_common_impls/pem/pem_headers.hpp"
#include "scanner_core_common_impls/pem/pem_parser.hpp"

namespace b64 = scanner_core_common_impls::base64;
namespace pem = scanner_core_common_impls::pem;

namespace {
std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }
}  // namespace

TEST(Base64, StrictDecoding) {
    struct Case {
        const char* text;
        std::optional<std::string> decoded;
    };
    const std::vector<Case> cases = {
        {"", std::string()},
        {"Zg==", std::string("f")},
        {"Zm8=", std::string("fo")},
        {"Zm9v", std::string("foo")},
        {"Zm9vYmFy", std::string("foobar")},
        {"Zg", std::nullopt},      // padding required
        {"Zg=", std::nullopt},     // incomplete padding
        {"Zg===", std::nullopt},   // too much padding
        {"Z===", std::nullopt},
        {"Zh==", std::nullopt},    // non-zero unused bits
        {"Zm9v=", std::nullopt},   // padding after a full group
        {"Zm=9", std::nullopt},    // '=' inside
        {"Zm9v\n", std::nullopt},  // white space is the caller's business
        {"Zm-_", std::nullopt},    // URL-safe characters in the standard alphabet
    };
    for (const auto& c : cases) {
        auto r = b64::decode(c.text);
        if (!c.decoded) {
            EXPECT_FALSE(r.has_value()) << c.text;
        } else {
            ASSERT_TRUE(r.has_value()) << c.text;
            EXPECT_EQ(std::string(r->begin(), r->end()), *c.decoded) << c.text;
        }
    }
    auto url = b64::decode("-_8", b64::Alphabet::UrlSafe, b64::Padding::Forbidden);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(*url, (std::vector<std::uint8_t>{0xFB, 0xFF}));
    EXPECT_FALSE(b64::decode("-_8=", b64::Alphabet::UrlSafe, b64::Padding::Forbidden).has_value());
    EXPECT_TRUE(b64::decode("-_8", b64::Alphabet::UrlSafe, b64::Padding::Optional).has_value());
}

// The PEM form: the unused bits of a padded last group are dropped, whatever they hold; nothing else changes.
TEST(Base64, UnusedBitsDroppedKeepsEveryOtherRule) {
    struct Case {
        const char* text;
        std::optional<std::string> decoded;
    };
    const std::vector<Case> cases = {
        {"Zg==", std::string("f")},
        {"Zh==", std::string("f")},     // 4 unused bits: 0001
        {"Zv==", std::string("f")},     // 1111
        {"Zm9=", std::string("fo")},    // 2 unused bits: 01
        {"Zm9vYmE=", std::string("fooba")},
        {"Zm9vYmF=", std::string("fooba")},
        {"Zm9vYmF", std::nullopt},      // padding is still required
        {"Zh", std::nullopt},
        {"Zh=", std::nullopt},          // incomplete padding
        {"Zh===", std::nullopt},        // too much padding
        {"Zm9v=", std::nullopt},        // padding after a full group
        {"Zh==Zm9v", std::nullopt},     // '=' inside
        {"Zh==\n", std::nullopt},       // white space is the caller's business
        {"Zm-_", std::nullopt},         // URL-safe characters
    };
    for (const auto& c : cases) {
        auto r = b64::decode(c.text, b64::Alphabet::Standard, b64::Padding::Required, b64::UnusedBits::Dropped);
        if (!c.decoded) {
            EXPECT_FALSE(r.has_value()) << c.text;
        } else {
            ASSERT_TRUE(r.has_value()) << c.text;
            EXPECT_EQ(std::string(r->begin(), r->end()), *c.decoded) << c.text;
        }
    }
}

TEST(PemParser, BlocksInFileOrderWithLabelsAndBodies) {
    const std::string text =
        "comment line\n"
        "-----BEGIN CERTIFICATE-----\r\n"
        "Zm9v\r\n"
        "YmFy\r\n"
        "-----END CERTIFICATE-----\r\n"
        "between\n"
        "  -----BEGIN RSA PRIVATE KEY-----  \n"
        "Proc-Type: 4,ENCRYPTED\n"
        "DEK-Info: AES-128-CBC,\n"
        " 00112233\n"
        "\n"
        "YWJj\n"
        "-----END RSA PRIVATE KEY-----\n"
        "-----BEGIN EMPTY-----\n"
        "-----END EMPTY-----";
    auto blocks = pem::parse_blocks(bytes_of(text));
    ASSERT_TRUE(blocks.has_value()) << blocks.error();
    ASSERT_EQ(blocks->size(), 3u);
    EXPECT_EQ((*blocks)[0].label, "CERTIFICATE");
    EXPECT_EQ((*blocks)[0].contents, bytes_of("foobar"));
    EXPECT_EQ((*blocks)[1].label, "RSA PRIVATE KEY");
    EXPECT_EQ((*blocks)[1].contents, bytes_of("abc"));
    EXPECT_EQ((*blocks)[2].label, "EMPTY");
    EXPECT_TRUE((*blocks)[2].contents.empty());
    // Header lines stay apart from the body, the continuation line with them.
    EXPECT_TRUE((*blocks)[0].headers.empty());
    EXPECT_EQ((*blocks)[1].headers, "Proc-Type: 4,ENCRYPTED\nDEK-Info: AES-128-CBC,\n 00112233\n");
    EXPECT_TRUE((*blocks)[2].headers.empty());
}

TEST(PemParser, HeaderLinesBeforeTheBodyOnly) {
    // CR LF line ends and trailing blanks go; a line with a colon after the first data line is body
    // text (and here no Base64, so the split fails); a header line in a block without a blank line
    // before the body still counts.
    auto blocks = pem::parse_blocks(bytes_of("-----BEGIN A-----\r\nComment: x  \r\n\tmore\r\nZm9v\r\n-----END A-----\r\n"
                                             "-----BEGIN B-----\nZm9v\n-----END B-----\n"));
    ASSERT_TRUE(blocks.has_value()) << blocks.error();
    ASSERT_EQ(blocks->size(), 2u);
    EXPECT_EQ((*blocks)[0].headers, "Comment: x\n\tmore\n");
    EXPECT_EQ((*blocks)[0].contents, bytes_of("foo"));
    EXPECT_TRUE((*blocks)[1].headers.empty()) << "the next block starts with none";
    EXPECT_FALSE(pem::parse_blocks(bytes_of("-----BEGIN A-----\nZm9v\nDEK-Info: x\n-----END A-----\n")).has_value());
}

TEST(PemHeaders, OneFieldByItsExactName) {
    const std::string headers =
        "Proc-Type: 4,ENCRYPTED\n"
        "DEK-Info:AES-128-CBC,00FF  \n"
        "Comment: first\n"
        "  second\n"
        "comment: other case\n"
        "Twice: 1\n"
        "Twice: 2\n"
        " Indented: x\n";
    struct Case {
        const char* name;
        std::optional<std::string_view> value;
    };
    const Case cases[] = {
        {"Proc-Type", "4,ENCRYPTED"},
        {"DEK-Info", "AES-128-CBC,00FF"},
        {"Comment", "first\n  second"},  // a continuation line belongs to its field
        {"comment", "other case"},
        {"Twice", std::nullopt},        // two fields of one name: neither counts
        {"Indented", std::nullopt},     // a continuation line opens no field
        {"Missing", std::nullopt},
        {"Proc", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(pem::header_value(headers, c.name), c.value) << c.name;
    EXPECT_EQ(pem::header_value("", "Proc-Type"), std::nullopt);
    EXPECT_EQ(pem::header_value("Proc-Type: 4,ENCRYPTED", "Proc-Type"), "4,ENCRYPTED") << "no final line end";
}

TEST(PemParser, TextBeforeTheDashesOfABeginLineIsOutsideTheBlock) {
    struct Case {
        const char* name;
        std::string text;
        std::string label;
    };
    const std::vector<Case> cases = {
        {"UTF-8 byte-order mark", "\xEF\xBB\xBF-----BEGIN CERTIFICATE-----\r\nZm9v\r\n-----END CERTIFICATE-----\r\n",
         "CERTIFICATE"},
        {"text and a colon", "key: -----BEGIN A-----\nZm9v\n-----END A-----\n", "A"},
        {"dashes without a boundary first", "-----BEGIN-----BEGIN A-----\nZm9v\n-----END A-----\n", "A"},
        {"binary lines, then a BEGIN line that is no boundary, then the block",
         std::string("\x00\x01-\n\xFF--\n", 8) + "x -----BEGINx\n\n-----BEGIN A-----\nZm9v\n-----END A-----\n", "A"},
    };
    for (const auto& c : cases) {
        auto blocks = pem::parse_blocks(bytes_of(c.text));
        ASSERT_TRUE(blocks.has_value()) << c.name;
        ASSERT_EQ(blocks->size(), 1u) << c.name;
        EXPECT_EQ((*blocks)[0].label, c.label) << c.name;
        EXPECT_EQ((*blocks)[0].contents, bytes_of("foo")) << c.name;
    }
    // Text after the closing dashes still makes the line no BEGIN line.
    auto trailing = pem::parse_blocks(bytes_of("-----BEGIN A----- x\nZm9v\n-----END A-----\n"));
    ASSERT_TRUE(trailing.has_value());
    EXPECT_TRUE(trailing->empty());
}

TEST(PemParser, MalformedBlockFailsTheWholeSplit) {
    const std::string good = "-----BEGIN A-----\nZm9v\n-----END A-----\n";
    struct Case {
        const char* name;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"END label mismatch", good + "-----BEGIN B-----\nZm9v\n-----END C-----\n"},
        {"bad base64", good + "-----BEGIN B-----\nZm9v!\n-----END B-----\n"},
        {"PGP checksum line", good + "-----BEGIN PGP MESSAGE-----\n\nZm9v\n=abcd\n-----END PGP MESSAGE-----\n"},
        {"BEGIN inside a block", "-----BEGIN A-----\nZm9v\n-----BEGIN B-----\nZm9v\n-----END B-----\n"},
        {"BEGIN after text inside a block", "-----BEGIN A-----\nZm9v\nx -----BEGIN B-----\nZm9v\n-----END B-----\n"},
        {"PGP armour after a byte-order mark",
         "\xEF\xBB\xBF-----BEGIN PGP PUBLIC KEY BLOCK-----\n\nZm9v\n=abcd\n-----END PGP PUBLIC KEY BLOCK-----\n"},
        {"malformed END line", "-----BEGIN A-----\nZm9v\n-----END A\n"},
    };
    for (const auto& c : cases) EXPECT_FALSE(pem::parse_blocks(bytes_of(c.text)).has_value()) << c.name;
}

TEST(PemParser, LenientCases) {
    // No blocks at all, a BEGIN without the space (label on the next line), and an unterminated last block.
    struct Case {
        const char* name;
        std::string text;
        std::size_t blocks;
    };
    const std::vector<Case> cases = {
        {"plain text", "hello\nworld\n", 0},
        {"binary", std::string("\x30\x82\x00\x00-----\0\xff", 10), 0},
        {"BEGIN without label on its line", "-----BEGIN\nCERTIFICATE-----\nZm9v\n-----END CERTIFICATE-----\n", 0},
        {"unterminated last block", "-----BEGIN A-----\nZm9v\n-----END A-----\n-----BEGIN B-----\nZm9v\n", 1},
        {"PGP armour without checksum",
         "-----BEGIN PGP PUBLIC KEY BLOCK-----\nVersion: x\n\nZm9v\n-----END PGP PUBLIC KEY BLOCK-----\n", 1},
    };
    for (const auto& c : cases) {
        auto r = pem::parse_blocks(bytes_of(c.text));
        ASSERT_TRUE(r.has_value()) << c.name;
        EXPECT_EQ(r->size(), c.blocks) << c.name;
    }
}
