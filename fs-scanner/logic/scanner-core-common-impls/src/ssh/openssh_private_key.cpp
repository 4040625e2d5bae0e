/*
 * Parses the binary body of an OpenSSH private key: magic, cipher and KDF names, one public key
 * blob and the private section. read_openssh_private_key checks the header and decodes the public
 * key. An enciphered section is only length-checked against the cipher's block size. A plain
 * section goes to read_plain_section, which compares its public fields with the blob, walks the
 * private fields, checks the padding and yields the comment and key-pair kind. Reads are grouped
 * and followed by one reader.ok() check.
 */
#include "scanner_core_common_impls/ssh/openssh_private_key.hpp"

#include <optional>
#include <string_view>
#include <utility>

#include "scanner_core_common_impls/text/utf8.hpp"

namespace scanner_core_common_impls::ssh {

namespace {

// Fifteen bytes: the text plus its terminating zero byte, which a view built from the literal
// alone would drop.
constexpr std::string_view kMagic{"openssh-key-v1\0", 15};
constexpr std::size_t kPlainBlockSize = 8;
constexpr std::size_t kEd25519SecretSize = 64;

struct CipherInfo {
    std::string_view name;
    Cipher cipher;
    std::size_t block_size;
    // Octets of authentication tag after the private section, skipped unread; zero for ciphers
    // without one.
    std::size_t tag_size;
};

constexpr CipherInfo kCiphers[] = {
    {"none", Cipher::None, kPlainBlockSize, 0},
    {"aes128-cbc", Cipher::Aes128Cbc, 16, 0},
    {"aes192-cbc", Cipher::Aes192Cbc, 16, 0},
    {"aes256-cbc", Cipher::Aes256Cbc, 16, 0},
    {"aes128-ctr", Cipher::Aes128Ctr, 16, 0},
    {"aes192-ctr", Cipher::Aes192Ctr, 16, 0},
    {"aes256-ctr", Cipher::Aes256Ctr, 16, 0},
    {"aes128-gcm@openssh.com", Cipher::Aes128Gcm, 16, 16},
    {"aes256-gcm@openssh.com", Cipher::Aes256Gcm, 16, 16},
    {"chacha20-poly1305@openssh.com", Cipher::ChaCha20Poly1305, 8, 16},
    {"3des-cbc", Cipher::TripleDesCbc, 8, 0},
};

std::optional<CipherInfo> find_cipher(std::string_view name) {
    for (const CipherInfo& c : kCiphers)
        if (c.name == name) return c;
    return std::nullopt;
}

KeyPairKind key_pair_kind(KeyAlgorithm algorithm) {
    switch (algorithm) {
        case KeyAlgorithm::Dsa: return KeyPairKind::Dsa;
        case KeyAlgorithm::Ecdsa: return KeyPairKind::Ecdsa;
        case KeyAlgorithm::Ed25519: return KeyPairKind::Ed25519;
        case KeyAlgorithm::Rsa: return KeyPairKind::Rsa;
        case KeyAlgorithm::SkEcdsa: return KeyPairKind::SkEcdsa;
        case KeyAlgorithm::SkEd25519: return KeyPairKind::SkEd25519;
        case KeyAlgorithm::Other: break;
    }
    return KeyPairKind::Other;
}

// The public fields of the key pair, in the order of the public key's own encoding (the key pair of
// RSA holds n before e).
PublicFields read_key_pair_public_fields(WireReader& reader, const AlgorithmKind& kind) {
    // For RSA, n and e are read in that order but added as e then n, so the result compares equal
    // to the public blob's fields.
    if (kind.algorithm != KeyAlgorithm::Rsa) return read_public_fields(reader, kind);
    const ByteSpan n = reader.mpint();
    const ByteSpan e = reader.mpint();
    PublicFields fields;
    fields.add(e);
    fields.add(n);
    return fields;
}

void read_private_fields(WireReader& reader, KeyAlgorithm algorithm) {
    switch (algorithm) {
        case KeyAlgorithm::Rsa:
            for (int i = 0; i < 4; ++i) (void)reader.mpint();  // d, iqmp, p, q
            break;
        case KeyAlgorithm::Dsa:
        case KeyAlgorithm::Ecdsa:
            (void)reader.mpint();  // x, or the scalar d
            break;
        case KeyAlgorithm::Ed25519:
            // fail is called only when the read itself succeeded, so a short input keeps its own
            // error.
            if (reader.string().size() != kEd25519SecretSize && reader.ok()) reader.fail(ReadError::BadKeyField);
            break;
        case KeyAlgorithm::SkEcdsa:
        case KeyAlgorithm::SkEd25519:
            (void)reader.u8();      // flags
            (void)reader.string();  // key handle
            (void)reader.string();  // reserved
            break;
        case KeyAlgorithm::Other:
            break;
    }
}

// The rest must be the bytes 1, 2, 3 and so on, and an empty rest counts as padding.
bool is_padding(ByteSpan rest) {
    for (std::size_t i = 0; i < rest.size(); ++i)
        if (rest[i] != static_cast<std::uint8_t>(i + 1)) return false;
    return true;
}

// The comment of a plain private section, after checking all of it against the public key.
std::expected<std::pair<std::string, KeyPairKind>, ReadError> read_plain_section(ByteSpan section, ByteSpan public_blob,
                                                                                 const PublicKey& key) {
    // Worked: a 150-octet section fails, and a 152-octet one passes.
    if (section.empty() || section.size() % kPlainBlockSize != 0) return std::unexpected(ReadError::BadSectionLength);
    WireReader reader(section);
    const std::uint32_t check1 = reader.u32();
    const std::uint32_t check2 = reader.u32();
    const std::string_view name = as_text(reader.string());
    if (!reader.ok()) return std::unexpected(*reader.error());
    if (check1 != check2) return std::unexpected(ReadError::CheckMismatch);
    if (name != key.name) return std::unexpected(ReadError::PublicHalfMismatch);
    // An unknown algorithm is accepted after the name check with an empty comment, since its
    // fields can't be walked.
    if (key.kind.algorithm == KeyAlgorithm::Other) return std::pair{std::string(), KeyPairKind::Other};

    // The blob is re-read from its start, past the name string, to get the announced fields.
    WireReader outer(public_blob);
    (void)outer.string();
    const PublicFields announced = read_public_fields(outer, key.kind);
    const PublicFields held = read_key_pair_public_fields(reader, key.kind);
    if (!reader.ok()) return std::unexpected(*reader.error());
    if (!(held == announced)) return std::unexpected(ReadError::PublicHalfMismatch);
    read_private_fields(reader, key.kind.algorithm);
    const ByteSpan comment = reader.string();
    if (!reader.ok()) return std::unexpected(*reader.error());
    if (!is_padding(reader.rest())) return std::unexpected(ReadError::BadPadding);
    return std::pair{text::utf8_lossy(comment), key_pair_kind(key.kind.algorithm)};
}

}  // namespace

std::expected<OpenSshPrivateKey, ReadError> read_openssh_private_key(ByteSpan bytes) {
    WireReader reader(bytes);
    if (as_text(reader.take(kMagic.size())) != kMagic) return std::unexpected(ReadError::BadMagic);
    const std::string_view cipher_name = as_text(reader.string());
    const std::string_view kdf = as_text(reader.string());
    (void)reader.string();  // kdf options: salt and rounds, not needed without decrypting
    const std::uint32_t keys = reader.u32();
    if (!reader.ok()) return std::unexpected(*reader.error());

    const auto cipher = find_cipher(cipher_name);
    if (!cipher) return std::unexpected(ReadError::UnknownCipher);
    const bool plain = cipher->cipher == Cipher::None;
    // A plain key needs the KDF "none", and every other listed cipher needs "bcrypt". For example,
    // aes256-ctr with "none" gives UnknownKdf.
    if (kdf != (plain ? "none" : "bcrypt")) return std::unexpected(ReadError::UnknownKdf);
    if (keys != 1) return std::unexpected(ReadError::KeyCount);

    const ByteSpan public_blob = reader.string();
    const ByteSpan section = reader.string();
    (void)reader.take(cipher->tag_size);
    reader.expect_end();
    if (!reader.ok()) return std::unexpected(*reader.error());

    auto key = decode_public_key(public_blob);
    if (!key) return std::unexpected(key.error());
    // The kind stays Enciphered and the comment empty unless the plain section is read below.
    OpenSshPrivateKey out{std::move(*key), {}, cipher->cipher, KeyPairKind::Enciphered};
    if (!plain) {
        // Worked: with AES the section must be a non-empty multiple of 16, so 48 passes and 40
        // fails.
        if (section.empty() || section.size() % cipher->block_size != 0)
            return std::unexpected(ReadError::BadSectionLength);
        return out;
    }
    auto pair = read_plain_section(section, public_blob, out.public_key);
    if (!pair) return std::unexpected(pair.error());
    out.comment = std::move(pair->first);
    out.kind = pair->second;
    return out;
}

}  // namespace scanner_core_common_impls::ssh
