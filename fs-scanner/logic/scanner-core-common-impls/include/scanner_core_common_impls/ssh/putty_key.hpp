#pragma once
// PuttyKey: one PuTTY key file (".ppk", versions 2 and 3) as its lines say it, nothing decoded.
//
//   PuTTY-User-Key-File-<version>: <key type>     first line; the version is what follows byte 20 of the key
//   Encryption: <cipher>                          "none" or "aes256-cbc"
//   Comment: <text>
//   Public-Lines: <n>                             then n lines of Base64, joined into public_blob
//   Key-Derivation / Argon2-Memory / Argon2-Passes / Argon2-Parallelism / Argon2-Salt  (version 3)
//   Private-Lines: <n>                            then n lines, joined into private_blob
//   Private-MAC: <hex>
//
// Lines are those of lines.hpp. Each line is split at its first ": "; a line without one, or with a key
// not listed above (keys compare case included), is skipped, and a key that comes again replaces the
// earlier value. Numbers are decimal, ASCII digits with at most one leading '+', within their type
// (u32; u64 for the line counts); a count takes the next n lines, fewer when the text ends first, and
// those lines are not read as key lines. A bad first line or a bad number refuses the whole text.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "scanner_core_common_impls/ssh/read_error.hpp"

namespace scanner_core_common_impls::ssh {

struct PuttyKey {
    std::uint32_t version = 0;
    std::string key_type;
    std::string encryption;
    std::string comment;
    std::string public_blob;
    std::string private_blob;
    std::string private_mac;
    std::optional<std::string> key_derivation;
    std::optional<std::string> argon2_salt;
    std::optional<std::uint32_t> argon2_memory;
    std::optional<std::uint32_t> argon2_passes;
    std::optional<std::uint32_t> argon2_parallelism;

    static std::expected<PuttyKey, ReadError> from_str(std::string_view text);
};

// The text of a decimal number of at most `max`: ASCII digits with at most one leading '+'.
std::optional<std::uint64_t> parse_decimal(std::string_view text, std::uint64_t max);

}  // namespace scanner_core_common_impls::ssh
