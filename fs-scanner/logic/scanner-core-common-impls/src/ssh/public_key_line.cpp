/*
 * Parses the first line of an OpenSSH public key text of the form "algorithm base64 [comment]",
 * split at single spaces after trimming trailing Unicode white space. The base64 part is decoded
 * with decode_public_key, and the name inside the blob must equal the algorithm given on the line.
 */
#include "scanner_core_common_impls/ssh/public_key_line.hpp"

#include "scanner_core_common_impls/pem/base64.hpp"
#include "scanner_core_common_impls/ssh/lines.hpp"
#include "scanner_core_common_impls/text/utf8.hpp"

namespace scanner_core_common_impls::ssh {

std::expected<PublicKeyLine, ReadError> read_public_key_line(std::string_view text) {
    const auto line = first_line(text);
    if (!line) return std::unexpected(ReadError::BadLineForm);
    const std::string_view rest = text::trim_end_unicode_white_space(*line);

    const std::size_t first_space = rest.find(' ');
    if (first_space == std::string_view::npos) return std::unexpected(ReadError::BadLineForm);
    const std::string_view algorithm = rest.substr(0, first_space);
    const std::string_view after = rest.substr(first_space + 1);
    const std::size_t second_space = after.find(' ');
    // The comment is everything after the second space, with inner spaces kept. With two spaces
    // after the algorithm, encoded is empty and the line is refused.
    const std::string_view encoded = after.substr(0, second_space);
    const std::string_view comment =
        second_space == std::string_view::npos ? std::string_view{} : after.substr(second_space + 1);
    if (!is_valid_algorithm_name(algorithm) || encoded.empty()) return std::unexpected(ReadError::BadLineForm);

    const auto blob = base64::decode(encoded);
    if (!blob) return std::unexpected(ReadError::BadBase64);
    auto key = decode_public_key(*blob);
    if (!key) return std::unexpected(key.error());
    // For example, a line naming ssh-rsa in front of an ssh-ed25519 blob fails with NameMismatch.
    if (key->name != algorithm) return std::unexpected(ReadError::NameMismatch);
    return PublicKeyLine{std::move(*key), std::string(comment)};
}

}  // namespace scanner_core_common_impls::ssh
