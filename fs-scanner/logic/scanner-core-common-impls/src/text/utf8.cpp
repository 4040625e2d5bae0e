/*
 * Thin wrappers that expose model_types' UTF-8 and white-space helpers over byte spans. Also
 * provides utf8_text_length, which accepts bytes whose last character is cut short by their end.
 */
#include "scanner_core_common_impls/text/utf8.hpp"

#include <optional>

#include "model_types/text.hpp"

namespace scanner_core_common_impls::text {

namespace {

std::string_view as_text(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

bool is_valid_utf8(std::span<const std::uint8_t> bytes) { return model_types::is_valid_utf8(as_text(bytes)); }

std::optional<std::size_t> utf8_text_length(std::span<const std::uint8_t> bytes) {
    const std::string_view text = as_text(bytes);
    for (std::size_t i = 0; i < text.size();) {
        const model_types::Utf8Step s = model_types::utf8_next(text, i);
        if (!s.valid) {
            // A lead octet whose sequence the end of the bytes cuts short (its octets so far are well-formed).
            const auto lead = static_cast<unsigned char>(text[i]);
            // An invalid step that reaches exactly the end and starts with a multi-byte lead octet
            // (0xC2 to 0xF4) is taken as a cut-off character, and the length is its offset i. Any
            // other invalid step means the bytes are not text.
            if (i + s.length == text.size() && lead >= 0xC2 && lead <= 0xF4) return i;
            return std::nullopt;
        }
        i += s.length;
    }
    return text.size();
}

// Empty bytes give length 0 and so count as a possible start of text.
bool may_begin_utf8_text(std::span<const std::uint8_t> bytes) { return utf8_text_length(bytes).has_value(); }

std::string utf8_lossy(std::span<const std::uint8_t> bytes) { return model_types::utf8_lossy(as_text(bytes)); }

bool is_unicode_white_space(char32_t c) { return model_types::is_unicode_white_space(c); }

std::string_view trim_unicode_white_space(std::string_view text) { return model_types::trim_unicode_white_space(text); }

std::string_view trim_end_unicode_white_space(std::string_view text) {
    return model_types::trim_end_unicode_white_space(text);
}

void ascii_lower_in_place(std::string& text) { model_types::ascii_lower_in_place(text); }

}  // namespace scanner_core_common_impls::text
