#pragma once
// The traditional PEM encryption of a private key (RFC 1421 headers, as OpenSSL's PEM writer and
// ssh-keygen before OpenSSH 7.8 write it for a key with a passphrase):
//
//   -----BEGIN RSA PRIVATE KEY-----            (or EC / DSA PRIVATE KEY)
//   Proc-Type: 4,ENCRYPTED
//   DEK-Info: AES-256-CBC,79F35F4B4A542E9BA652830386A41D0F
//
//   <Base64 of the encrypted key>
//   -----END RSA PRIVATE KEY-----
//
// DEK-Info names an OpenSSL cipher and gives its IV in hexadecimal. The name is looked up in
// OpenSSL's cipher table (as OpenSSL does when it reads the key back), which gives the key length, the
// IV length and the block size. Accepted: exactly one Proc-Type field "4,ENCRYPTED" and exactly one
// DEK-Info field; one of the three labels; a cipher OpenSSL knows in CBC, CFB, OFB or CTR mode or a
// stream cipher with an IV (not AEAD, key wrap, XTS or ECB); an IV of exactly the cipher's IV length
// (its block size) in hexadecimal digits, nothing after it; a body that is not empty and, for a block
// cipher in CBC mode, a whole number of blocks. Nothing is decrypted and nothing is allocated.

#include <cstdint>
#include <expected>
#include <string_view>

#include "scanner_core_common_impls/pem/pem_block.hpp"

namespace scanner_core_common_impls::extractors::schema {

// The ciphers with a row of their own in the encrypted-key extractor; every other one is Other.
enum class DekCipher : std::uint8_t {
    DesEde3Cbc, DesEdeCbc, DesCbc, Rc2Cbc, Rc2_64Cbc, Rc2_40Cbc, Aes128Cbc, Aes192Cbc, Aes256Cbc, Other,
};

struct DekInfo {
    DekCipher cipher = DekCipher::Other;
    std::string_view name;       // the cipher name as written in DEK-Info (a view into the block)
    std::uint32_t key_bits = 0;  // OpenSSL's key length of the cipher, in bits
};

// Why a block is not a traditionally encrypted key this reader accepts.
enum class TraditionalRefusal : std::uint8_t {
    NotEncrypted,   // no "Proc-Type: 4,ENCRYPTED" field (a block read as before)
    Label,          // encrypted, but not an RSA, EC or DSA private key block
    DekInfo,        // no DEK-Info field, two of them, or not "NAME,IV"
    UnknownCipher,  // a name OpenSSL's cipher table does not hold
    Mode,           // a cipher that cannot encrypt a PEM body (AEAD, key wrap, XTS, ECB, no IV)
    Iv,             // an IV that is not hexadecimal of the cipher's IV length
    Body,           // an empty body, or a CBC body that is no whole number of blocks
};

std::expected<DekInfo, TraditionalRefusal> traditional_encryption(const PemBlock& block);

}  // namespace scanner_core_common_impls::extractors::schema
