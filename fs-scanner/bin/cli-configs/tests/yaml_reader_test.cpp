/*
 * Tests read_yaml_map and yaml_string. The reader must accept exactly one document whose top level
 * is a mapping and keep repeated keys in order with 1-based positions. It resolves plain scalars
 * by the YAML 1.2 core schema, keeps quoted or !!str-tagged scalars as text, resolves aliases, and
 * enforces kYamlMaxDepth. The writer test reads each written string back through the reader.
 */
#include <cli_configs/file_format/yaml.hpp>

#include <gtest/gtest.h>

namespace cli_configs::file_format {
namespace {

using Kind = FileNode::Kind;

TEST(CliConfigsYamlReader, PlainScalarsResolveByTheCoreSchemaAndQuotedOnesStayText) {
    struct Case {
        std::string value;
        Kind kind;
    };
    const std::vector<Case> cases{
        {"", Kind::Null},          {"~", Kind::Null},         {"null", Kind::Null},      {"NULL", Kind::Null},
        {"true", Kind::Bool},      {"False", Kind::Bool},     {"yes", Kind::Text},       {"on", Kind::Text},
        {"12", Kind::Int},         {"-3", Kind::Int},         {"+0x1F", Kind::Text},     {"0x1F", Kind::Int},
        {"0o17", Kind::Int},       {"1.5", Kind::Float},      {".inf", Kind::Float},     {"1e3", Kind::Float},
        {"127.0.0.1", Kind::Text}, {"\"12\"", Kind::Text},    {"'true'", Kind::Text},    {"\"~\"", Kind::Text},
        {"!!str 12", Kind::Text},  {"/etc", Kind::Text},      {"[a, b]", Kind::Seq},     {"{a: b}", Kind::Other},
    };
    for (const auto& c : cases) {
        auto map = read_yaml_map("k: " + c.value + "\n");
        ASSERT_TRUE(map) << c.value << ": " << map.error().message;
        ASSERT_EQ(map->entries.size(), 1u) << c.value;
        EXPECT_EQ(map->entries[0].value->kind, c.kind) << c.value;
    }
    auto quoted = read_yaml_map("k: \"a\\tb\"\n");
    ASSERT_TRUE(quoted);
    EXPECT_EQ(quoted->entries[0].value->text, "a\tb");
}

TEST(CliConfigsYamlReader, RepeatedKeysAndSequencesAreKept) {
    auto map = read_yaml_map(
        "host: a\nhost: b\nlist:\n- x\n- 'y'\n-\n- [nested]\nanchored: &a [p, q]\nalias: *a\n# dl:/tmp/x\n");
    ASSERT_TRUE(map) << map.error().message;
    ASSERT_EQ(map->entries.size(), 5u);
    EXPECT_EQ(map->entries[0].key, "host");
    EXPECT_EQ(map->entries[1].key, "host");
    EXPECT_EQ(map->entries[1].key_pos, (Position{2, 1}));
    const FileNode& list = *map->entries[2].value;
    ASSERT_EQ(list.items.size(), 4u);
    EXPECT_EQ(list.items[1]->text, "y");
    EXPECT_EQ(list.items[2]->kind, Kind::Null);
    EXPECT_EQ(list.items[3]->kind, Kind::Seq);
    EXPECT_EQ(map->entries[4].value->items.size(), 2u);
}

TEST(CliConfigsYamlReader, RejectsWhatIsNotOneDocumentHoldingAMapping) {
    struct Case {
        std::string text;
        std::string message_part;
    };
    // An empty message_part matches any message, so the last three cases only need to fail.
    const std::vector<Case> cases{
        {"", "expected struct ScannerConfig"},
        {"# only a comment\n", "expected struct ScannerConfig"},
        {"- a\n- b\n", "invalid type: sequence, expected struct ScannerConfig"},
        {"just text\n", "expected struct ScannerConfig"},
        {"a: 1\n---\nb: 2\n", "more than one document"},
        {"a: [1, 2\n", ""},
        {"a: *nowhere\n", ""},
        {"a: b: c\n", ""},
    };
    for (const auto& c : cases) {
        auto map = read_yaml_map(c.text);
        ASSERT_FALSE(map) << c.text;
        EXPECT_NE(map.error().message.find(c.message_part), std::string::npos) << c.text << map.error().message;
    }
}

// kYamlMaxDepth - 1 brackets inside the map pass and kYamlMaxDepth hit the limit; 50000 unclosed
// brackets must give an error, not a crash.
TEST(CliConfigsYamlReader, NestingBeyondTheLimitFails) {
    const auto nested = [](std::size_t levels) {
        return "deep: " + std::string(levels, '[') + std::string(levels, ']') + "\n";
    };
    EXPECT_TRUE(read_yaml_map(nested(kYamlMaxDepth - 1)));
    auto too_deep = read_yaml_map(nested(kYamlMaxDepth));
    ASSERT_FALSE(too_deep);
    EXPECT_NE(too_deep.error().message.find("nesting limit"), std::string::npos);
    EXPECT_FALSE(read_yaml_map("deep: " + std::string(50000, '[') + "\n"));
}

// A string is written plain only when the reader would give it back as Text with the same bytes.
// Otherwise it is double-quoted: empty, null-like, boolean-like ("yes" too) and numeric strings, a
// leading "-", a space, ": " or " #". A control byte becomes a \x escape, while multi-byte UTF-8
// stays raw inside the quotes.
TEST(CliConfigsYamlWriter, StringsAreWrittenPlainOnlyWhenTheyReadBackAsTheSameString) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"/etc", "/etc"},
        {"127.0.0.1", "127.0.0.1"},
        {"build-with-tessaval-provided-script/pki/clients/<client-name>/identity.pem",
         "build-with-tessaval-provided-script/pki/clients/<client-name>/identity.pem"},
        {"", "\"\""},
        {"true", "\"true\""},
        {"yes", "\"yes\""},
        {"null", "\"null\""},
        {"1234", "\"1234\""},
        {"1.5", "\"1.5\""},
        {"-x", "\"-x\""},
        {"a b", "\"a b\""},
        {"a: b", "\"a: b\""},
        {"x # y", "\"x # y\""},
        {".*/proc/.*", "\".*/proc/.*\""},
        {"line\nbreak\t\"\\", "\"line\\nbreak\\t\\\"\\\\\""},
        {"\x01", "\"\\x01\""},
        {"\xC3\xA9", "\"\xC3\xA9\""},
    };
    // Each case checks both the literal written and that it reads back as the same Text.
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(yaml_string(in), out) << in;
        auto map = read_yaml_map("k: " + yaml_string(in) + "\n");
        ASSERT_TRUE(map) << in;
        EXPECT_EQ(map->entries.at(0).value->text, in) << in;
        EXPECT_EQ(map->entries.at(0).value->kind, FileNode::Kind::Text) << in;
    }
}

}  // namespace
}  // namespace cli_configs::file_format
