/*
 * Reads OpenPGP packet headers in both old and new format from a byte span, giving each packet's
 * tag, body and encoded extent, and also builds both kinds of header. PacketReader::peek parses at
 * the current position without moving, and next advances by the encoded size, so callers can
 * inspect a packet before consuming it. When the input is only the head of a file, a body that
 * runs past the end is cut and flagged instead of failing.
 */
#include "scanner_core_common_impls/pgp/packet_reader.hpp"

namespace scanner_core_common_impls::pgp {

bool is_data_packet(std::uint8_t t) {
    return t == tag::CompressedData || t == tag::SymmetricallyEncryptedData || t == tag::LiteralData ||
           t == tag::SymEncryptedIntegrityProtectedData || t == tag::AeadEncryptedData;
}

namespace {

std::uint32_t big_endian(Bytes b) {
    std::uint32_t v = 0;
    for (std::uint8_t o : b) v = (v << 8) | o;
    return v;
}

// One new-format length at `at` of `in`: the length and whether it is a partial one; `at` moves past it.
struct NewLength {
    std::size_t length;
    bool partial;
};
// Below 192, the octet is the length itself. 192 to 223 start a two-octet length, and 255 starts a
// four-octet big-endian one. 224 to 254 give a partial length of 1 << (o & 0x1F). Worked: 0xC5
// 0x10 gives ((197-192)<<8)+16+192 = 1488, and 0xE3 gives a partial length of 8.
std::expected<NewLength, PgpError> new_length(Bytes in, std::size_t& at) {
    if (at >= in.size()) return std::unexpected(PgpError::Truncated);
    const std::uint8_t o = in[at++];
    if (o < 192) return NewLength{o, false};
    if (o < 224) {
        if (at >= in.size()) return std::unexpected(PgpError::Truncated);
        return NewLength{((std::size_t{o} - 192) << 8) + in[at++] + 192, false};
    }
    if (o == 255) {
        if (in.size() - at < 4) return std::unexpected(PgpError::Truncated);
        const std::uint32_t v = big_endian(in.subspan(at, 4));
        at += 4;
        return NewLength{v, false};
    }
    return NewLength{std::size_t{1} << (o & 0x1F), true};
}

}  // namespace

std::expected<Packet, PgpError> PacketReader::peek() const {
    const Bytes in = input_.subspan(pos_);
    if (in.empty()) return std::unexpected(PgpError::Truncated);
    const bool head = extent_ == Extent::Head;
    const std::uint8_t first = in[0];
    if ((first & 0x80) == 0) return std::unexpected(PgpError::NotAPacket);
    Packet p;
    std::size_t at = 1;
    // A body of `length` octets at `at`: on a head, one that runs past the end is cut to what is present.
    auto take = [&](std::size_t length, Bytes* body) -> bool {
        if (length > in.size() - at) {
            if (!head) return false;
            if (body) *body = in.subspan(at);
            p.cut = true;
            at = in.size();
            return true;
        }
        if (body) *body = in.subspan(at, length);
        at += length;
        return true;
    };
    if ((first & 0x40) != 0) {
        p.tag = first & 0x3F;
        if (p.tag == 0) return std::unexpected(PgpError::ReservedTag);
        auto len = new_length(in, at);
        if (!len) return std::unexpected(len.error());
        // Partial lengths are accepted only for the data packet tags. The later parts are walked
        // only to find where the packet ends, and the body holds just the first part.
        if (len->partial && !is_data_packet(p.tag)) return std::unexpected(PgpError::PartialLengthNotAllowed);
        p.partial = len->partial;
        if (!take(len->length, &p.body)) return std::unexpected(PgpError::Truncated);
        // The remaining parts: each takes at least one octet, so the walk ends within the input.
        while (len->partial && !p.cut) {
            len = new_length(in, at);
            if (!len && head) {  // the head ends inside the next part's length
                p.cut = true;
                at = in.size();
                break;
            }
            if (!len) return std::unexpected(len.error());
            if (!take(len->length, nullptr)) return std::unexpected(PgpError::Truncated);
        }
    } else {
        // In the old format, bits 5 to 2 hold the tag and the low two bits hold the length type,
        // so 0x99 is tag 6 with length type 1.
        p.tag = (first >> 2) & 0x0F;
        if (p.tag == 0) return std::unexpected(PgpError::ReservedTag);
        const auto type = static_cast<OldLengthType>(first & 0x03);
        if (type == OldLengthType::Indeterminate) {
            if (!is_data_packet(p.tag)) return std::unexpected(PgpError::IndeterminateLengthNotAllowed);
            p.body = in.subspan(at);
            p.cut = head;  // it runs to the end of the input, which a head is not
            at = in.size();
        } else {
            const std::size_t octets = type == OldLengthType::OneOctet ? 1 : type == OldLengthType::TwoOctets ? 2 : 4;
            if (in.size() - at < octets) return std::unexpected(PgpError::Truncated);
            const std::size_t length = big_endian(in.subspan(at, octets));
            at += octets;
            if (!take(length, &p.body)) return std::unexpected(PgpError::Truncated);
        }
    }
    // encoded spans the header and every part consumed, and next advances by exactly this size.
    p.encoded = in.first(at);
    return p;
}

std::expected<Packet, PgpError> PacketReader::next() {
    auto p = peek();
    if (p) pos_ += p->encoded.size();
    return p;
}

// The tag goes in bits 5 to 2 and the type in the low two, followed by the length big-endian in 1,
// 2 or 4 octets, or in none for the indeterminate type. The casts drop any tag bits above four and
// any length bits the octets can't hold.
std::vector<std::uint8_t> old_format_header(std::uint8_t t, OldLengthType type, std::uint32_t length) {
    std::vector<std::uint8_t> out{
        static_cast<std::uint8_t>(0x80 | static_cast<std::uint8_t>(t << 2) | static_cast<std::uint8_t>(type))};
    const int octets = type == OldLengthType::OneOctet ? 1 : type == OldLengthType::TwoOctets ? 2
                       : type == OldLengthType::FourOctets ? 4 : 0;
    for (int i = octets - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
    return out;
}

std::vector<std::uint8_t> new_format_header(std::uint8_t t, std::uint32_t length) {
    std::vector<std::uint8_t> out{static_cast<std::uint8_t>(0xC0 | t)};
    // The forms mirror new_length. 8383 is the largest two-octet value, (223-192)*256+255+192.
    // Worked: 1000 becomes 808, written as 195 and 40.
    if (length < 192) {
        out.push_back(static_cast<std::uint8_t>(length));
    } else if (length <= 8383) {
        const std::uint32_t v = length - 192;
        out.push_back(static_cast<std::uint8_t>((v >> 8) + 192));
        out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    } else {
        out.push_back(0xFF);
        for (int i = 3; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
    }
    return out;
}

}  // namespace scanner_core_common_impls::pgp
