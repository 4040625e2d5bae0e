#pragma once
// Building blocks of the strict schema decoders written on the DER reader: tag tests, the next value
// with an exact tag, OPTIONAL elements, and INTEGER values checked against a range.
//
//   Reader r(seq.content);
//   auto oid = take_universal(r, false, tag::ObjectIdentifier);       // nullopt: missing or another tag
//   auto attrs = maybe(r, TagClass::ContextSpecific, true, 0);       // nullopt: malformed; inner nullopt: absent
//   auto count = unsigned_integer(*take_any(r), 0xFFFF);               // nullopt: not an INTEGER in 0..65535
//   if (!positive_integer(*take_any(r))) ...                            // an INTEGER of 1 or more, any size
//   if (!r.at_end()) ...                                                // a SEQUENCE must be used up
// All of them work on views into the caller's bytes and never allocate.

#include <cstdint>
#include <optional>

#include "scanner_core_common_impls/der/der_reader.hpp"

namespace scanner_core_common_impls::der {

inline bool is(const Tlv& t, TagClass cls, bool constructed, std::uint32_t number) {
    return t.tag_class == cls && t.constructed == constructed && t.tag_number == number;
}
inline bool is_universal(const Tlv& t, bool constructed, std::uint32_t number) {
    return is(t, TagClass::Universal, constructed, number);
}
inline bool is_sequence(const Tlv& t) { return is_universal(t, true, tag::Sequence); }
inline bool is_set(const Tlv& t) { return is_universal(t, true, tag::Set); }

// The next value, which must have exactly this tag and form.
inline std::optional<Tlv> take(Reader& r, TagClass cls, bool constructed, std::uint32_t number) {
    auto t = r.expect(cls, constructed, number);
    if (!t) return std::nullopt;
    return *t;
}
inline std::optional<Tlv> take_universal(Reader& r, bool constructed, std::uint32_t number) {
    return take(r, TagClass::Universal, constructed, number);
}
inline std::optional<Tlv> take_any(Reader& r) {
    auto t = r.next();
    if (!t) return std::nullopt;
    return *t;
}

// An OPTIONAL element: the outer optional is empty on a decode error, the inner one when the next
// value has another tag (or there is none). A matching tag in the wrong form is an error.
using Maybe = std::optional<std::optional<Tlv>>;
inline Maybe maybe(Reader& r, TagClass cls, bool constructed, std::uint32_t number) {
    if (r.at_end()) return std::optional<Tlv>{};
    auto head = read_tlv(r.remaining());
    if (!head) return std::nullopt;
    if (head->tag_class != cls || head->tag_number != number) return std::optional<Tlv>{};
    if (head->constructed != constructed) return std::nullopt;
    auto t = r.next();
    if (!t) return std::nullopt;
    return std::optional<Tlv>{*t};
}

// INTEGER content: non-empty and minimal (no redundant leading 0x00 or 0xFF octet).
inline bool valid_integer_content(Bytes content) {
    if (content.empty()) return false;
    if (content.size() > 1) {
        if (content[0] == 0x00 && (content[1] & 0x80) == 0) return false;
        if (content[0] == 0xFF && (content[1] & 0x80) != 0) return false;
    }
    return true;
}

// A universal INTEGER whose value lies in 0..max. Negative values, and values that do not fit in 64
// bits, are refused like any other value above max.
inline std::optional<std::uint64_t> unsigned_integer(const Tlv& t, std::uint64_t max) {
    if (!is_universal(t, false, tag::Integer) || !valid_integer_content(t.content)) return std::nullopt;
    Bytes digits = t.content;
    if ((digits[0] & 0x80) != 0) return std::nullopt;           // negative
    if (digits[0] == 0x00 && digits.size() > 1) digits = digits.subspan(1);  // the sign octet
    if (digits.size() > 8) return std::nullopt;
    std::uint64_t value = 0;
    for (std::uint8_t b : digits) value = (value << 8) | b;
    if (value > max) return std::nullopt;
    return value;
}

// A universal INTEGER whose value is 1 or more, however many octets it takes (an iteration count
// that is not recorded needs no upper bound).
inline bool positive_integer(const Tlv& t) {
    if (!is_universal(t, false, tag::Integer) || !valid_integer_content(t.content)) return false;
    if ((t.content[0] & 0x80) != 0) return false;  // negative
    return t.content.size() > 1 || t.content[0] != 0;  // minimal, so more than one octet means not zero
}

}  // namespace scanner_core_common_impls::der
