#include "scanner_core_common_impls/text/utf8.hpp"

#include <optional>

namespace scanner_core_common_impls::text {

namespace {

// Length of the valid sequence starting at `i`, or the length of its maximal invalid subpart (negated).
// Returns {length, valid}.
struct Step {
    std::size_t length;
    bool valid;
    char32_t code_point;
};

Step decode_one(std::span<const std::uint8_t> s, std::size_t i) {
    const std::uint8_t b0 = s[i];
    if (b0 < 0x80) return {1, true, b0};
    std::size_t need;
    std::uint8_t lo = 0x80, hi = 0xBF;
    char32_t cp;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return {1, false, 0};
    }
    std::size_t k = 1;
    for (; k <= need; ++k) {
        if (i + k >= s.size()) return {k, false, 0};
        const std::uint8_t b = s[i + k];
        const std::uint8_t l = (k == 1) ? lo : 0x80;
        const std::uint8_t h = (k == 1) ? hi : 0xBF;
        if (b < l || b > h) return {k, false, 0};
        cp = (cp << 6) | (b & 0x3F);
    }
    return {need + 1, true, cp};
}

std::optional<char32_t> decode_at(std::string_view t, std::size_t i, std::size_t& len) {
    auto s = std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(t.data()), t.size());
    Step st = decode_one(s, i);
    len = st.length;
    if (!st.valid) return std::nullopt;
    return st.code_point;
}

}  // namespace

bool is_valid_utf8(std::span<const std::uint8_t> bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        if (bytes[i] < 0x80) {
            ++i;
            continue;
        }
        Step st = decode_one(bytes, i);
        if (!st.valid) return false;
        i += st.length;
    }
    return true;
}

std::string utf8_lossy(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        if (bytes[i] < 0x80) {
            out.push_back(static_cast<char>(bytes[i]));
            ++i;
            continue;
        }
        Step st = decode_one(bytes, i);
        if (st.valid) {
            out.append(reinterpret_cast<const char*>(bytes.data() + i), st.length);
        } else {
            out.append("\xEF\xBF\xBD");
        }
        i += st.length;
    }
    return out;
}

bool is_unicode_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

std::string_view trim_unicode_white_space(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t len = 1;
        auto cp = decode_at(text, start, len);
        if (!cp || !is_unicode_white_space(*cp)) break;
        start += len;
    }
    std::size_t end = text.size();
    while (end > start) {
        // Step back to the start of the last character.
        std::size_t begin = end - 1;
        while (begin > start && (static_cast<std::uint8_t>(text[begin]) & 0xC0) == 0x80 && end - begin < 4)
            --begin;
        std::size_t len = 1;
        auto cp = decode_at(text, begin, len);
        if (!cp || begin + len != end || !is_unicode_white_space(*cp)) break;
        end = begin;
    }
    return text.substr(start, end - start);
}

void ascii_lower_in_place(std::string& text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

}  // namespace scanner_core_common_impls::text
