#pragma once
// Why an SSH key reader refused its input. The extractor drops these (a refused input is no finding);
// they are there so that a test can tell one refusal from another.

#include <cstdint>

namespace scanner_core_common_impls::ssh {

enum class ReadError : std::uint8_t {
    Truncated,           // a length or a field runs past the end of the input
    TrailingBytes,       // bytes follow the last field
    BadMpint,            // an mpint that is negative or not in its shortest form
    BadAlgorithmName,    // not a name SSH allows (printable US-ASCII, no comma, at most 64 characters, ...)
    BadKeyField,         // a field of a known algorithm has the wrong size or value (curve name, point, key)
    BadMagic,            // not "openssh-key-v1\0"
    UnknownCipher,       // a cipher name OpenSSH does not write
    UnknownKdf,          // a key derivation other than "none" and "bcrypt", or one that does not fit the cipher
    KeyCount,            // not exactly one key
    BadSectionLength,    // the private section is not a whole number of cipher blocks
    CheckMismatch,       // the two check numbers of a plain private section differ
    PublicHalfMismatch,  // the key pair's public half is not the key announced before it
    BadPadding,          // the padding is not 1, 2, 3, ...
    BadLineForm,         // not "<algorithm> <base64>[ <comment>]"
    BadBase64,           // the key text is not strict Base64
    NameMismatch,        // the algorithm named in the text is not the one in the key data
    NotPuttyKey,         // the first line is not "PuTTY-User-Key-File-<version>: <type>"
    BadNumber,           // a version or count that is not a decimal number of its type
    DigestFailed,        // OpenSSL could not compute the fingerprint
};

}  // namespace scanner_core_common_impls::ssh
