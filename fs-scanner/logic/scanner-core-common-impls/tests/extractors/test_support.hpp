/*
 * Builds test inputs as plain byte vectors. fixture() reads a file from the fixtures folder under
 * the TEST_SOURCE_DIR macro, and tlv() writes one DER value. seq, set, integer, oid and atav build
 * on tlv() through cat, and b64url() encodes text for hand-made tokens. Every function is inline
 * and returns a new vector or string, so calls can be nested freely inside test case tables.
 */
#pragma once
// Fixture loading and a tiny DER builder for hand-made variants.

#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace extractors_test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes fixture(const std::string& name) {
    std::ifstream in(std::string(TEST_SOURCE_DIR) + "/fixtures/" + name, std::ios::binary);
    // A missing or unreadable file throws runtime_error naming the fixture, so the caller never
    // gets an empty vector.
    if (!in) throw std::runtime_error("missing fixture " + name);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One DER value: a one-octet tag, a minimal length, the content.
inline Bytes tlv(std::uint8_t tag, const Bytes& content) {
    Bytes out{tag};
    const std::size_t n = content.size();
    // Short form: a length below 128 is written as the length octet itself.
    if (n < 0x80) {
        out.push_back(static_cast<std::uint8_t>(n));
    } else {
        Bytes len;
        // Long form: the length's big-endian octets with no leading zero, after an octet of 0x80
        // ORed with their count; 300 content bytes give 0x82 0x01 0x2C.
        for (std::size_t v = n; v > 0; v >>= 8) len.insert(len.begin(), static_cast<std::uint8_t>(v & 0xFF));
        out.push_back(static_cast<std::uint8_t>(0x80 | len.size()));
        out.insert(out.end(), len.begin(), len.end());
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// `data` in base64url without padding (RFC 4648 section 5), for hand-made JOSE tokens.
inline std::string b64url(std::string_view data) {
    static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::uint32_t acc = 0;
    int bits = 0;
    for (unsigned char c : data) {
        // Only the low bits still to be emitted matter; each output index is masked to 6 bits, so
        // bits that fall off the top of acc never reach the output.
        acc = (acc << 8) | c;
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            out += digits[(acc >> bits) & 0x3F];
        }
    }
    // The 2 or 4 leftover bits are padded with zeros on the right, and no '=' is added: "M" (0x4D)
    // gives 'T' from 010011, then 01 becomes 010000, which is 'Q', so the result is "TQ".
    if (bits > 0) out += digits[(acc << (6 - bits)) & 0x3F];
    return out;
}

inline Bytes seq(std::initializer_list<Bytes> parts) { return tlv(0x30, cat(parts)); }
inline Bytes set(std::initializer_list<Bytes> parts) { return tlv(0x31, cat(parts)); }
// A value of 0x80 or more gets a leading 0x00 so the DER INTEGER stays positive: 200 encodes as 02
// 02 00 C8.
inline Bytes integer(std::uint8_t v) { return v < 0x80 ? tlv(0x02, {v}) : tlv(0x02, {0x00, v}); }

// Content octets of a few object identifiers used by the hand-made variants.
inline const Bytes kOidCommonName{0x55, 0x04, 0x03};
inline const Bytes kOidCountry{0x55, 0x04, 0x06};
inline const Bytes kOidOrganization{0x55, 0x04, 0x0A};
inline const Bytes kOidSignedData{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};
inline const Bytes kOidData{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01};
inline const Bytes kOidSha256{0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};
inline const Bytes kOidSha384{0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02};
inline const Bytes kOidSha256WithRsa{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0B};
// Identifiers with an arc above 64 bits: 1.2.2^64, and the UUID f81d4fae-7dec-11d0-a765-00a0c91e6bf6 under 2.25.
inline const Bytes kOidArcAbove64Bits{0x2A, 0x82, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00};
inline constexpr const char* kDottedArcAbove64Bits = "1.2.18446744073709551616";
inline const Bytes kOidUuidArc{0x69, 0x83, 0xF0, 0x9D, 0xA7, 0xEB, 0xCF, 0xDE, 0xE0, 0xC7,
                               0xA1, 0xA7, 0xB2, 0xC0, 0x94, 0x8C, 0xC8, 0xF9, 0xD7, 0x76};
inline constexpr const char* kDottedUuidArc = "2.25.329800735698586629295641978511506172918";

inline Bytes oid(const Bytes& content) { return tlv(0x06, content); }
// An attribute type and value: a SEQUENCE of the OID and a string whose tag the caller picks.
inline Bytes atav(const Bytes& type, std::uint8_t string_tag, const std::string& value) {
    return seq({oid(type), tlv(string_tag, text(value))});
}

}  // namespace extractors_test
