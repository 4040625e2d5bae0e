/*
 * Tests a pull-style strict JSON reader in four ways: whole-document validation, a depth limit on
 * the bounded skip against the unbounded skip_value_any_depth, a step-by-step walk through keys,
 * strings, numbers and arrays, and surrogate-pair decoding. Each test builds a reader over a
 * string, drives it in the order the JSON grammar expects, and calls finish last to reject
 * anything left after the value.
 */
#include "scanner_core_common_impls/json/strict_json_reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using scanner_core_common_impls::json::StrictJsonReader;
using scanner_core_common_impls::json::ValueKind;

namespace {
// A document is valid only when one value skips and finish then succeeds. Input such as "1 2" or
// "{}{}" parses its first value and then fails in finish.
bool valid_document(std::string_view text) {
    StrictJsonReader r(text);
    return r.skip_value().has_value() && r.finish().has_value();
}
}  // namespace

TEST(StrictJson, ValidatesWholeDocuments) {
    struct Case {
        const char* text;
        bool valid;
    };
    const std::vector<Case> cases = {
        {R"({"a":[1,-0.5e+3,true,false,null,"x\u00e9\n"],"b":{}})", true},
        {" [ ] ", true},
        {"0", true},
        {R"("\ud800")", true},  // lone surrogate escape accepted
        {"", false},
        {"{", false},
        {"[1,]", false},
        {R"({"a":1,})", false},
        {"{\"a\" 1}", false},
        {"{1:2}", false},
        {"01", false},
        {"1.", false},
        {"-", false},
        {"1e", false},
        {"tru", false},
        {"nul", false},
        {R"("a\x")", false},
        {R"("\u12G4")", false},
        {"\"a\tb\"", false},  // raw control character
        {"\"abc", false},
        {"1 2", false},
        {"{}{}", false},
        {"\xC2\xA0{}", false},  // only JSON white space between tokens
    };
    // Each failure is labelled with its input text, so a broken case names itself.
    for (const auto& c : cases) EXPECT_EQ(valid_document(c.text), c.valid) << c.text;
}

// 100 nested arrays pass and 200 fail, so the bounded skip's depth limit lies at 100 or more and
// under 200.
TEST(StrictJson, NestingIsLimited) {
    std::string deep(200, '[');
    deep += std::string(200, ']');
    EXPECT_FALSE(valid_document(deep));
    std::string ok(100, '[');
    ok += std::string(100, ']');
    EXPECT_TRUE(valid_document(ok));
}

TEST(StrictJson, SkippingAtAnyDepthValidatesWithoutALimit) {
    auto skips = [](const std::string& text) {
        StrictJsonReader r(text);
        return r.skip_value_any_depth().has_value() && r.finish().has_value();
    };
    // 100000 levels pass the any-depth skip but not the bounded skip, so the two skips differ only
    // in the depth they allow.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    EXPECT_TRUE(skips(deep));
    EXPECT_FALSE(valid_document(deep));  // the bounded skip keeps its limit
    std::string mixed;
    for (int i = 0; i < 50000; ++i) mixed += "{\"k\":[";
    // A number far beyond double range, nested 100000 containers deep, is still accepted by the
    // skip.
    mixed += "1e400";
    for (int i = 0; i < 50000; ++i) mixed += "]}";
    EXPECT_TRUE(skips(mixed));
    const std::vector<std::pair<std::string, bool>> cases = {
        {R"({"a":[1,{"b":null}],"c":"x"})", true},
        {"[{]}", false},
        {"[1,]", false},
        {R"({"a" 1})", false},
        {R"({"a":1,})", false},
        {"[[[", false},
        {"[1 2]", false},
        {"{1:2}", false},
        {"[]]", false},
    };
    for (const auto& [text, ok] : cases) EXPECT_EQ(skips(text), ok) << text;
    // Inside an open container the skip takes one member's value and leaves the reader after it.
    StrictJsonReader r(R"({"deep":[[[{}]]],"next":true})");
    ASSERT_TRUE(r.begin_object().has_value());
    // next_key_token gives an error, no key when the object has ended, or a token whose raw text
    // is the key as written.
    auto key = r.next_key_token();
    ASSERT_TRUE(key.has_value() && key->has_value());
    EXPECT_EQ((*key)->raw, "deep");
    // After skipping the member's value, the reader is positioned to take the next key.
    ASSERT_TRUE(r.skip_value_any_depth().has_value());
    EXPECT_EQ(r.next_key().value().value(), "next");
    EXPECT_TRUE(r.read_bool().value());
    // An empty answer from next_key means the object has closed.
    EXPECT_FALSE(r.next_key().value().has_value());
    EXPECT_TRUE(r.finish().has_value());
}

TEST(StrictJson, PullWalkGivesViewsKeysAndKinds) {
    const std::string text = R"( {"k\u0065y": "va\"l", "plain": "v", "n": 12, "arr": [null, true]} )";
    StrictJsonReader r(text);
    ASSERT_EQ(r.peek_kind().value(), ValueKind::Object);
    ASSERT_TRUE(r.begin_object().has_value());

    auto k1 = r.next_key();
    ASSERT_TRUE(k1.has_value() && k1->has_value());
    EXPECT_EQ(**k1, "key");  // keys are decoded
    // read_string gives the raw text between the quotes, whether it has escapes, and decoded() to
    // unescape it.
    auto s1 = r.read_string();
    ASSERT_TRUE(s1.has_value());
    EXPECT_TRUE(s1->has_escapes);
    EXPECT_EQ(s1->raw, "va\\\"l");
    EXPECT_EQ(s1->decoded(), "va\"l");

    EXPECT_EQ(r.next_key().value().value(), "plain");
    auto s2 = r.read_string();
    ASSERT_TRUE(s2.has_value());
    EXPECT_FALSE(s2->has_escapes);
    // The pointer check proves raw views the source text instead of copying it, so that text must
    // outlive what is read.
    EXPECT_EQ(s2->raw.data(), text.data() + text.find("\"v\"") + 1);  // a view into the text

    EXPECT_EQ(r.next_key().value().value(), "n");
    EXPECT_EQ(r.peek_kind().value(), ValueKind::Number);
    // A number comes back as its literal text, not a converted value.
    EXPECT_EQ(r.read_number().value(), "12");

    EXPECT_EQ(r.next_key().value().value(), "arr");
    ASSERT_TRUE(r.begin_array().has_value());
    EXPECT_TRUE(r.next_element().value());
    EXPECT_TRUE(r.read_null().has_value());
    EXPECT_TRUE(r.next_element().value());
    EXPECT_TRUE(r.read_bool().value());
    // next_element answers false once the array closes.
    EXPECT_FALSE(r.next_element().value());
    // With the array closed, next_key resumes in the enclosing object and reports its end.
    auto end = r.next_key();
    ASSERT_TRUE(end.has_value());
    EXPECT_FALSE(end->has_value());
    EXPECT_TRUE(r.finish().has_value());
}

TEST(StrictJson, DecodesSurrogatePairs) {
    StrictJsonReader r(R"("\ud83d\ude00-\u00e9")");
    auto s = r.read_string();
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->decoded(), "\xF0\x9F\x98\x80-\xC3\xA9");
}
