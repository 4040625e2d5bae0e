// OpenPGP packet framing: both header formats, every length form, the limits, and the header encoder.

#include <gtest/gtest.h>

#include "pgp_test_support.hpp"

namespace scanner_core_common_impls::pgp {
namespace {

using namespace extractors_test;
using Bytes = extractors_test::Bytes;

// Each input holds one packet, sometimes followed by bytes of the next, so the reader must stop
// exactly at the packet's end. Worked two-octet example: 0xC0 0x6C gives ((0xC0 - 192) << 8) +
// 0x6C + 192 = 0 + 108 + 192 = 300.
TEST(PgpPacketReader, ReadsEveryHeaderForm) {
    struct Case {
        const char* what;
        Bytes input;
        std::uint8_t tag;
        std::size_t body;     // size of the body (first part when partial)
        std::size_t encoded;  // size of the whole packet
        bool partial;
    };
    // A 300-byte body cannot use a one-octet length, so the same body drives the two-, four- and
    // five-octet forms.
    const Bytes b300(300, 0xAA);
    const Case cases[] = {
        {"old, one-octet length", cat({{0x88, 0x02, 0x04, 0x00}, {0xEE}}), 2, 2, 4, false},
        {"old, two-octet length", cat({{0x99, 0x01, 0x2C}, b300}), 6, 300, 303, false},
        {"old, four-octet length", cat({{0xAE, 0x00, 0x00, 0x01, 0x2C}, b300}), 11, 300, 305, false},
        {"old, indeterminate length: to the end", cat({{0xAF}, b300}), 11, 300, 301, false},
        {"new, one-octet length", {0xC2, 0x01, 0x04}, 2, 1, 3, false},
        {"new, two-octet length", cat({{0xC6, 0xC0, 0x6C}, b300}), 6, 300, 303, false},
        {"new, five-octet length", cat({{0xCB, 0xFF, 0x00, 0x00, 0x01, 0x2C}, b300}), 11, 300, 306, false},
        {"new, tag 20", {0xD4, 0x00}, 20, 0, 2, false},
        // 2 bytes, 1 byte, then a final part of 3
        {"new, partial lengths", {0xCB, 0xE1, 1, 2, 0xE0, 3, 0x03, 4, 5, 6, 0xFF}, 11, 2, 10, true},
    };
    // For the partial case the parts are 1 << (0xE1 & 0x1F) = 2 bytes, then 1 << 0 = 1 byte, then
    // a final one-octet length of 3. Encoded spans 1 + 1 + 2 + 1 + 1 + 1 + 3 = 10 bytes, body
    // holds only the first part, and the trailing 0xFF stays unread.
    for (const Case& c : cases) {
        PacketReader r(c.input);
        auto p = r.next();
        ASSERT_TRUE(p.has_value()) << c.what;
        EXPECT_EQ(p->tag, c.tag) << c.what;
        EXPECT_EQ(p->body.size(), c.body) << c.what;
        EXPECT_EQ(p->encoded.size(), c.encoded) << c.what;
        EXPECT_EQ(p->partial, c.partial) << c.what;
        // The offset must land right after the packet, before a trailing 0xEE or 0xFF, so that the
        // next call to next() starts at the following header.
        EXPECT_EQ(r.offset(), c.encoded) << c.what;
    }
}

// Each length is checked against the bytes actually present. A declared 0xFF FF FF FF FF (2^32 -
// 1) or a partial part of 1 << (0xFE & 0x1F) = 2^30 gives Truncated, just like a body one byte
// short.
TEST(PgpPacketReader, RefusesMalformedHeadersAndLengthsBeyondTheInput) {
    struct Case {
        const char* what;
        Bytes input;
        PgpError error;
    };
    // The partial-length inputs on signature and key packets would otherwise frame completely,
    // ending in a zero-length final part. Their refusal therefore comes from the tag alone.
    const Case cases[] = {
        {"empty", {}, PgpError::Truncated},
        {"bit 7 clear", {0x08, 0x00}, PgpError::NotAPacket},
        {"text", text("-----BEGIN"), PgpError::NotAPacket},
        {"old format tag 0", {0x80, 0x00}, PgpError::ReservedTag},
        {"new format tag 0", {0xC0, 0x00}, PgpError::ReservedTag},
        {"old, length octet missing", {0x88}, PgpError::Truncated},
        {"old, two-octet length cut", {0x99, 0x01}, PgpError::Truncated},
        {"old, four-octet length beyond the input", {0x8A, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}, PgpError::Truncated},
        {"old, body one short", {0x88, 0x03, 0x04, 0x00}, PgpError::Truncated},
        {"new, length octet missing", {0xC2}, PgpError::Truncated},
        {"new, two-octet length cut", {0xC2, 0xC0}, PgpError::Truncated},
        {"new, five-octet length cut", {0xC2, 0xFF, 0x00, 0x00}, PgpError::Truncated},
        {"new, 4 GiB length", {0xC2, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x04}, PgpError::Truncated},
        {"new, body one short", {0xC2, 0x02, 0x04}, PgpError::Truncated},
        {"partial length on a signature", {0xC2, 0xE0, 0x04, 0x00}, PgpError::PartialLengthNotAllowed},
        {"partial length on a key", {0xC6, 0xE1, 0x04, 0x00, 0x00}, PgpError::PartialLengthNotAllowed},
        {"indeterminate length on a key", {0x9B, 0x04, 0x00}, PgpError::IndeterminateLengthNotAllowed},
        {"indeterminate length on a signature", {0x8B, 0x04, 0x00}, PgpError::IndeterminateLengthNotAllowed},
        {"indeterminate length on a user ID", {0xB7, 'u'}, PgpError::IndeterminateLengthNotAllowed},
        {"partial part beyond the input", {0xCB, 0xE2, 1, 2}, PgpError::Truncated},
        {"partial lengths without a final part", {0xCB, 0xE0, 1}, PgpError::Truncated},
        {"partial of 2^30", {0xCB, 0xFE, 1, 2, 3}, PgpError::Truncated},
    };
    for (const Case& c : cases) {
        PacketReader r(c.input);
        auto p = r.next();
        ASSERT_FALSE(p.has_value()) << c.what;
        EXPECT_EQ(p.error(), c.error) << c.what;
        // Failing must not consume input, so the reader still points at the offending header after
        // an error.
        EXPECT_EQ(r.offset(), 0u) << c.what << ": an error leaves the reader where it was";
    }
}

// Extent::Head marks the input as only the first bytes of a larger file. A packet whose declared
// length runs past that end is expected back with cut set, body holding what is present and
// encoded spanning the whole head, instead of being refused as Truncated.
TEST(PgpPacketReader, OnAHeadThePacketRunningPastItsEndComesCut) {
    struct Case {
        const char* what;
        Bytes head;
        std::uint8_t tag;
        Bytes body;  // the part present
        bool cut;
    };
    const Case cases[] = {
        {"old, two-octet length beyond the head", {0x99, 0x01, 0x2C, 4, 5, 6}, tag::PublicKey, {4, 5, 6}, true},
        {"new, five-octet length beyond the head", {0xC2, 0xFF, 0, 0, 0x10, 0, 4}, tag::Signature, {4}, true},
        {"cut right after the header", {0xC2, 0xC0, 0x6C}, tag::Signature, {}, true},
        {"old, indeterminate length: it may go on", {0xAF, 'b', 0}, tag::LiteralData, {'b', 0}, true},
        {"partial lengths, a later part beyond the head", {0xCB, 0xE1, 1, 2, 0xE2, 3}, tag::LiteralData, {1, 2}, true},
        {"partial lengths, the head ends before the next length", {0xCB, 0xE1, 1, 2}, tag::LiteralData, {1, 2}, true},
        {"a whole packet within the head", {0xC2, 0x02, 4, 0}, tag::Signature, {4, 0}, false},
    };
    for (const Case& c : cases) {
        PacketReader r(c.head, Extent::Head);
        auto p = r.next();
        ASSERT_TRUE(p.has_value()) << c.what;
        EXPECT_EQ(p->tag, c.tag) << c.what;
        EXPECT_EQ(Bytes(p->body.begin(), p->body.end()), c.body) << c.what;
        EXPECT_EQ(p->cut, c.cut) << c.what;
        EXPECT_EQ(p->encoded.size(), c.head.size()) << c.what;
        EXPECT_TRUE(r.at_end()) << c.what;
        // The whole input: such a packet is truncated, or (indeterminate) complete and not cut.
        auto whole = PacketReader(c.head).next();
        // 0xAF is an old-format indeterminate header, whose body runs to the end of the input.
        // Over the full input that end is final, so the packet is whole rather than cut.
        if (c.head[0] == 0xAF || !c.cut) {
            ASSERT_TRUE(whole.has_value()) << c.what;
            EXPECT_FALSE(whole->cut) << c.what;
        } else {
            EXPECT_EQ(whole.error(), PgpError::Truncated) << c.what;
        }
    }
    // What the header alone decides holds on a head too; a header cut in its length octets is undecided.
    const std::pair<Bytes, PgpError> refused[] = {
        {{0x9B, 0x04}, PgpError::IndeterminateLengthNotAllowed},
        {{0xC2, 0xE0, 0x04}, PgpError::PartialLengthNotAllowed},
        {{0x08}, PgpError::NotAPacket},
        {{0x99, 0x01}, PgpError::Truncated},
    };
    // 0x9B and 0xC2 0xE0 are refused from the header alone, as on a whole input. 0x99 0x01 stops
    // inside its two length octets, so there is no length to cut the body against.
    for (const auto& [head, error] : refused) {
        auto p = PacketReader(head, Extent::Head).next();
        ASSERT_FALSE(p.has_value());
        EXPECT_EQ(p.error(), error);
    }
}

// peek() is expected to return the packet that next() then returns, without moving the reader.
// Equal encoded.data() pointers show that both point into the same input bytes.
TEST(PgpPacketReader, WalksConsecutivePackets) {
    const Bytes input = cat({versioned(tag::OnePassSignature, 3), packet(tag::LiteralData, text("b")),
                             versioned(tag::Signature)});
    PacketReader r(input);
    std::vector<std::uint8_t> tags;
    while (!r.at_end()) {
        auto peeked = r.peek();
        auto p = r.next();
        ASSERT_TRUE(p.has_value());
        EXPECT_EQ(peeked->encoded.data(), p->encoded.data());
        tags.push_back(p->tag);
    }
    EXPECT_EQ(tags, (std::vector<std::uint8_t>{tag::OnePassSignature, tag::LiteralData, tag::Signature}));
}

TEST(PgpPacketReader, HeaderEncoderWritesWhatTheReaderReads) {
    // The lengths straddle each new-format boundary: 0 to 191 take one octet, 192 to 8383 take
    // two, and larger lengths take the 0xFF five-octet form.
    for (std::uint32_t length : {0u, 1u, 191u, 192u, 8383u, 8384u, 70000u}) {
        const Bytes input = cat({new_format_header(tag::UserId, length), Bytes(length, 'u')});
        auto p = PacketReader(input).next();
        ASSERT_TRUE(p.has_value()) << length;
        EXPECT_EQ(p->tag, tag::UserId);
        EXPECT_EQ(p->body.size(), length);
        EXPECT_EQ(p->encoded.size(), input.size());
    }
    // Worked two-octet encodings: for 192, 192 - 192 = 0 gives 0xC0 0x00. For 8383, 8383 - 192 =
    // 8191 = 0x1FFF gives 0xC0 + 0x1F = 0xDF, then 0xFF. 8384 no longer fits and becomes 0xFF
    // followed by 0x000020C0 big-endian.
    EXPECT_EQ(new_format_header(tag::UserId, 191), (Bytes{0xCD, 0xBF}));
    EXPECT_EQ(new_format_header(tag::UserId, 192), (Bytes{0xCD, 0xC0, 0x00}));
    EXPECT_EQ(new_format_header(tag::UserId, 8383), (Bytes{0xCD, 0xDF, 0xFF}));
    EXPECT_EQ(new_format_header(tag::UserId, 8384), (Bytes{0xCD, 0xFF, 0x00, 0x00, 0x20, 0xC0}));
    // Old-format tag octets are 0x80 | tag << 2 | length type. One-, two- and four-octet and
    // indeterminate lengths therefore end in 0, 1, 2 and 3, giving 0x98, 0x99, 0x9A and 0x9B for
    // the same tag.
    EXPECT_EQ(old_format_header(tag::PublicKey, OldLengthType::OneOctet, 255), (Bytes{0x98, 0xFF}));
    EXPECT_EQ(old_format_header(tag::PublicKey, OldLengthType::TwoOctets, 65535), (Bytes{0x99, 0xFF, 0xFF}));
    EXPECT_EQ(old_format_header(tag::PublicKey, OldLengthType::FourOctets, 65537), (Bytes{0x9A, 0x00, 0x01, 0x00, 0x01}));
    EXPECT_EQ(old_format_header(tag::PublicKey, OldLengthType::Indeterminate, 0), (Bytes{0x9B}));
    // Tags above 15 do not fit the old format: the one-byte shift puts their high bit into bit 6.
    EXPECT_EQ(old_format_header(tag::UserAttribute, OldLengthType::OneOctet, 0), (Bytes{0xC4, 0x00}));
    EXPECT_EQ(old_format_header(tag::Padding, OldLengthType::Indeterminate, 0), (Bytes{0xD7}));
}

}  // namespace
}  // namespace scanner_core_common_impls::pgp
