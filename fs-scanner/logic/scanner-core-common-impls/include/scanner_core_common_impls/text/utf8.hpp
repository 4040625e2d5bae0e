#pragma once
// UTF-8 helpers: strict validation, lossy decoding (every maximal invalid subpart becomes U+FFFD, as the
// usual "lossy" decoders do), Unicode White_Space, trimming and ASCII lower-casing.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace scanner_core_common_impls::text {

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF,
// no sequence cut at the end).
bool is_valid_utf8(std::span<const std::uint8_t> bytes);

// True when `bytes` is well-formed UTF-8 or becomes so once a sequence cut at its end is completed: the
// first bytes of a longer input may then be the start of a UTF-8 text.
bool may_begin_utf8_text(std::span<const std::uint8_t> bytes);

// For such bytes, their length without the sequence cut at their end (all of them when none is cut); nullopt for
// bytes that may not begin a UTF-8 text.
std::optional<std::size_t> utf8_text_length(std::span<const std::uint8_t> bytes);

// `bytes` decoded as UTF-8, each maximal invalid subpart replaced by U+FFFD.
std::string utf8_lossy(std::span<const std::uint8_t> bytes);

// The Unicode White_Space property.
bool is_unicode_white_space(char32_t c);

// `text` without leading and trailing Unicode white space (`text` must be valid UTF-8).
std::string_view trim_unicode_white_space(std::string_view text);
// `text` without trailing Unicode white space (`text` must be valid UTF-8).
std::string_view trim_end_unicode_white_space(std::string_view text);

// ASCII letters lower-cased in place, other bytes unchanged.
void ascii_lower_in_place(std::string& text);

}  // namespace scanner_core_common_impls::text
