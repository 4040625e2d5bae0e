/*
 * Tests read_ron_map, which parses RON text into a FileMap of string keys and FileNode values
 * carrying 1-based positions, and the writers ron_string and neutralize_ron_comment_text. The
 * reader tests cover each value form and the kind it gets, positions, "#" dead-letter lines after
 * the map, the error codes for rejected input, and the nesting limit. The writer tests feed each
 * written literal or comment back through read_ron_map, so that writer and reader are checked
 * against each other.
 */
#include <cli_configs/file_format/ron.hpp>

#include <gtest/gtest.h>

namespace cli_configs::file_format {
namespace {

using Kind = FileNode::Kind;

// Returns the value of the first entry with the key. A missing key records a non-fatal failure and
// returns a default FileNode that lives for the whole run, so the caller's checks go on and fail
// on its kind.
const FileNode& value_of(const FileMap& map, std::string_view key) {
    for (const auto& e : map.entries) {
        if (e.key == key) return *e.value;
    }
    static const FileNode missing{};
    ADD_FAILURE() << "no key " << key;
    return missing;
}

TEST(CliConfigsRonReader, ReadsEveryValueFormAndKeepsTheOnesTheConfigurationUses) {
    // Block comments nest, so "still comment" stays inside the comment; trailing commas and raw
    // strings with any number of '#' are accepted in keys and values alike.
    const std::string text = R"(// leading comment
/* block /* nested */ still comment */
{
    "none": None, "unit": (), "some": Some("x" ,),
    r"raw key": r#"raw "quoted" text"#,
    r##"k2"##: r"plain raw",
    "t": true, "f": false,
    "dec": +0_12, "neg": -5, "hex": 0x1F, "oct": 0o17, "bin": 0b101, "big": 18446744073709551616, "suffixed": 7u32,
    "float": 1.5e3, "inf": -inf, "nan": NaN, "ch": '\'', "bytes": b"\xff", "rawbytes": br#"x"#,
    "ident": AsyncStatelessFilesystemTraversal, "rawident": r#Some,
    "list": ["a\n\t\"\\\'\0\u{1F600}\u00e9\/", r"b", ], "empty": [],
    "exotic": Foo(a: [r#"x"#, 'c', 1.5e3, (1, ())], b: {1: 2, "k": Bar}, c: Unit, d: Tuple(1, 2,)),
    "map": {Some(1): [None]},
}
)";
    auto map = read_ron_map(text);
    ASSERT_TRUE(map) << map.error().code;
    // One entry per key of the text, the exotic forms included, so nothing is dropped.
    EXPECT_EQ(map->entries.size(), 26u);
    EXPECT_EQ(value_of(*map, "none").kind, Kind::Null);
    EXPECT_EQ(value_of(*map, "unit").kind, Kind::Null);
    ASSERT_EQ(value_of(*map, "some").kind, Kind::Some);
    EXPECT_EQ(value_of(*map, "some").items.at(0)->text, "x");
    EXPECT_EQ(value_of(*map, "raw key").text, "raw \"quoted\" text");
    EXPECT_EQ(value_of(*map, "k2").text, "plain raw");
    EXPECT_TRUE(value_of(*map, "t").boolean);
    EXPECT_EQ(value_of(*map, "f").kind, Kind::Bool);
    // The leading '+' and the '_' separator are skipped: "+0_12" gives 12.
    EXPECT_EQ(value_of(*map, "dec").magnitude, 12u);
    EXPECT_TRUE(value_of(*map, "neg").negative);
    // 0x1F is 31, 0o17 is 15 and 0b101 is 5.
    EXPECT_EQ(value_of(*map, "hex").magnitude, 31u);
    EXPECT_EQ(value_of(*map, "oct").magnitude, 15u);
    EXPECT_EQ(value_of(*map, "bin").magnitude, 5u);
    // 18446744073709551616 is 2^64, one above the largest 64-bit unsigned value, so it sets
    // overflow instead of wrapping.
    EXPECT_TRUE(value_of(*map, "big").overflow);
    EXPECT_EQ(value_of(*map, "suffixed").magnitude, 7u);
    EXPECT_EQ(value_of(*map, "float").kind, Kind::Float);
    EXPECT_EQ(value_of(*map, "inf").kind, Kind::Float);
    EXPECT_EQ(value_of(*map, "nan").kind, Kind::Float);
    // Forms the configuration does not use, such as chars and named structs, come back as
    // Kind::Other.
    EXPECT_EQ(value_of(*map, "ch").kind, Kind::Other);
    EXPECT_EQ(value_of(*map, "ident").kind, Kind::Ident);
    EXPECT_EQ(value_of(*map, "ident").text, "AsyncStatelessFilesystemTraversal");
    EXPECT_EQ(value_of(*map, "rawident").text, "Some");
    const FileNode& list = value_of(*map, "list");
    ASSERT_EQ(list.kind, Kind::Seq);
    ASSERT_EQ(list.items.size(), 2u);
    EXPECT_EQ(list.items[0]->text, std::string("a\n\t\"\\'\0\xF0\x9F\x98\x80\xC3\xA9/", 14));
    EXPECT_EQ(value_of(*map, "empty").items.size(), 0u);
    EXPECT_EQ(value_of(*map, "exotic").kind, Kind::Other);
}

TEST(CliConfigsRonReader, PositionsAreLineAndColumn) {
    auto map = read_ron_map("{\n    \"a\": 1,\n  \"b\": x y}");
    ASSERT_FALSE(map);
    EXPECT_EQ(map.error().position, (Position{3, 10}));
    auto ok = read_ron_map("{\n  \"a\": [\n     \"x\"]}");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->entries[0].key_pos, (Position{2, 3}));
    EXPECT_EQ(ok->entries[0].value->items[0]->pos, (Position{3, 6}));
}

TEST(CliConfigsRonReader, DeadLetterLinesAfterTheMapAreSkipped) {
    const std::string doc = "{\n    \"a\": 1,\n}\n\n/*\n docs with # and .*\\/proc/.* inside\n*/\n";
    for (const std::string& tail : {std::string{}, std::string{"\n# dl:/tmp/x"}, std::string{"\n# dl:/a\n# dl:/b */ {"},
                                    std::string{"\n# dl:/a/* unbalanced"}}) {
        auto map = read_ron_map(doc + tail);
        EXPECT_TRUE(map) << tail << ": " << (map ? "" : map.error().code);
    }
    // Directly after the brace, on the same line, "#" is not a dead-letter line.
    EXPECT_FALSE(read_ron_map("{\"a\": 1} # x"));
    // A "#" line before the map is not RON either.
    EXPECT_FALSE(read_ron_map("# dl:/x\n{\"a\": 1}"));
}

// Codes are matched by substring, so each case lists only its distinctive part. A bare identifier
// key and a number key are both refused because keys must be strings. "\xff" is refused in a plain
// string but accepted in the b"..." byte string above.
TEST(CliConfigsRonReader, RejectsWhatIsNotOneMapWithStringKeys) {
    struct Case {
        std::string text;
        std::string code_part;
    };
    const std::vector<Case> cases{
        {"(dal_impl: None)", "expected struct ScannerConfig"},
        {"", "expected struct ScannerConfig"},
        {"[]", "expected struct ScannerConfig"},
        {"{dal_impl: None}", "expected a field identifier"},
        {"{1: 2}", "expected a field identifier"},
        {"{\"a\": 1} {}", "trailing characters"},
        {"{\"a\": 1", "expected `,` or `}`"},
        {"{\"a\" 1}", "expected `:`"},
        {"{\"a\": }", "expected a value"},
        {"{\"a\": \"open}", "unterminated string"},
        {"{\"a\": r#\"x\"}", "unterminated raw string"},
        {"{\"a\": \"\\q\"}", "invalid escape"},
        {"{\"a\": \"\\u{D800}\"}", "invalid character"},
        {"{\"a\": \"\\xff\"}", "above 0x7F"},
        {"{\"a\": 1} /* open /* nested */", "unclosed block comment"},
        {"{\"a\": 12abc}", "number"},
        {"{\"a\": 12i7}", "suffix"},
        {"{\"a\": Some 1}", "expected `(` after `Some`"},
        {"{\"a\": [1 2]}", "expected `,` or `]`"},
    };
    for (const auto& c : cases) {
        auto map = read_ron_map(c.text);
        ASSERT_FALSE(map) << c.text;
        EXPECT_NE(map.error().code.find(c.code_part), std::string::npos) << c.text << " -> " << map.error().code;
    }
}

// nested(n) puts n brackets inside the map's braces: kRonMaxDepth - 1 of them parse and
// kRonMaxDepth hit the limit. The 100000 unclosed parentheses, alone or after one long identifier,
// must come back as an error; a crash would end the test binary.
TEST(CliConfigsRonReader, NestingBeyondTheLimitFailsInsteadOfRecursingOn) {
    const auto nested = [](std::size_t levels) {
        return "{\"deep\": " + std::string(levels, '[') + std::string(levels, ']') + "}";
    };
    EXPECT_TRUE(read_ron_map(nested(kRonMaxDepth - 1)));
    auto too_deep = read_ron_map(nested(kRonMaxDepth));
    ASSERT_FALSE(too_deep);
    EXPECT_NE(too_deep.error().code.find("nesting limit"), std::string::npos);
    EXPECT_FALSE(read_ron_map("{\"deep\": " + std::string(100000, '(') + "}"));
    EXPECT_FALSE(read_ron_map("{\"deep\": " + std::string(100000, 'S') + std::string(100000, '(') + "}"));
}

// Each string is written with ron_string, read back as the value of a one-entry map, and must
// match byte for byte, including NUL, control bytes and multi-byte UTF-8.
TEST(CliConfigsRonWriter, StringsReadBackUnchanged) {
    for (const std::string& s :
         {std::string{"plain"}, std::string{"q\"uo'te\\s"}, std::string{"line\nfeed\r\ttab"}, std::string("nul\0x", 5),
          std::string{"\x01\x7f bell"}, std::string{"\xC3\xA9t\xC3\xA9 \xE2\x80\xA8 \xF0\x9F\x98\x80"},
          std::string{".*/proc/.*"}}) {
        const std::string literal = ron_string(s);
        auto map = read_ron_map("{\"k\": " + literal + "}");
        ASSERT_TRUE(map) << literal;
        EXPECT_EQ(map->entries.at(0).value->text, s) << literal;
    }
    // Both quote kinds, the backslash and the newline are escaped.
    EXPECT_EQ(ron_string("a'b\"c\\d\n"), "\"a\\'b\\\"c\\\\d\\n\"");
}

TEST(CliConfigsRonWriter, CommentTextCanNeitherOpenNorCloseAComment) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"no delimiters", "no delimiters"},
        {".*/proc/.*", ".*\\/proc/.*"},
        {"/*", "/\\*"},
        {"*/", "*\\/"},
        {"/*/", "/\\*\\/"},
        {"*/*", "*\\/\\*"},
        {"**//", "**\\//"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(neutralize_ron_comment_text(in), out) << in;
        auto map = read_ron_map("{\"a\": 1}\n/*\n" + neutralize_ron_comment_text(in) + "\n*/\n");
        EXPECT_TRUE(map) << in;
    }
}

}  // namespace
}  // namespace cli_configs::file_format
