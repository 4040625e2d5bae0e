/*
 * Reads DER one TLV at a time: read_tlv decodes the identifier and length at the start of its
 * input and checks that both are in shortest form, without looking inside the content. Reader
 * walks a run of TLVs and adds its position to each error offset. parse_recursive descends through
 * every constructed value with check_tree, bounded in depth, and applies the universal-class form
 * rules. oid_to_dotted turns OBJECT IDENTIFIER content into dotted decimal, including arcs of any
 * size.
 */
#include "scanner_core_common_impls/der/der_reader.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <vector>

namespace scanner_core_common_impls::der {

namespace {

std::unexpected<DerError> fail(DerErrorKind kind, std::size_t offset) {
    return std::unexpected(DerError{kind, offset});
}

// Universal types DER requires in primitive form.
bool must_be_primitive(std::uint32_t number) {
    // Numbers not listed here, SEQUENCE and SET among them, may be constructed; check_form holds
    // those two to constructed form.
    switch (number) {
        case 1: case 2: case 3: case 4: case 5: case 6: case 9: case 10: case 13:  // BOOLEAN .. RELATIVE-OID
        case 12: case 18: case 19: case 20: case 21: case 22: case 23: case 24:  // strings and times
        case 25: case 26: case 27: case 28: case 29: case 30:
            return true;
        default:
            return false;
    }
}

// Checks the DER form rules of one TLV beyond its framing.
std::expected<void, DerError> check_form(const Tlv& tlv, std::size_t offset) {
    // Context, application and private tags have no form rule here; only their framing is checked.
    if (tlv.tag_class != TagClass::Universal) return {};
    if (tlv.tag_number == tag::EndOfContents) return fail(DerErrorKind::BadEncoding, offset);
    if ((tlv.tag_number == tag::Sequence || tlv.tag_number == tag::Set) && !tlv.constructed)
        return fail(DerErrorKind::BadEncoding, offset);
    if (tlv.constructed && must_be_primitive(tlv.tag_number)) return fail(DerErrorKind::BadEncoding, offset);
    return {};
}

// Parses the content of constructed values; `level` is the constructed level of `tlv` (outermost = 1).
std::expected<void, DerError> check_tree(const Tlv& tlv, std::size_t base, std::size_t level,
                                         std::size_t max_depth) {
    if (auto ok = check_form(tlv, base); !ok) return ok;
    if (!tlv.constructed) return {};
    // Depth is checked only for constructed values, after the primitive return. With max_depth 1,
    // a SEQUENCE of INTEGERs passes, but a SEQUENCE holding a SEQUENCE fails at the inner one's
    // offset.
    if (level > max_depth) return fail(DerErrorKind::DepthExceeded, base);
    const std::size_t content_base = base + tlv.header.size();
    Reader children(tlv.content);
    while (!children.at_end()) {
        const std::size_t child_offset = content_base + children.offset();
        auto child = children.next();
        if (!child) {
            DerError e = child.error();
            // The child's offset counts from the start of this content; adding content_base makes
            // it count from the start of the outermost input.
            e.offset += content_base;
            return std::unexpected(e);
        }
        // Recursion is bounded by max_depth: each level descends into a strictly shorter content.
        if (auto ok = check_tree(*child, child_offset, level + 1, max_depth); !ok) return ok;
    }
    return {};
}

}  // namespace

// For TrailingData, offset holds the count of bytes decoded before the trailing ones (see
// read_single).
std::string DerError::message() const {
    char buf[96];
    switch (kind) {
        case DerErrorKind::Truncated:
            std::snprintf(buf, sizeof buf, "truncated value at offset %zu", offset);
            break;
        case DerErrorKind::BadTag:
            std::snprintf(buf, sizeof buf, "invalid tag at offset %zu", offset);
            break;
        case DerErrorKind::BadLength:
            std::snprintf(buf, sizeof buf, "invalid length at offset %zu", offset);
            break;
        case DerErrorKind::BadEncoding:
            std::snprintf(buf, sizeof buf, "encoding not allowed in DER at offset %zu", offset);
            break;
        case DerErrorKind::DepthExceeded:
            std::snprintf(buf, sizeof buf, "nesting too deep at offset %zu", offset);
            break;
        case DerErrorKind::TrailingData:
            std::snprintf(buf, sizeof buf, "decoded %zu bytes, then trailing data", offset);
            break;
        case DerErrorKind::UnexpectedTag:
            std::snprintf(buf, sizeof buf, "unexpected tag at offset %zu", offset);
            break;
    }
    return buf;
}

std::expected<Tlv, DerError> read_tlv(Bytes input) {
    std::size_t pos = 0;
    if (input.empty()) return fail(DerErrorKind::Truncated, 0);
    // The identifier octet holds the class in its top two bits, the constructed flag at 0x20 and
    // the tag number in the low five. A value of 0x1F in those five means the number follows in
    // base-128 octets, the last one with its top bit clear.
    const std::uint8_t id = input[pos++];
    Tlv tlv;
    tlv.tag_class = static_cast<TagClass>(id >> 6);
    tlv.constructed = (id & 0x20) != 0;
    std::uint32_t number = id & 0x1F;
    if (number == 0x1F) {
        number = 0;
        std::size_t count = 0;
        while (true) {
            if (pos >= input.size()) return fail(DerErrorKind::Truncated, pos);
            const std::uint8_t b = input[pos++];
            // A first octet of 0x80 would be a leading zero group, which is not shortest form. At
            // most four octets carry 28 bits, so number stays within 32 bits.
            if (count == 0 && b == 0x80) return fail(DerErrorKind::BadTag, pos - 1);
            if (++count > 4) return fail(DerErrorKind::BadTag, pos - 1);
            number = (number << 7) | (b & 0x7F);
            if ((b & 0x80) == 0) break;
        }
        // Numbers below 0x1F must use the one-octet form. Example: 1F 81 00 gives 128 and is kept,
        // while 1F 1E is refused at offset 1.
        if (number < 0x1F) return fail(DerErrorKind::BadTag, 1);
    }
    tlv.tag_number = number;

    if (pos >= input.size()) return fail(DerErrorKind::Truncated, pos);
    const std::uint8_t first = input[pos++];
    std::uint64_t length = 0;
    // The short form covers lengths up to 127. Otherwise the low bits count the length octets,
    // from 1 to 8 so that the value fits 64 bits; 0x80, which is count 0, is refused.
    if (first < 0x80) {
        length = first;
    } else {
        const std::size_t count = first & 0x7F;
        if (count == 0 || count > 8) return fail(DerErrorKind::BadLength, pos - 1);
        if (input.size() - pos < count) return fail(DerErrorKind::Truncated, pos);
        // A leading zero octet, or a value under 0x80, is not shortest form. Example: 81 80 gives
        // 128, while 81 7F and 82 00 80 are refused.
        if (input[pos] == 0) return fail(DerErrorKind::BadLength, pos);
        for (std::size_t i = 0; i < count; ++i) length = (length << 8) | input[pos++];
        if (length < 0x80) return fail(DerErrorKind::BadLength, pos - count);
    }
    // The length is compared with what remains rather than added to pos, so a length near 2^64
    // cannot wrap; after this check the cast to size_t loses nothing.
    if (length > input.size() - pos) return fail(DerErrorKind::Truncated, pos);
    const std::size_t len = static_cast<std::size_t>(length);
    tlv.header = input.subspan(0, pos);
    tlv.content = input.subspan(pos, len);
    tlv.encoded = input.subspan(0, pos + len);
    return tlv;
}

std::expected<Tlv, DerError> read_single(Bytes input) {
    auto tlv = read_tlv(input);
    if (!tlv) return tlv;
    // Any bytes after the one value refuse the input, with the decoded length as the offset.
    if (tlv->encoded.size() != input.size()) return fail(DerErrorKind::TrailingData, tlv->encoded.size());
    return tlv;
}

std::expected<Tlv, DerError> Reader::next() {
    // Reading at the end is Truncated at the end offset, whereas optional answers absence there.
    if (at_end()) return fail(DerErrorKind::Truncated, pos_);
    auto tlv = read_tlv(input_.subspan(pos_));
    if (!tlv) {
        DerError e = tlv.error();
        e.offset += pos_;
        return std::unexpected(e);
    }
    pos_ += tlv->encoded.size();
    return tlv;
}

std::optional<Tlv> Reader::peek() const {
    if (at_end()) return std::nullopt;
    auto tlv = read_tlv(input_.subspan(pos_));
    if (!tlv) return std::nullopt;
    return *tlv;
}

std::expected<Tlv, DerError> Reader::expect(TagClass cls, bool constructed, std::uint32_t number) {
    if (at_end()) return fail(DerErrorKind::Truncated, pos_);
    auto tlv = read_tlv(input_.subspan(pos_));
    if (!tlv) {
        DerError e = tlv.error();
        e.offset += pos_;
        return std::unexpected(e);
    }
    if (tlv->tag_class != cls || tlv->constructed != constructed || tlv->tag_number != number)
        return fail(DerErrorKind::UnexpectedTag, pos_);
    pos_ += tlv->encoded.size();
    return tlv;
}

std::expected<std::optional<Tlv>, DerError> Reader::optional(TagClass cls, std::uint32_t number) {
    if (at_end()) return std::optional<Tlv>{};
    auto tlv = read_tlv(input_.subspan(pos_));
    if (!tlv) {
        DerError e = tlv.error();
        e.offset += pos_;
        return std::unexpected(e);
    }
    // The constructed flag is not compared here. A value with another tag counts as absent and is
    // left for the next read, but a malformed value is an error.
    if (tlv->tag_class != cls || tlv->tag_number != number) return std::optional<Tlv>{};
    pos_ += tlv->encoded.size();
    return std::optional<Tlv>(*tlv);
}

std::expected<ParseOutcome, DerError> parse_recursive(Bytes input, std::size_t max_depth) {
    auto tlv = read_tlv(input);
    if (!tlv) return std::unexpected(tlv.error());
    if (auto ok = check_tree(*tlv, 0, 1, max_depth); !ok) return std::unexpected(ok.error());
    // Trailing bytes after the top value are not an error here; the outcome reports them and the
    // caller decides.
    return ParseOutcome{*tlv, tlv->encoded.size(), tlv->encoded.size() != input.size()};
}

bool check_is_complete_der(Bytes input) {
    auto outcome = parse_recursive(input, kCompleteDerMaxDepth);
    return outcome && !outcome->trailing;
}

namespace {

// Calls `on_arc` with the octets of every arc of OBJECT IDENTIFIER content, in order; false (after
// some calls, maybe) when the content is not a well-formed identifier.
template <typename OnArc>
bool for_each_arc(Bytes content, OnArc&& on_arc) {
    if (content.empty() || (content.back() & 0x80) != 0) return false;  // empty, or ends inside an arc
    std::size_t start = 0;
    // An arc ends at an octet with its top bit clear. Example: content 2A 86 48 gives the arcs 2A
    // and 86 48.
    for (std::size_t i = 0; i < content.size(); ++i) {
        if (i == start && content[i] == 0x80) return false;  // non-minimal arc
        if ((content[i] & 0x80) != 0) continue;
        if (i + 1 - start > kMaxOidArcOctets) return false;
        on_arc(content.subspan(start, i + 1 - start));
        start = i + 1;
    }
    return true;
}

// The arc's value when it fits in 64 bits.
std::optional<std::uint64_t> small_arc(Bytes arc) {
    // The leading octet counts only up to its highest set bit, which a multi-octet arc always has,
    // since 0x80 cannot lead one. Example: 86 48 has 7 + 3 = 10 bits, with value 6 * 128 + 72 =
    // 840.
    const std::size_t bits = 7 * (arc.size() - 1) + static_cast<std::size_t>(std::bit_width(arc[0] & 0x7Fu));
    if (bits > 64) return std::nullopt;
    std::uint64_t value = 0;
    for (std::uint8_t b : arc) value = (value << 7) | (b & 0x7Fu);
    return value;
}

// Appends the decimal digits of an arc above 64 bits, less `minus`. The number is built in base 10^9,
// taking four octets (28 bits) at a time.
void append_big_arc(std::string& out, Bytes arc, std::uint32_t minus) {
    constexpr std::uint64_t kBase = 1'000'000'000;
    std::vector<std::uint32_t> limbs{0};  // least significant first
    for (std::size_t at = 0; at < arc.size(); at += 4) {
        const std::size_t take = std::min<std::size_t>(4, arc.size() - at);
        std::uint64_t carry = 0;
        // Each step multiplies the number by 2^(7 * take) and adds the next take octets. Because
        // limb < 10^9 and factor <= 2^28, limb * factor + carry stays well inside 64 bits.
        for (std::size_t k = 0; k < take; ++k) carry = (carry << 7) | (arc[at + k] & 0x7Fu);
        const std::uint64_t factor = std::uint64_t{1} << (7 * take);
        for (auto& limb : limbs) {
            const std::uint64_t v = limb * factor + carry;
            limb = static_cast<std::uint32_t>(v % kBase);
            carry = v / kBase;
        }
        for (; carry != 0; carry /= kBase) limbs.push_back(static_cast<std::uint32_t>(carry % kBase));
    }
    // The value is at least 2^64, far above `minus`, so the borrow stops inside the number.
    std::uint64_t borrow = minus;
    for (std::size_t i = 0; borrow != 0; ++i) {
        if (limbs[i] >= borrow) {
            limbs[i] -= static_cast<std::uint32_t>(borrow);
            borrow = 0;
        } else {
            limbs[i] = static_cast<std::uint32_t>(limbs[i] + kBase - borrow);
            borrow = 1;
        }
    }
    while (limbs.size() > 1 && limbs.back() == 0) limbs.pop_back();
    char buf[16];
    std::snprintf(buf, sizeof buf, "%u", static_cast<unsigned>(limbs.back()));
    out += buf;
    for (std::size_t i = limbs.size() - 1; i-- > 0;) {
        std::snprintf(buf, sizeof buf, "%09u", static_cast<unsigned>(limbs[i]));
        out += buf;
    }
}

void append_u64(std::string& out, std::uint64_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(v));
    out += buf;
}

}  // namespace

bool valid_oid_content(Bytes content) {
    return for_each_arc(content, [](Bytes) {});
}

std::optional<std::string> oid_to_dotted(Bytes content) {
    std::string out;
    bool first = true;
    const bool ok = for_each_arc(content, [&](Bytes arc) {
        const auto small = small_arc(arc);
        if (first) {
            // The first octets hold two arcs: 40 * X + Y, with X in 0..2 and Y below 40 unless X is 2.
            first = false;
            // An arc too large for 64 bits is far above 80, so X is 2 and Y is the arc less 80.
            if (!small) {
                out += "2.";
                append_big_arc(out, arc, 80);
                return;
            }
            // Example: a first arc of 42 gives 1.2, and 840 after it gives 1.2.840; a first arc of
            // 100 gives 2.20.
            const std::uint64_t x = *small < 40 ? 0 : (*small < 80 ? 1 : 2);
            append_u64(out, x);
            out += '.';
            append_u64(out, *small - 40 * x);
            return;
        }
        out += '.';
        if (small) {
            append_u64(out, *small);
        } else {
            append_big_arc(out, arc, 0);
        }
    });
    if (!ok) return std::nullopt;
    return out;
}

}  // namespace scanner_core_common_impls::der
