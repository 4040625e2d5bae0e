#pragma once
// The OpenSSH private-key format ("openssh-key-v1", the body of an "OPENSSH PRIVATE KEY" PEM block):
//
//   "openssh-key-v1\0"  string cipher  string kdf  string kdf options  uint32 keys (= 1)
//   string public key (public_key.hpp)  string private section  [16-byte tag for the AEAD ciphers]
//
// The private section of a plain key (cipher and kdf "none") is: uint32 check, uint32 check (equal),
// the key pair (algorithm name, public fields, private fields), string comment, padding 1, 2, 3, ...
// (any length, as OpenSSH accepts it), a whole number of 8-byte blocks. The key pair's name and public
// fields must be those of the public key before it. The key pair of an algorithm this reader does not know
// is not looked into: its kind is Other and its comment unknown (empty).
//
// An enciphered key (kdf "bcrypt") is never decrypted: the section must be a whole number of the
// cipher's blocks, followed by the cipher's tag and nothing else; its kind is Enciphered and its comment,
// which is enciphered too, empty.

#include <expected>
#include <string>

#include "scanner_core_common_impls/ssh/public_key.hpp"
#include "scanner_core_common_impls/ssh/read_error.hpp"
#include "scanner_core_common_impls/ssh/wire_reader.hpp"

namespace scanner_core_common_impls::ssh {

enum class Cipher : std::uint8_t {
    None,
    Aes128Cbc,
    Aes192Cbc,
    Aes256Cbc,
    Aes128Ctr,
    Aes192Ctr,
    Aes256Ctr,
    Aes128Gcm,
    Aes256Gcm,
    ChaCha20Poly1305,
    TripleDesCbc,
};

enum class KeyPairKind : std::uint8_t { Dsa, Ecdsa, Ed25519, Enciphered, Rsa, SkEcdsa, SkEd25519, Other };

struct OpenSshPrivateKey {
    PublicKey public_key;
    std::string comment;  // as UTF-8, invalid sequences replaced by U+FFFD
    Cipher cipher = Cipher::None;
    KeyPairKind kind = KeyPairKind::Other;
};

// The key in exactly `bytes`.
std::expected<OpenSshPrivateKey, ReadError> read_openssh_private_key(ByteSpan bytes);

}  // namespace scanner_core_common_impls::ssh
