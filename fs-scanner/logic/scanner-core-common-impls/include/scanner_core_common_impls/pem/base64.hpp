#pragma once
// Strict Base64 (RFC 4648) decoding, standard and URL-safe alphabets.
// Strict means: only the alphabet's 64 characters, '=' only as the final padding (none, one or two, and only
// where the length needs it), the padded length a multiple of 4 (`Padding::Required`) or no '=' at all
// (`Padding::Forbidden`), and the unused bits of the last character zero (`UnusedBits::Zero`). With
// `UnusedBits::Dropped` those bits may hold anything and are dropped, as OpenSSL's PEM reader does; every other
// rule holds all the same.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace scanner_core_common_impls::base64 {

enum class Alphabet : std::uint8_t { Standard, UrlSafe };
enum class Padding : std::uint8_t { Required, Forbidden, Optional };
enum class UnusedBits : std::uint8_t { Zero, Dropped };

// nullopt when `text` is not strict Base64 of the given form.
std::optional<std::vector<std::uint8_t>> decode(std::string_view text, Alphabet alphabet = Alphabet::Standard,
                                                Padding padding = Padding::Required,
                                                UnusedBits unused_bits = UnusedBits::Zero);

}  // namespace scanner_core_common_impls::base64
