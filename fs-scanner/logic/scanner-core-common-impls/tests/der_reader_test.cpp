#include "scanner_core_common_impls/der/der_reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace der = scanner_core_common_impls::der;
using Bytes = std::vector<std::uint8_t>;

namespace {

Bytes nested_sequences(std::size_t levels) {
    Bytes v;  // innermost: an empty SEQUENCE
    for (std::size_t i = 0; i < levels; ++i) {
        Bytes outer{0x30};
        const std::size_t n = v.size();
        if (n < 0x80) {
            outer.push_back(static_cast<std::uint8_t>(n));
        } else {
            outer.push_back(0x81);
            outer.push_back(static_cast<std::uint8_t>(n));
        }
        outer.insert(outer.end(), v.begin(), v.end());
        v = std::move(outer);
    }
    return v;
}

}  // namespace

TEST(DerReader, CompleteDerAcceptsOnlyStrictSingleValues) {
    struct Case {
        const char* name;
        Bytes bytes;
        bool complete;
    };
    const std::vector<Case> cases = {
        {"NULL", {0x05, 0x00}, true},
        {"empty SEQUENCE", {0x30, 0x00}, true},
        {"SEQUENCE of INTEGER", {0x30, 0x03, 0x02, 0x01, 0x05}, true},
        {"context tag, constructed", {0xA0, 0x03, 0x02, 0x01, 0x01}, true},
        {"high tag 31", {0x1F, 0x1F, 0x00}, true},
        {"empty input", {}, false},
        {"non-minimal long length", {0x30, 0x81, 0x03, 0x02, 0x01, 0x05}, false},
        {"leading zero length octet", {0x30, 0x82, 0x00, 0x03, 0x02, 0x01, 0x05}, false},
        {"indefinite length", {0x30, 0x80, 0x02, 0x01, 0x05, 0x00, 0x00}, false},
        {"truncated content", {0x30, 0x03, 0x02, 0x01}, false},
        {"truncated length octets", {0x30, 0x82, 0x01}, false},
        {"trailing line feed", {0x30, 0x03, 0x02, 0x01, 0x05, 0x0A}, false},
        {"bad child inside", {0x30, 0x03, 0x02, 0x05, 0x05}, false},
        {"constructed OCTET STRING", {0x24, 0x03, 0x04, 0x01, 0x00}, false},
        {"primitive SEQUENCE", {0x10, 0x00}, false},
        {"end-of-contents as value", {0x00, 0x00}, false},
        {"end-of-contents inside", {0x30, 0x02, 0x00, 0x00}, false},
        {"high tag form for a low number", {0x1F, 0x1E, 0x00}, false},
        {"high tag with leading 0x80", {0x1F, 0x80, 0x20, 0x00}, false},
        {"length of 9 octets", {0x04, 0x89, 1, 0, 0, 0, 0, 0, 0, 0, 0}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(der::check_is_complete_der(c.bytes), c.complete) << c.name;
}

TEST(DerReader, NestingLimitIsFiftyConstructedLevels) {
    EXPECT_TRUE(der::check_is_complete_der(nested_sequences(1)));
    EXPECT_TRUE(der::check_is_complete_der(nested_sequences(50)));
    EXPECT_FALSE(der::check_is_complete_der(nested_sequences(51)));
    // A primitive value inside the fiftieth level does not count as a level.
    Bytes inner{0x30, 0x03, 0x02, 0x01, 0x07};
    Bytes rebuilt = inner;
    for (std::size_t i = 0; i < 49; ++i) {
        Bytes outer{0x30, static_cast<std::uint8_t>(rebuilt.size())};
        outer.insert(outer.end(), rebuilt.begin(), rebuilt.end());
        rebuilt = std::move(outer);
    }
    ASSERT_LT(rebuilt.size(), 0x80 + 60u);
    EXPECT_TRUE(der::check_is_complete_der(rebuilt));
    auto outcome = der::parse_recursive(nested_sequences(51), 51);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_FALSE(outcome->trailing);
    auto refused = der::parse_recursive(nested_sequences(51), 50);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, der::DerErrorKind::DepthExceeded);
}

TEST(DerReader, ReadSingleReportsDecodedSizeBeforeTrailingData) {
    const Bytes bytes{0x30, 0x03, 0x02, 0x01, 0x05, 0xFF, 0xFF};
    auto r = der::read_single(bytes);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, der::DerErrorKind::TrailingData);
    EXPECT_EQ(r.error().offset, 5u);
    EXPECT_EQ(r.error().message(), "decoded 5 bytes, then trailing data");

    auto p = der::parse_recursive(bytes, 50);
    ASSERT_TRUE(p.has_value());
    EXPECT_TRUE(p->trailing);
    EXPECT_EQ(p->decoded, 5u);
}

TEST(DerReader, ReaderWalksChildrenWithTagsAndSpans) {
    // SEQUENCE { INTEGER 5, [0] { NULL }, OCTET STRING 'ab' }
    const Bytes bytes{0x30, 0x0B, 0x02, 0x01, 0x05, 0xA0, 0x02, 0x05, 0x00, 0x04, 0x02, 'a', 'b'};
    auto outer = der::read_single(bytes);
    ASSERT_TRUE(outer.has_value());
    EXPECT_TRUE(outer->is_universal(der::tag::Sequence));
    EXPECT_TRUE(outer->constructed);
    EXPECT_EQ(outer->header.size(), 2u);
    EXPECT_EQ(outer->content.size(), 11u);

    der::Reader children(outer->content);
    auto integer = children.expect(der::TagClass::Universal, false, der::tag::Integer);
    ASSERT_TRUE(integer.has_value());
    EXPECT_EQ(integer->content[0], 5);
    // An absent optional field leaves the reader in place.
    auto absent = children.optional(der::TagClass::ContextSpecific, 1);
    ASSERT_TRUE(absent.has_value());
    EXPECT_FALSE(absent->has_value());
    auto tagged = children.optional(der::TagClass::ContextSpecific, 0);
    ASSERT_TRUE(tagged.has_value() && tagged->has_value());
    EXPECT_EQ((*tagged)->encoded.size(), 4u);
    auto wrong = children.expect(der::TagClass::Universal, false, der::tag::Integer);
    ASSERT_FALSE(wrong.has_value());
    EXPECT_EQ(wrong.error().kind, der::DerErrorKind::UnexpectedTag);
    auto octets = children.next();
    ASSERT_TRUE(octets.has_value());
    EXPECT_EQ(std::string(octets->content.begin(), octets->content.end()), "ab");
    EXPECT_TRUE(children.at_end());
    EXPECT_FALSE(children.next().has_value());
}

TEST(DerReader, LongFormLengthsAndHighTags) {
    Bytes big{0x04, 0x81, 0x80};
    big.resize(3 + 0x80, 0x11);
    auto t = der::read_single(big);
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->content.size(), 0x80u);

    // [APPLICATION 200] primitive, empty: 5F 81 48 00
    auto h = der::read_single(Bytes{0x5F, 0x81, 0x48, 0x00});
    ASSERT_TRUE(h.has_value());
    EXPECT_EQ(h->tag_class, der::TagClass::Application);
    EXPECT_EQ(h->tag_number, 200u);

    // A length claiming far more than the input is refused without reading past it.
    auto huge = der::read_tlv(Bytes{0x04, 0x88, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00});
    ASSERT_FALSE(huge.has_value());
    EXPECT_EQ(huge.error().kind, der::DerErrorKind::Truncated);
}

TEST(DerReader, ObjectIdentifierDottedText) {
    struct Case {
        Bytes content;
        std::optional<std::string> dotted;
    };
    const std::vector<Case> cases = {
        {{0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07}, "1.2.840.10045.3.1.7"},
        {{0x2B, 0x81, 0x04, 0x00, 0x22}, "1.3.132.0.34"},
        {{0x88, 0x37}, "2.999"},
        {{0x00}, "0.0"},
        {{}, std::nullopt},
        {{0x2A, 0x86}, std::nullopt},        // ends inside an arc
        {{0x2A, 0x80, 0x01}, std::nullopt},  // non-minimal arc
    };
    for (const auto& c : cases) EXPECT_EQ(der::oid_to_dotted(c.content), c.dotted);
}
