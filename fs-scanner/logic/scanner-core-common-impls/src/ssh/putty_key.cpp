/*
 * Reads a PuTTY key file's text into a PuttyKey. The first line gives the format version and the
 * key type. Later "Name: value" lines fill the known fields, and the Public-Lines and
 * Private-Lines counts pull that many following lines into the public and private blobs. Lines
 * without ": " and unknown names are skipped, and a repeated name overwrites the earlier value. A
 * malformed number ends the read with BadNumber.
 */
#include "scanner_core_common_impls/ssh/putty_key.hpp"

#include <limits>
#include <utility>

#include "scanner_core_common_impls/ssh/lines.hpp"

namespace scanner_core_common_impls::ssh {

namespace {

constexpr std::string_view kSeparator = ": ";
constexpr std::size_t kVersionOffset = 20;  // length of "PuTTY-User-Key-File-"
constexpr std::uint64_t kU32Max = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

std::optional<std::pair<std::string_view, std::string_view>> split_key_value(std::string_view line) {
    const std::size_t at = line.find(kSeparator);
    if (at == std::string_view::npos) return std::nullopt;
    // Splits at the first ": ", so a value may itself contain ": ".
    return std::pair{line.substr(0, at), line.substr(at + kSeparator.size())};
}

bool starts_character(std::string_view text, std::size_t at) {
    // True unless the byte is a UTF-8 continuation byte (10xxxxxx), so a substring starting here
    // does not begin mid-character.
    return (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
}

// The next `n` lines of `lines` (fewer when the text ends first), joined without separator.
std::string get_blob_from_lines(LineCursor& lines, std::uint64_t n) {
    std::string blob;
    // The lines taken here are consumed, so none of them is parsed as a field even if it looks
    // like one.
    for (std::uint64_t i = 0; i < n; ++i) {
        const auto line = lines.next();
        if (!line) break;
        blob += *line;
    }
    return blob;
}

std::optional<std::uint32_t> parse_u32(std::string_view text) {
    const auto v = parse_decimal(text, kU32Max);
    if (!v) return std::nullopt;
    return static_cast<std::uint32_t>(*v);
}

}  // namespace

std::optional<std::uint64_t> parse_decimal(std::string_view text, std::uint64_t max) {
    // One leading '+' is allowed and leading zeros are accepted; "+" alone or empty text gives
    // nullopt.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Rejects before value * 10 + digit can exceed max. With max 4294967295 and value
        // 429496729, digit 5 passes because (4294967295 - 5) / 10 = 429496729, while digit 6 fails
        // because the bound drops to 429496728.
        if (value > (max - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::expected<PuttyKey, ReadError> PuttyKey::from_str(std::string_view text) {
    LineCursor lines(text);
    const auto first = lines.next();
    if (!first) return std::unexpected(ReadError::NotPuttyKey);
    const auto header = split_key_value(*first);
    // The first key must be longer than kVersionOffset bytes, with no character split at that
    // offset. For "PuTTY-User-Key-File-3", the bytes from offset 20 give version 3.
    if (!header || header->first.size() <= kVersionOffset || !starts_character(header->first, kVersionOffset))
        return std::unexpected(ReadError::NotPuttyKey);
    PuttyKey key;
    const auto version = parse_u32(header->first.substr(kVersionOffset));
    if (!version) return std::unexpected(ReadError::BadNumber);
    key.version = *version;
    key.key_type = header->second;

    while (const auto line = lines.next()) {
        const auto field = split_key_value(*line);
        if (!field) continue;
        const auto [name, value] = *field;
        if (name == "Encryption") {
            key.encryption = value;
        } else if (name == "Comment") {
            key.comment = value;
        } else if (name == "Public-Lines" || name == "Private-Lines") {
            // Line counts may use the full u64 range; get_blob_from_lines stops when the text runs
            // out, so a huge count just takes the rest.
            const auto n = parse_decimal(value, kU64Max);
            if (!n) return std::unexpected(ReadError::BadNumber);
            std::string& blob = name == "Public-Lines" ? key.public_blob : key.private_blob;
            blob = get_blob_from_lines(lines, *n);
        } else if (name == "Private-MAC") {
            key.private_mac = value;
        } else if (name == "Key-Derivation") {
            key.key_derivation = std::string(value);
        } else if (name == "Argon2-Salt") {
            key.argon2_salt = std::string(value);
        } else if (auto* number = name == "Argon2-Memory"        ? &key.argon2_memory
                                  : name == "Argon2-Passes"      ? &key.argon2_passes
                                  : name == "Argon2-Parallelism" ? &key.argon2_parallelism
                                                                 : nullptr) {
            const auto n = parse_u32(value);
            if (!n) return std::unexpected(ReadError::BadNumber);
            *number = *n;
        }
    }
    return key;
}

}  // namespace scanner_core_common_impls::ssh
