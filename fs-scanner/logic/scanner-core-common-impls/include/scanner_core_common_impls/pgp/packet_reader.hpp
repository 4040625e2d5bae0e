#pragma once
// OpenPGP packet framing (RFC 4880 / RFC 9580 section 4.2) over a byte view: headers in both formats,
// every length form, and the header encoder the match table and the tests use.
//
// A header's first octet has bit 7 set. Old format (bit 6 clear): tag = bits 5..2 (0..15), length type =
// bits 1..0: one, two or four big-endian length octets, or 3 = the packet runs to the end of the input
// (indeterminate). New format (bit 6 set): tag = bits 5..0; length: one octet below 192, two octets
// 192..223, 0xFF and four octets, or 224..254 = a partial body length of 2^(octet & 0x1F), followed by the
// next length, until a definite one ends the body. Indeterminate and partial lengths are taken only on
// data packets (compressed 8, symmetrically encrypted 9, literal 11, integrity-protected 18 and AEAD 20
// data), as the RFCs allow; on any other packet they refuse it. Tag 0 is refused in both formats.
// Every length is checked against the bytes that remain; nothing is copied and nothing allocates.
//
// A reader over the head of an input (Extent::Head: its first bytes, the rest unseen) returns the packet
// that runs past the end of the head cut, with the body bytes present, instead of refusing it: what the
// packet is (tag and first body octets) is known before its end.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

namespace scanner_core_common_impls::pgp {

using Bytes = std::span<const std::uint8_t>;

// Packet tags.
namespace tag {
inline constexpr std::uint8_t PublicKeyEncryptedSessionKey = 1;
inline constexpr std::uint8_t Signature = 2;
inline constexpr std::uint8_t SymmetricKeyEncryptedSessionKey = 3;
inline constexpr std::uint8_t OnePassSignature = 4;
inline constexpr std::uint8_t SecretKey = 5;
inline constexpr std::uint8_t PublicKey = 6;
inline constexpr std::uint8_t SecretSubkey = 7;
inline constexpr std::uint8_t CompressedData = 8;
inline constexpr std::uint8_t SymmetricallyEncryptedData = 9;
inline constexpr std::uint8_t Marker = 10;
inline constexpr std::uint8_t LiteralData = 11;
inline constexpr std::uint8_t Trust = 12;
inline constexpr std::uint8_t UserId = 13;
inline constexpr std::uint8_t PublicSubkey = 14;
inline constexpr std::uint8_t UserAttribute = 17;
inline constexpr std::uint8_t SymEncryptedIntegrityProtectedData = 18;
inline constexpr std::uint8_t ModificationDetectionCode = 19;
inline constexpr std::uint8_t AeadEncryptedData = 20;
inline constexpr std::uint8_t Padding = 21;
}  // namespace tag

// Why bytes are not OpenPGP data: the packet layer's reasons, then the grammar's (grammar.hpp).
enum class PgpError : std::uint8_t {
    Truncated,                // a header or a body runs past the end of the input
    NotAPacket,               // the first octet of a header has bit 7 clear
    ReservedTag,              // tag 0
    PartialLengthNotAllowed,  // a partial body length on a packet that is not a data packet
    IndeterminateLengthNotAllowed,  // an old-format indeterminate length on a packet that is not a data packet
    MissingPacket,            // the input ends where a packet is needed
    NoKeyPacket,              // a key's first packet is no key packet of the wanted kind with a version from 2 to 6
    UnexpectedPacket,         // a packet the grammar does not allow where it stands
    NoSessionKey,             // symmetrically encrypted data (tag 9) that no session-key packet precedes
    BadSignatureVersion,      // a signature packet whose version is not 2 to 6
    MissingSignature,         // the input ends before the closing signature of a one-pass signed message
};

// Whether a reader sees the whole input or only its head.
enum class Extent : std::uint8_t { Whole, Head };

struct Packet {
    std::uint8_t tag = 0;
    bool partial = false;  // the body came in partial-length parts
    bool cut = false;      // only on a head: the packet may run on past its end (its body is the part present)
    Bytes body;            // the whole body; for a partial-length body, its first part only
    Bytes encoded;         // header and body, all parts: the whole packet (on a head, the part present)
};

// Data packets: the only ones that may have an indeterminate or partial length.
bool is_data_packet(std::uint8_t tag);

// Walks the consecutive packets of one input.
class PacketReader {
public:
    explicit PacketReader(Bytes input, Extent extent = Extent::Whole) : input_(input), extent_(extent) {}
    bool at_end() const { return pos_ >= input_.size(); }
    std::size_t offset() const { return pos_; }
    // The packet at the current position, without moving past it.
    std::expected<Packet, PgpError> peek() const;
    // The same, moving past it on success; an error leaves the reader where it was.
    std::expected<Packet, PgpError> next();

private:
    Bytes input_;
    Extent extent_;
    std::size_t pos_ = 0;
};

enum class OldLengthType : std::uint8_t { OneOctet = 0, TwoOctets = 1, FourOctets = 2, Indeterminate = 3 };

// The old-format header of a packet: 0x80 | (tag << 2, kept to eight bits) | length type, then `length` in
// one, two or four big-endian octets (none for Indeterminate; `length` must fit the type). A tag above 15
// does not fit the format: its bits run into bit 6, as the one-byte shift gives them.
std::vector<std::uint8_t> old_format_header(std::uint8_t tag, OldLengthType type, std::uint32_t length);

// The new-format header: 0xC0 | tag, then `length` as one octet up to 191, two octets up to 8383, or
// 0xFF and four octets.
std::vector<std::uint8_t> new_format_header(std::uint8_t tag, std::uint32_t length);

}  // namespace scanner_core_common_impls::pgp
