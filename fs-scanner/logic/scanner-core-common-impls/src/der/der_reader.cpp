#include "scanner_core_common_impls/der/der_reader.hpp"

#include <array>
#include <cstdio>

namespace scanner_core_common_impls::der {

namespace {

std::unexpected<DerError> fail(DerErrorKind kind, std::size_t offset) {
    return std::unexpected(DerError{kind, offset});
}

// Universal types DER requires in primitive form.
bool must_be_primitive(std::uint32_t number) {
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
    if (level > max_depth) return fail(DerErrorKind::DepthExceeded, base);
    const std::size_t content_base = base + tlv.header.size();
    Reader children(tlv.content);
    while (!children.at_end()) {
        const std::size_t child_offset = content_base + children.offset();
        auto child = children.next();
        if (!child) {
            DerError e = child.error();
            e.offset += content_base;
            return std::unexpected(e);
        }
        // Recursion is bounded by max_depth: each level descends into a strictly shorter content.
        if (auto ok = check_tree(*child, child_offset, level + 1, max_depth); !ok) return ok;
    }
    return {};
}

}  // namespace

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
            if (count == 0 && b == 0x80) return fail(DerErrorKind::BadTag, pos - 1);
            if (++count > 4) return fail(DerErrorKind::BadTag, pos - 1);
            number = (number << 7) | (b & 0x7F);
            if ((b & 0x80) == 0) break;
        }
        if (number < 0x1F) return fail(DerErrorKind::BadTag, 1);
    }
    tlv.tag_number = number;

    if (pos >= input.size()) return fail(DerErrorKind::Truncated, pos);
    const std::uint8_t first = input[pos++];
    std::uint64_t length = 0;
    if (first < 0x80) {
        length = first;
    } else {
        const std::size_t count = first & 0x7F;
        if (count == 0 || count > 8) return fail(DerErrorKind::BadLength, pos - 1);
        if (input.size() - pos < count) return fail(DerErrorKind::Truncated, pos);
        if (input[pos] == 0) return fail(DerErrorKind::BadLength, pos);
        for (std::size_t i = 0; i < count; ++i) length = (length << 8) | input[pos++];
        if (length < 0x80) return fail(DerErrorKind::BadLength, pos - count);
    }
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
    if (tlv->encoded.size() != input.size()) return fail(DerErrorKind::TrailingData, tlv->encoded.size());
    return tlv;
}

std::expected<Tlv, DerError> Reader::next() {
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
    if (tlv->tag_class != cls || tlv->tag_number != number) return std::optional<Tlv>{};
    pos_ += tlv->encoded.size();
    return std::optional<Tlv>(*tlv);
}

std::expected<ParseOutcome, DerError> parse_recursive(Bytes input, std::size_t max_depth) {
    auto tlv = read_tlv(input);
    if (!tlv) return std::unexpected(tlv.error());
    if (auto ok = check_tree(*tlv, 0, 1, max_depth); !ok) return std::unexpected(ok.error());
    return ParseOutcome{*tlv, tlv->encoded.size(), tlv->encoded.size() != input.size()};
}

bool check_is_complete_der(Bytes input) {
    auto outcome = parse_recursive(input, kCompleteDerMaxDepth);
    return outcome && !outcome->trailing;
}

std::optional<std::string> oid_to_dotted(Bytes content) {
    if (content.empty()) return std::nullopt;
    std::string out;
    std::uint64_t arc = 0;
    bool in_arc = false;
    bool first_arc = true;
    for (std::size_t i = 0; i < content.size(); ++i) {
        const std::uint8_t b = content[i];
        if (!in_arc && b == 0x80) return std::nullopt;  // non-minimal arc
        if (arc > (UINT64_MAX >> 7)) return std::nullopt;
        arc = (arc << 7) | (b & 0x7F);
        in_arc = true;
        if (b & 0x80) continue;
        char buf[48];
        if (first_arc) {
            const std::uint64_t x = arc < 40 ? 0 : (arc < 80 ? 1 : 2);
            const std::uint64_t y = arc - 40 * x;
            std::snprintf(buf, sizeof buf, "%llu.%llu", static_cast<unsigned long long>(x),
                          static_cast<unsigned long long>(y));
            first_arc = false;
        } else {
            std::snprintf(buf, sizeof buf, ".%llu", static_cast<unsigned long long>(arc));
        }
        out += buf;
        arc = 0;
        in_arc = false;
    }
    if (in_arc) return std::nullopt;
    return out;
}

}  // namespace scanner_core_common_impls::der
