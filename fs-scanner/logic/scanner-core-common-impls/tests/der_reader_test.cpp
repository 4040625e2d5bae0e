/*
 * Tests the DER reader: how strictly check_is_complete_der accepts a single value, and the
 * fifty-level nesting limit in check_is_complete_der and parse_recursive. Also covers the
 * trailing-data report of read_single, the child walk of der::Reader, and long-form lengths and
 * high tag numbers. Finally, it checks the conversion of OBJECT IDENTIFIER content to dotted text,
 * against fixed cases and against OpenSSL big numbers for long arcs.
 */
#include "scanner_core_common_impls/der/der_reader.hpp"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>

#include <random>
#include <string>
#include <vector>

namespace der = scanner_core_common_impls::der;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Builds nested SEQUENCEs, each wrapping the previous one; for example, nested_sequences(2) is 30
// 02 30 00. Each level adds two bytes, so 51 levels make 102 bytes and the short length form is
// always used.
Bytes nested_sequences(std::size_t levels) {
    Bytes v;  // innermost: an empty SEQUENCE
    for (std::size_t i = 0; i < levels; ++i) {
        Bytes outer{0x30};
        const std::size_t n = v.size();
        // The long branch writes a single length octet, which is enough for contents below 256
        // bytes.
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
    // Rejections cover DER's strictness. Lengths must be definite and minimal: 81 03 could be
    // written 03, and 0x80 means indefinite. Tag numbers below 31 must use the low form, and
    // high-form octets must be minimal. OCTET STRING must be primitive and SEQUENCE constructed,
    // end-of-contents is never a value, and no byte may follow. Children are checked too: in "bad
    // child inside", the INTEGER claims five bytes where only one remains.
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
    // Fifty levels are accepted and fifty-one are refused.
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
    // The second argument is the depth limit: a limit of 51 parses the 51-level input without
    // trailing data, while a limit of 50 fails with DepthExceeded.
    auto outcome = der::parse_recursive(nested_sequences(51), 51);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_FALSE(outcome->trailing);
    auto refused = der::parse_recursive(nested_sequences(51), 50);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, der::DerErrorKind::DepthExceeded);
}

TEST(DerReader, ReadSingleReportsDecodedSizeBeforeTrailingData) {
    // A five-byte SEQUENCE followed by two stray bytes.
    const Bytes bytes{0x30, 0x03, 0x02, 0x01, 0x05, 0xFF, 0xFF};
    auto r = der::read_single(bytes);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, der::DerErrorKind::TrailingData);
    // The offset is where the value ended, which is the decoded size, not the end of the input.
    EXPECT_EQ(r.error().offset, 5u);
    EXPECT_EQ(r.error().message(), "decoded 5 bytes, then trailing data");

    // parse_recursive reports the trailing bytes as a flag beside the decoded size instead of
    // failing.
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
    // encoded covers the whole tagged value, header included, so A0 02 05 00 is four bytes.
    EXPECT_EQ((*tagged)->encoded.size(), 4u);
    auto wrong = children.expect(der::TagClass::Universal, false, der::tag::Integer);
    ASSERT_FALSE(wrong.has_value());
    EXPECT_EQ(wrong.error().kind, der::DerErrorKind::UnexpectedTag);
    // The refused expect did not advance the reader: next() still returns the OCTET STRING.
    auto octets = children.next();
    ASSERT_TRUE(octets.has_value());
    EXPECT_EQ(std::string(octets->content.begin(), octets->content.end()), "ab");
    EXPECT_TRUE(children.at_end());
    EXPECT_FALSE(children.next().has_value());
}

TEST(DerReader, LongFormLengthsAndHighTags) {
    // A length of 0x80 no longer fits the short form, so 81 80 is the minimal long form and is
    // accepted.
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
        // Arcs at and above 64 bits, written exactly.
        {{0x2A, 0x81, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, "1.2.18446744073709551615"},
        {{0x2A, 0x82, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}, "1.2.18446744073709551616"},
        {{0x69, 0x83, 0xF0, 0x9D, 0xA7, 0xEB, 0xCF, 0xDE, 0xE0, 0xC7, 0xA1, 0xA7, 0xB2, 0xC0, 0x94, 0x8C, 0xC8, 0xF9,
          0xD7, 0x76},
         "2.25.329800735698586629295641978511506172918"},  // the UUID f81d4fae-7dec-11d0-a765-00a0c91e6bf6
        // The first octets hold 40 * 2 + Y: Y = 2^64 - 81 still fits, Y = 2^64 + 5 does not.
        {{0x81, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, "2.18446744073709551535"},
        {{0x82, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x55}, "2.18446744073709551621"},
        {{0x2A, 0x82, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80}, std::nullopt},  // a big arc cut short
    };
    for (const auto& c : cases) {
        EXPECT_EQ(der::oid_to_dotted(c.content), c.dotted);
        // Each content with dotted text must be valid and each one without must not, so the two
        // functions are checked to agree.
        EXPECT_EQ(der::valid_oid_content(c.content), c.dotted.has_value());
    }
}

// Long arcs against OpenSSL's big numbers, up to the longest arc accepted.
TEST(DerReader, ObjectIdentifierLongArcsMatchBigNumbers) {
    // A fixed seed keeps the random arcs the same on every run.
    std::mt19937 random(15);
    for (std::size_t octets : {10, 11, 19, 37, 100, 333, static_cast<int>(der::kMaxOidArcOctets)}) {
        Bytes arc(octets);
        // Every octet gets the continuation bit, and the last one has it cleared, so the arc spans
        // exactly octets bytes.
        for (auto& b : arc) b = static_cast<std::uint8_t>(0x80 | (random() & 0x7F));
        arc.front() |= 0x01;  // minimal: the first octet is not 0x80
        arc.back() &= 0x7F;
        BIGNUM* n = BN_new();
        ASSERT_NE(n, nullptr);
        // Reference value: seven bits per octet, most significant first, as the arc is encoded.
        for (std::uint8_t b : arc) {
            ASSERT_EQ(BN_lshift(n, n, 7), 1);
            ASSERT_EQ(BN_add_word(n, b & 0x7F), 1);
        }
        char* decimal = BN_bn2dec(n);
        ASSERT_NE(decimal, nullptr);
        // The 0x2A prefix fixes the first two arcs as 1.2, so only the long third arc varies.
        const std::string expected = std::string("1.2.") + decimal;
        OPENSSL_free(decimal);
        BN_free(n);

        Bytes content{0x2A};
        content.insert(content.end(), arc.begin(), arc.end());
        EXPECT_EQ(der::oid_to_dotted(content), expected) << octets << " octets";
    }
    // One octet more than the limit is refused, like any malformed identifier.
    Bytes too_long{0x2A};
    // 0x2A followed by kMaxOidArcOctets + 1 arc octets: the 0xFF run plus the final 0x7F.
    too_long.insert(too_long.end(), der::kMaxOidArcOctets, 0xFF);
    too_long.push_back(0x7F);
    EXPECT_FALSE(der::valid_oid_content(too_long));
    EXPECT_FALSE(der::oid_to_dotted(too_long));
}
