#include "scanner_core_common_impls/text/utf8.hpp"

#include <optional>

#include "model_types/text.hpp"

namespace scanner_core_common_impls::text {

namespace {

std::string_view as_text(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::optional<char32_t> decode_at(std::string_view t, std::size_t i, std::size_t& len) {
    const model_types::Utf8Step step = model_types::utf8_next(t, i);
    len = step.length;
    if (!step.valid) return std::nullopt;
    return step.code_point;
}

}  // namespace

bool is_valid_utf8(std::span<const std::uint8_t> bytes) { return model_types::is_valid_utf8(as_text(bytes)); }

std::string utf8_lossy(std::span<const std::uint8_t> bytes) { return model_types::utf8_lossy(as_text(bytes)); }

bool is_unicode_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

std::string_view trim_end_unicode_white_space(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0) {
        // Step back to the start of the last character.
        std::size_t begin = end - 1;
        while (begin > 0 && (static_cast<std::uint8_t>(text[begin]) & 0xC0) == 0x80 && end - begin < 4) --begin;
        std::size_t len = 1;
        auto cp = decode_at(text, begin, len);
        if (!cp || begin + len != end || !is_unicode_white_space(*cp)) break;
        end = begin;
    }
    return text.substr(0, end);
}

std::string_view trim_unicode_white_space(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t len = 1;
        auto cp = decode_at(text, start, len);
        if (!cp || !is_unicode_white_space(*cp)) break;
        start += len;
    }
    return trim_end_unicode_white_space(text.substr(start));
}

void ascii_lower_in_place(std::string& text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

}  // namespace scanner_core_common_impls::text
