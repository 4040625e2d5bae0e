/*
 * Decodes Base64 text in either the standard or the URL-safe alphabet into bytes. The caller
 * chooses whether '=' padding is forbidden, optional or required, and whether leftover bits in the
 * last character must be zero. Two lookup tables are built at compile time, and decode picks one.
 * It checks the padding shape first, then streams 6-bit values through an accumulator.
 */
#include "scanner_core_common_impls/pem/base64.hpp"

#include <array>

namespace scanner_core_common_impls::base64 {

namespace {

// Maps every byte to its 6-bit value or to -1. The alphabets differ only in the characters for 62
// and 63, so any other byte, '=' included, stays -1 and makes decode fail.
constexpr std::array<std::int8_t, 256> make_table(char c62, char c63) {
    std::array<std::int8_t, 256> t{};
    for (auto& v : t) v = -1;
    for (int i = 0; i < 26; ++i) {
        t[static_cast<unsigned char>('A' + i)] = static_cast<std::int8_t>(i);
        t[static_cast<unsigned char>('a' + i)] = static_cast<std::int8_t>(26 + i);
    }
    for (int i = 0; i < 10; ++i) t[static_cast<unsigned char>('0' + i)] = static_cast<std::int8_t>(52 + i);
    t[static_cast<unsigned char>(c62)] = 62;
    t[static_cast<unsigned char>(c63)] = 63;
    return t;
}

constexpr auto kStandard = make_table('+', '/');
constexpr auto kUrlSafe = make_table('-', '_');

}  // namespace

std::optional<std::vector<std::uint8_t>> decode(std::string_view text, Alphabet alphabet, Padding padding,
                                                UnusedBits unused_bits) {
    const auto& table = alphabet == Alphabet::Standard ? kStandard : kUrlSafe;
    std::size_t pad = 0;
    while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
    const std::string_view body = text.substr(0, text.size() - pad);
    if (pad > 0 && padding == Padding::Forbidden) return std::nullopt;
    // Worked: "QQ==" gives pad 2, body "QQ" and rem 2, and 2+2 is a multiple of 4, so it passes. A
    // remainder of 1 can never come from whole bytes.
    const std::size_t rem = body.size() % 4;
    if (rem == 1) return std::nullopt;
    if (pad > 0) {
        // Padding must complete the last group exactly.
        if ((body.size() + pad) % 4 != 0 || rem == 0) return std::nullopt;
    } else if (rem != 0 && padding == Padding::Required) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> out;
    out.reserve(body.size() / 4 * 3 + 2);
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : body) {
        const std::int8_t v = table[static_cast<unsigned char>(c)];
        if (v < 0) return std::nullopt;
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        // At most 13 pending bits are ever needed, so bits shifted off the top of the 32-bit
        // accumulator never matter.
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
        }
    }
    // Leftover bits of the last character must be zero, unless they are dropped.
    if (unused_bits == UnusedBits::Zero && bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
    return out;
}

}  // namespace scanner_core_common_impls::base64
