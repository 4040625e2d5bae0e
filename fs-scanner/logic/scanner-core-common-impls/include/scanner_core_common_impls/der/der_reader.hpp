#pragma once
// Strict DER reader (ITU-T X.690, distinguished encoding rules only).
//
// What it accepts, and nothing else:
//   - identifier octets: low tag numbers 0..30 in one octet; high tag numbers (31 and up) in the minimal
//     base-128 form (no leading 0x80 octet, and only for numbers >= 31), at most 4 continuation octets;
//   - length octets: the short form for lengths below 128; the long form only for lengths of 128 and up,
//     with no leading zero octet and at most 8 octets. The indefinite form (0x80) is refused;
//   - the content must fit inside the input it was read from.
// The recursive checks (`parse_recursive`) also refuse an end-of-contents marker (00 00) used as a value,
// SEQUENCE and SET in primitive form, and the constructed form of the universal types that DER requires
// to be primitive (BOOLEAN, INTEGER, BIT STRING, OCTET STRING, NULL, OBJECT IDENTIFIER, REAL, ENUMERATED,
// RELATIVE-OID, the character string types and the two time types). Primitive contents are not looked at.
//
// API in brief:
//   read_tlv(bytes)              one TLV at the start of `bytes` (its header, content and whole encoding)
//   Reader                       walks consecutive TLVs of one content (e.g. the children of a SEQUENCE)
//   read_single(bytes)           exactly one TLV covering `bytes`; otherwise TrailingData, whose `offset`
//                                tells how many bytes the value took ("decoded N bytes, then trailing data")
//   parse_recursive(bytes, d)    one TLV, every constructed content parsed down to `d` constructed levels
//                                (the outermost value is level 1); reports the decoded size
//   check_is_complete_der(bytes) exactly one valid value, nesting at most 50, nothing after it
// Nothing here allocates or recurses without bound; every length is checked against the input.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

namespace scanner_core_common_impls::der {

using Bytes = std::span<const std::uint8_t>;

enum class TagClass : std::uint8_t { Universal = 0, Application = 1, ContextSpecific = 2, Private = 3 };

// Universal tag numbers used across the extractors.
namespace tag {
inline constexpr std::uint32_t EndOfContents = 0;
inline constexpr std::uint32_t Boolean = 1;
inline constexpr std::uint32_t Integer = 2;
inline constexpr std::uint32_t BitString = 3;
inline constexpr std::uint32_t OctetString = 4;
inline constexpr std::uint32_t Null = 5;
inline constexpr std::uint32_t ObjectIdentifier = 6;
inline constexpr std::uint32_t Enumerated = 10;
inline constexpr std::uint32_t Utf8String = 12;
inline constexpr std::uint32_t Sequence = 16;
inline constexpr std::uint32_t Set = 17;
inline constexpr std::uint32_t PrintableString = 19;
inline constexpr std::uint32_t Ia5String = 22;
inline constexpr std::uint32_t UtcTime = 23;
inline constexpr std::uint32_t GeneralizedTime = 24;
inline constexpr std::uint32_t BmpString = 30;
}  // namespace tag

// Nesting limit of check_is_complete_der.
inline constexpr std::size_t kCompleteDerMaxDepth = 50;

enum class DerErrorKind : std::uint8_t {
    Truncated,         // the input ends inside the identifier, the length or the content
    BadTag,            // non-minimal or oversized high tag number
    BadLength,         // indefinite, non-minimal or oversized length
    BadEncoding,       // a form DER forbids (constructed primitive type, primitive SEQUENCE/SET, EOC as a value)
    DepthExceeded,     // constructed values nested deeper than the limit
    TrailingData,      // one value was decoded and bytes remain after it
    UnexpectedTag,     // Reader::expect met another tag
};

struct DerError {
    DerErrorKind kind;
    // Offset of the problem from the start of the input given to the call. For TrailingData it is the number
    // of bytes the value took.
    std::size_t offset = 0;
    // Text for diagnostics, e.g. "decoded 1234 bytes, then trailing data".
    std::string message() const;
};

struct Tlv {
    TagClass tag_class = TagClass::Universal;
    bool constructed = false;
    std::uint32_t tag_number = 0;
    Bytes header;   // identifier and length octets
    Bytes content;  // content octets
    Bytes encoded;  // header and content: the whole value

    bool is(TagClass cls, std::uint32_t number) const { return tag_class == cls && tag_number == number; }
    bool is_universal(std::uint32_t number) const { return is(TagClass::Universal, number); }
    bool is_context(std::uint32_t number) const { return is(TagClass::ContextSpecific, number); }
};

// One TLV at the start of `input` (identifier, length and content bounds only; content not looked at).
std::expected<Tlv, DerError> read_tlv(Bytes input);

// Exactly one TLV covering the whole input. Bytes after it give TrailingData with offset = its size.
std::expected<Tlv, DerError> read_single(Bytes input);

// Walks the consecutive TLVs of one content (the children of a constructed value, or a whole buffer).
class Reader {
public:
    explicit Reader(Bytes input) : input_(input) {}
    bool at_end() const { return pos_ >= input_.size(); }
    std::size_t offset() const { return pos_; }
    Bytes remaining() const { return input_.subspan(pos_); }
    // The next TLV; errors leave the reader where it was.
    std::expected<Tlv, DerError> next();
    // The next TLV's identifier, without consuming it; nullopt at the end or on a malformed identifier.
    std::optional<Tlv> peek() const;
    // The next TLV, which must have this class, form and number (UnexpectedTag otherwise, not consumed).
    std::expected<Tlv, DerError> expect(TagClass cls, bool constructed, std::uint32_t number);
    // The next TLV when it has this class and number; nullopt (nothing consumed) when it has another tag or
    // the reader is at its end; an error when the next TLV is malformed.
    std::expected<std::optional<Tlv>, DerError> optional(TagClass cls, std::uint32_t number);

private:
    Bytes input_;
    std::size_t pos_ = 0;
};

struct ParseOutcome {
    Tlv value;             // the outermost value
    std::size_t decoded;   // bytes it took
    bool trailing;         // true when bytes remain after it
};

// One TLV at the start of `input`, with the content of every constructed value parsed as a sequence of TLVs,
// down to `max_depth` constructed levels (the outermost value is level 1). Trailing bytes after the value
// are reported, not refused.
std::expected<ParseOutcome, DerError> parse_recursive(Bytes input, std::size_t max_depth);

// True exactly when `input` is one valid DER value nested at most 50 constructed levels deep, with nothing
// after it. Empty input is false.
bool check_is_complete_der(Bytes input);

// The longest arc of an OBJECT IDENTIFIER that is accepted: 1024 octets, 7168 bits. Arcs of real identifiers
// stay far below it (a UUID arc under 2.25 takes 19 octets); the limit keeps the decimal conversion, whose
// cost grows with the square of an arc's length, cheap for every input.
inline constexpr std::size_t kMaxOidArcOctets = 1024;

// OBJECT IDENTIFIER content that is well formed: not empty, no arc that starts with a 0x80 octet
// (non-minimal), no arc cut at the end, no arc longer than kMaxOidArcOctets.
bool valid_oid_content(Bytes content);

// OBJECT IDENTIFIER content octets to dotted-decimal text ("1.2.840.10045.3.1.7"), every arc written exactly
// whatever its size ("2.25.329800735698586629295641978511506172918"); nullopt exactly when the content is
// not valid_oid_content.
std::optional<std::string> oid_to_dotted(Bytes content);

}  // namespace scanner_core_common_impls::der
