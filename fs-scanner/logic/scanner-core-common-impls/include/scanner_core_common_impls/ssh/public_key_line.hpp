#pragma once
// The one-line text form of OpenSSH public-key files and authorized_keys lines without options:
//
//     <algorithm> SP <base64 of the binary encoding> [SP <comment>]
//
// Only the first line of the text is read (lines.hpp), without its trailing white space. The algorithm
// token is a name SSH allows (public_key.hpp), the key token is strict padded Base64 of a public key
// whose own name equals the token, and the comment is the rest of the line after the single space. So
// in an authorized_keys file the first key is read and its comment never takes in the lines after it.

#include <expected>
#include <string>
#include <string_view>

#include "scanner_core_common_impls/ssh/public_key.hpp"
#include "scanner_core_common_impls/ssh/read_error.hpp"

namespace scanner_core_common_impls::ssh {

struct PublicKeyLine {
    PublicKey key;
    std::string comment;
};

// `text` must be valid UTF-8.
std::expected<PublicKeyLine, ReadError> read_public_key_line(std::string_view text);

}  // namespace scanner_core_common_impls::ssh
