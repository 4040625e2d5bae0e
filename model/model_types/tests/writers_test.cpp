// The generic writers on small declared types: shapes, markers, layouts.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "model_types/model_types.hpp"

namespace {

using model_types::dump;
using model_types::dump_pretty;
using model_types::to_json_string;

// An empty optional name writes JSON null and dumps as None; a present one dumps as Some(...).
struct Inner {
    std::uint32_t size;
    std::optional<std::string> name;
    DM_RECORD(Inner, size, name);
};
// A record with no fields writes "{}" as JSON and dumps as its bare type name.
struct Empty {
    DM_RECORD(Empty);
};

namespace sh {
// The alternatives cover three shapes: units, one-value tuples and a record.
DM_UNIT(Plain);
DM_UNIT(SecondOne);
DM_TUPLE(Wrapped, Inner);
DM_TUPLE(Many, std::vector<std::uint8_t>);
struct Named {
    std::string message;
    std::optional<std::uint64_t> code;
    DM_RECORD(Named, message, code);
};
DM_TUPLE(Nothing, Empty);
}  // namespace sh

// With the default tags, a unit alternative writes as a string of its name in snake_case, and any
// other as a one-key object under that name. The dump uses the type name.
struct Shape {
    DM_VARIANT(Shape, sh::Plain, sh::SecondOne, sh::Wrapped, sh::Many, sh::Named, sh::Nothing);
};
struct DeclaredShape {
    // The declared tags keep the alternatives' names exactly as written, e.g. "SecondOne".
    DM_VARIANT(DeclaredShape, sh::Plain, sh::SecondOne, sh::Wrapped);
    DM_JSON_DECLARED_TAGS;
};
struct InternalShape {
    DM_VARIANT(InternalShape, sh::SecondOne, sh::Wrapped, sh::Named);
    // The "$type" key holds the snake_case tag inside the object beside the wrapped record's own
    // fields. A unit becomes an object with the tag alone.
    DM_JSON_INTERNAL_TAG("$type");
};

struct Marked {
    std::string a;
    std::optional<std::vector<std::uint8_t>> fingerprint;
    Inner inner;
    std::optional<std::string> other;
    // In JSON, fingerprint is left out when empty, and inner's fields are written inline in
    // Marked's object. The dump ignores both markers.
    DM_RECORD(Marked, a, fingerprint, inner, other);
    DM_JSON_OMIT_IF_NONE(fingerprint);
    DM_JSON_FLATTEN(inner);
};

// Colour's JSON names are snake_case (DarkRed becomes "dark_red"); Flag's are the declared names
// as written ("WriteAll").
DM_ENUM(Colour, DarkRed, Blue)
DM_ENUM_DECLARED(Flag, Read, WriteAll)

struct Outer {
    std::vector<Shape> shapes;
    // Map entries come out in std::map key order, so "a" is written before "k\"".
    std::map<std::string, std::string> names;
    Colour colour;
    Flag flag;
    bool on;
    DM_RECORD(Outer, shapes, names, colour, flag, on);
};

struct Case {
    Shape value;
    const char* json;
    const char* dump;
};

// The rows show SecondOne written as "second_one", and an empty vector as "[]" or "[]" inside
// Many(...).
TEST(Writers, VariantShapesInBothForms) {
    const Case cases[] = {
        {sh::Plain{}, R"("plain")", "Plain"},
        {sh::SecondOne{}, R"("second_one")", "SecondOne"},
        {sh::Wrapped{Inner{128, std::nullopt}}, R"({"wrapped":{"size":128,"name":null}})",
         "Wrapped(Inner { size: 128, name: None })"},
        {sh::Many{{0, 255}}, R"({"many":[0,255]})", "Many([0, 255])"},
        {sh::Many{{}}, R"({"many":[]})", "Many([])"},
        {sh::Named{"x\"y", 7}, R"({"named":{"message":"x\"y","code":7}})", R"(Named { message: "x\"y", code: Some(7) })"},
        {sh::Nothing{}, R"({"nothing":{}})", "Nothing(Empty)"},
    };
    for (const auto& c : cases) {
        // to_json_string answers an expected; .value() here relies on every case having JSON text.
        EXPECT_EQ(to_json_string(c.value).value(), c.json);
        EXPECT_EQ(dump(c.value), c.dump);
    }
}

TEST(Writers, TagStyles) {
    EXPECT_EQ(to_json_string(DeclaredShape{sh::SecondOne{}}).value(), R"("SecondOne")");
    EXPECT_EQ(to_json_string(DeclaredShape{sh::Wrapped{Inner{1, "n"}}}).value(), R"({"Wrapped":{"size":1,"name":"n"}})");
    EXPECT_EQ(to_json_string(InternalShape{sh::Wrapped{Inner{1, "n"}}}).value(),
              R"({"$type":"wrapped","size":1,"name":"n"})");
    EXPECT_EQ(to_json_string(InternalShape{sh::Named{"m", std::nullopt}}).value(),
              R"({"$type":"named","message":"m","code":null})");
    EXPECT_EQ(to_json_string(InternalShape{sh::SecondOne{}}).value(), R"({"$type":"second_one"})");
    // The dump ignores the JSON markers.
    EXPECT_EQ(dump(InternalShape{sh::Wrapped{Inner{1, "n"}}}), R"(Wrapped(Inner { size: 1, name: Some("n") }))");
}

TEST(Writers, RecordMarkers) {
    Marked m{"a", std::nullopt, Inner{2, std::nullopt}, std::nullopt};
    // With no fingerprint its key is absent, while other, unmarked, is still written as null. The
    // flattened size and name land where inner stands among the fields.
    EXPECT_EQ(to_json_string(m).value(), R"({"a":"a","size":2,"name":null,"other":null})");
    EXPECT_EQ(dump(m), R"(Marked { a: "a", fingerprint: None, inner: Inner { size: 2, name: None }, other: None })");
    m.fingerprint = std::vector<std::uint8_t>{0, 255};
    EXPECT_EQ(to_json_string(m).value(), R"({"a":"a","fingerprint":[0,255],"size":2,"name":null,"other":null})");
}

TEST(Writers, EnumsMapsAndEmptyRecords) {
    Outer o{{sh::Plain{}}, {{"k\"", "v"}, {"a", "b"}}, Colour::DarkRed, Flag::WriteAll, true};
    EXPECT_EQ(to_json_string(o).value(),
              R"({"shapes":["plain"],"names":{"a":"b","k\"":"v"},"colour":"dark_red","flag":"WriteAll","on":true})");
    EXPECT_EQ(dump(o), R"(Outer { shapes: [Plain], names: {"a": "b", "k\"": "v"}, colour: DarkRed, flag: WriteAll, on: true })");
    EXPECT_EQ(to_json_string(Empty{}).value(), "{}");
    EXPECT_EQ(dump(Empty{}), "Empty");
    EXPECT_EQ(dump_pretty(Empty{}), "Empty");
    // enum_from_name matches the declared name case-sensitively, so "blue" fails.
    EXPECT_EQ(model_types::enum_from_name<Colour>("Blue"), Colour::Blue);
    EXPECT_EQ(model_types::enum_from_name<Colour>("blue"), std::nullopt);
}

TEST(Writers, PrettyLayout) {
    Outer o{{sh::Wrapped{Inner{512, "p"}}, sh::Plain{}}, {{"k", "v"}}, Colour::Blue, Flag::Read, false};
    // Each nesting level indents four spaces, and each field or element takes its own line ending
    // in a comma. Some(...) opens its own block too.
    EXPECT_EQ(dump_pretty(o),
              "Outer {\n"
              "    shapes: [\n"
              "        Wrapped(\n"
              "            Inner {\n"
              "                size: 512,\n"
              "                name: Some(\n"
              "                    \"p\",\n"
              "                ),\n"
              "            },\n"
              "        ),\n"
              "        Plain,\n"
              "    ],\n"
              "    names: {\n"
              "        \"k\": \"v\",\n"
              "    },\n"
              "    colour: Blue,\n"
              "    flag: Read,\n"
              "    on: false,\n"
              "}");
    Outer empty{{}, {}, Colour::Blue, Flag::Read, false};
    // Empty collections stay on one line as [] and {}.
    EXPECT_EQ(dump_pretty(empty), "Outer {\n    shapes: [],\n    names: {},\n    colour: Blue,\n    flag: Read,\n    on: false,\n}");
}

// for_each_field passes each field's name and a mutable reference, in declaration order.
TEST(Writers, ForEachFieldWalksInDeclarationOrder) {
    Marked m{"a", std::nullopt, Inner{2, std::nullopt}, std::string("o")};
    std::vector<std::string> names;
    model_types::for_each_field(m, [&](std::string_view name, auto& member) {
        names.emplace_back(name);
        // Only a plain std::string member is written. other is an optional string, so it keeps
        // "o", and only m.a changes.
        if constexpr (std::is_same_v<std::remove_cvref_t<decltype(member)>, std::string>) member = "changed";
    });
    EXPECT_EQ(names, (std::vector<std::string>{"a", "fingerprint", "inner", "other"}));
    EXPECT_EQ(m.a, "changed");
    EXPECT_EQ(model_types::field_count<Marked>(), 4u);
    EXPECT_EQ(model_types::type_name<Marked>(), "Marked");
    // alternative_name gives the type name of the held alternative.
    EXPECT_EQ(model_types::alternative_name(Shape{sh::Named{}}), "Named");
}

TEST(Writers, OutcomesAndPointers) {
    std::expected<std::uint32_t, std::string> ok = 3u, err = std::unexpected(std::string("bad"));
    std::expected<void, std::string> ok_void;
    // An expected dumps as Ok(...) or Err(...), and an expected<void> with a value as Ok(()).
    EXPECT_EQ(dump(ok), "Ok(3)");
    EXPECT_EQ(dump(err), "Err(\"bad\")");
    EXPECT_EQ(dump(ok_void), "Ok(())");
    EXPECT_EQ(dump_pretty(err), "Err(\n    \"bad\",\n)");
    model_types::Box<Inner> box(Inner{1, std::nullopt});
    // A Box writes and dumps as its content, with no wrapper.
    EXPECT_EQ(dump(box), "Inner { size: 1, name: None }");
    EXPECT_EQ(to_json_string(box).value(), R"({"size":1,"name":null})");
    std::int32_t negative = -13;
    EXPECT_EQ(dump(negative), "-13");
}

// The fields are chosen so that each rule for splitting JSON pieces has a case.
struct Listed {
    std::string name;
    std::vector<Inner> few;            // shorter than the pieces' length: written at once
    std::vector<std::uint8_t> bytes;   // numbers: never in pieces
    std::vector<Shape> shapes;         // the first long list: an element at a time
    std::vector<Inner> later;          // another long list: written at once
    std::vector<model_types::MilliTime> times;
    DM_RECORD(Listed, name, few, bytes, shapes, later, times);
};

// The pieces, one after the other, are the text to_json_string gives; the first list of at least `at` elements
// (of anything but numbers) is handed out an element at a time, all else at once.
TEST(Writers, JsonPiecesAreTheTextWithItsFirstLongListAnElementAtATime) {
    // few has 2 elements, under a threshold of 10, and the 100 bytes are numbers, so shapes, with
    // 50 elements, is the first list split.
    Listed v{"n", {{1, "a"}, {2, std::nullopt}}, std::vector<std::uint8_t>(100, 7), {}, {}, {}};
    for (int i = 0; i < 50; ++i) v.shapes.push_back(i % 2 ? Shape{sh::Named{"m\"" + std::to_string(i), i}} : Shape{sh::Plain{}});
    v.later.assign(20, Inner{3, "x"});
    // Collects pieces until next() answers an empty view. It checks that their concatenation is
    // to_json_string's text and that size(), read before any piece, is that text's length.
    auto pieces_of = [](const Listed& value, std::size_t at) {
        std::vector<std::string> out;
        auto pieces = model_types::JsonPieces::of(value, at);
        EXPECT_TRUE(pieces.has_value());
        if (!pieces) return out;
        const std::size_t size = pieces->size();
        for (std::string_view p = pieces->next(); !p.empty(); p = pieces->next()) out.emplace_back(p);
        std::string whole;
        for (const auto& p : out) whole += p;
        EXPECT_EQ(whole, to_json_string(value).value());
        EXPECT_EQ(size, whole.size());
        return out;
    };
    const auto split = pieces_of(v, 10);
    // 52 = 1 piece before the list + 50 elements + 1 after it. Elements after the first carry
    // their leading comma, as split[2] shows.
    ASSERT_EQ(split.size(), 52u);  // before the list, its 50 elements, after it
    EXPECT_TRUE(split.front().ends_with(R"("shapes":[)")) << split.front();
    EXPECT_EQ(split[1], R"("plain")");
    EXPECT_EQ(split[2], R"(,{"named":{"message":"m\"1","code":1}})");
    // later has 20 elements, over the threshold, yet it arrives whole in the last piece: only the
    // first long list is split.
    EXPECT_TRUE(split.back().starts_with(R"(],"later":[{"size":3)")) << split.back();
    // With a threshold of 51, neither shapes (50) nor later (20) qualifies, so one piece holds the
    // whole text.
    EXPECT_EQ(pieces_of(v, 51).size(), 1u);  // no list that long: the whole text at once
    v.shapes.clear();
    // With shapes empty, later is the first long list: 1 + 20 + 1 = 22 pieces.
    EXPECT_EQ(pieces_of(v, 10).size(), 22u);  // the first long list is the next one
}

// An element that has no JSON text fails the pieces as it fails the whole text, before any piece is handed out.
TEST(Writers, JsonPiecesOfAnUnwritableElementFailAsTheWholeTextDoes) {
    Listed v{"n", {}, {}, {}, {}, std::vector<model_types::MilliTime>(30, model_types::MilliTime{5})};
    // One element past max_convertible has no text, so of fails up front with the same error as
    // to_json_string.
    v.times[17].ms = model_types::MilliTime::max_convertible + 1;
    auto pieces = model_types::JsonPieces::of(v, 10);
    ASSERT_FALSE(pieces.has_value());
    EXPECT_EQ(pieces.error(), to_json_string(v).error());
}

}  // namespace
