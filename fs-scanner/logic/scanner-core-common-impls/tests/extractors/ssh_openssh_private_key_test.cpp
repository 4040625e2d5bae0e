// The openssh-key-v1 reader: keys ssh-keygen writes, plain and under every cipher, what puttygen writes,
// hand-made security keys, and hand-made variants for each refusal.

#include <gtest/gtest.h>

#include "scanner_core_common_impls/ssh/openssh_private_key.hpp"
#include "ssh_builder.hpp"

namespace scanner_core_common_impls::ssh {
namespace {

using namespace extractors_test;

// Checks read_openssh_private_key against files the tools wrote and against byte strings built
// field by field with OpenSshKeyParts. read_fixture turns a named fixture's PEM body into the
// bytes the reader takes, so fixture cases and built cases reach the same function. A successful
// read is judged by cipher, key pair kind, public key algorithm, comment and the SHA-256
// fingerprint text, which must equal the one tool_fingerprints() lists for that file. A refusal is
// judged by its exact ReadError.
std::expected<OpenSshPrivateKey, ReadError> read_fixture(const std::string& name) {
    return read_openssh_private_key(ssh_pem_body("ssh/" + name));
}

TEST(OpenSshPrivateKey, PlainKeysOfEveryAlgorithm) {
    struct Case { const char* file; KeyPairKind kind; KeyAlgorithm algorithm; const char* comment; };
    const Case cases[] = {
        {"id_dsa", KeyPairKind::Dsa, KeyAlgorithm::Dsa, "dsa key"},
        {"id_ecdsa256", KeyPairKind::Ecdsa, KeyAlgorithm::Ecdsa, "ecdsa 256"},
        {"id_ecdsa384", KeyPairKind::Ecdsa, KeyAlgorithm::Ecdsa, "ecdsa 384"},
        {"id_ecdsa521", KeyPairKind::Ecdsa, KeyAlgorithm::Ecdsa, "ecdsa 521"},
        {"id_ed25519", KeyPairKind::Ed25519, KeyAlgorithm::Ed25519, "alice@example"},
        {"id_rsa", KeyPairKind::Rsa, KeyAlgorithm::Rsa, "rsa key"},
        {"sk_ecdsa", KeyPairKind::SkEcdsa, KeyAlgorithm::SkEcdsa, "sk ecdsa"},
        {"sk_ed25519", KeyPairKind::SkEd25519, KeyAlgorithm::SkEd25519, "sk ed25519"},
        // puttygen pads to 16 bytes, with up to 16 bytes of padding (OpenSSH reads it too)
        {"ed25519_puttygen_openssh", KeyPairKind::Ed25519, KeyAlgorithm::Ed25519, "putty ed25519"},
        // an algorithm this reader does not know: the key pair is not looked into
        {"ed448_openssh", KeyPairKind::Other, KeyAlgorithm::Other, ""},
    };
    for (const Case& c : cases) {
        auto key = read_fixture(c.file);
        // The failure message is only built when the read fails, so key.error() is only reached
        // for an error; ASSERT ends the test there because every later check dereferences key.
        ASSERT_TRUE(key) << c.file << " " << static_cast<int>(key.error());
        EXPECT_EQ(key->cipher, Cipher::None) << c.file;
        EXPECT_EQ(key->kind, c.kind) << c.file;
        EXPECT_EQ(key->public_key.kind.algorithm, c.algorithm) << c.file;
        EXPECT_EQ(key->comment, c.comment) << c.file;
        // The fingerprint comes from the parsed public half, so it also ties the Other case to the
        // tool's output even though its key pair is not parsed.
        EXPECT_EQ(sha256_text(key->public_key.fingerprint), tool_fingerprints().at(c.file)) << c.file;
    }
}

TEST(OpenSshPrivateKey, EncipheredKeysOfEveryCipher) {
    struct Case { const char* file; Cipher cipher; };
    const Case cases[] = {
        {"enc_3des-cbc", Cipher::TripleDesCbc},
        {"enc_aes128-cbc", Cipher::Aes128Cbc},
        {"enc_aes192-cbc", Cipher::Aes192Cbc},
        {"enc_aes256-cbc", Cipher::Aes256Cbc},
        {"enc_aes128-ctr", Cipher::Aes128Ctr},
        {"enc_aes192-ctr", Cipher::Aes192Ctr},
        {"enc_aes256-ctr", Cipher::Aes256Ctr},
        {"enc_aes128-gcm@openssh.com", Cipher::Aes128Gcm},
        {"enc_aes256-gcm@openssh.com", Cipher::Aes256Gcm},
        {"enc_chacha20-poly1305@openssh.com", Cipher::ChaCha20Poly1305},
        {"enc_ecdsa384", Cipher::Aes256Ctr},
    };
    for (const Case& c : cases) {
        auto key = read_fixture(c.file);
        ASSERT_TRUE(key) << c.file << " " << static_cast<int>(key.error());
        EXPECT_EQ(key->cipher, c.cipher) << c.file;
        EXPECT_EQ(key->kind, KeyPairKind::Enciphered) << c.file;
        // The comment lives inside the enciphered section, which is not deciphered here, so every
        // enciphered fixture reads with an empty comment.
        EXPECT_EQ(key->comment, "") << c.file;
        EXPECT_EQ(sha256_text(key->public_key.fingerprint), tool_fingerprints().at(c.file)) << c.file;
    }
    // The public half sits outside the enciphered section, so its curve is still known.
    EXPECT_EQ(read_fixture("enc_ecdsa384")->public_key.kind.curve, EcdsaCurve::NistP384);
}

// Each variant changes one piece of a plain Ed25519 key (or of an enciphered one).
TEST(OpenSshPrivateKey, Refusals) {
    // The key pair of the plain Ed25519 key as three SSH strings: name, public key, secret.
    // Hand-built sections reuse it so that only the part under test changes.
    const Bytes pair = cat({sstr("ssh-ed25519"), sstr(kEd25519Public), sstr(kEd25519Secret)});
    // Starts from the plain Ed25519 parts, lets the case change any field, then serialises, so
    // each refusal differs from the accepted key in one place.
    auto with = [](auto change) {
        OpenSshKeyParts p = plain_ed25519_parts();
        change(p);
        return p.bytes();
    };
    // Sets a cipher with kdf "bcrypt", whose options are a 16-byte salt and the number 16, fills
    // the section with `section` bytes of 0x44 and appends `tag` bytes after it. The lengths
    // decide the outcome: 160 is 10 × 16 and reads, while 152 is 9 × 16 + 8 and reads for
    // chacha20-poly1305 but is a partial block for aes128-cbc.
    auto enciphered = [](const char* cipher, std::size_t section, std::size_t tag) {
        OpenSshKeyParts p = plain_ed25519_parts();
        p.cipher = sstr(cipher);
        p.kdf = sstr("bcrypt");
        p.kdf_options = sstr(cat({sstr(Bytes(16, 0x33)), u32(16)}));
        p.section = sstr(Bytes(section, 0x44));
        p.after = Bytes(tag, 0x55);
        return p.bytes();
    };
    // An empty error means the input must read.
    struct Case { const char* what; Bytes input; std::optional<ReadError> error; };
    // Hand-built plain sections are two 32-bit check numbers (7 and 7), the key pair, the comment,
    // then padding bytes 1, 2, 3 and so on. Twelve such bytes still read, while 1, 2, 4 is
    // BadPadding. A 12-byte or empty section is BadSectionLength, while a length of 0xFFFFFFF8
    // with only 8 bytes behind it is Truncated, as is a comment length of 100 with 5 bytes left.
    // After the section, one stray byte is TrailingBytes, and so is a 16-byte tag behind a CTR
    // cipher. A GCM cipher without its 16-byte tag is Truncated.
    const Case cases[] = {
        {"as built", with([](auto&) {}), std::nullopt},
        {"enciphered, as built", enciphered("aes256-ctr", 160, 0), std::nullopt},
        {"gcm with its tag", enciphered("aes256-gcm@openssh.com", 160, 16), std::nullopt},
        {"chacha with its tag", enciphered("chacha20-poly1305@openssh.com", 152, 16), std::nullopt},
        {"long padding", with([&](auto& p) { p.section = sstr(cat({u32(7), u32(7), pair, sstr("c"), Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}})); }),
         std::nullopt},
        {"other magic", with([](auto& p) { p.magic.back() = '1'; }), ReadError::BadMagic},
        {"nothing but the magic", with([](auto& p) { p = OpenSshKeyParts{}; p.cipher.clear(); p.kdf.clear(); p.kdf_options.clear(); p.keys.clear(); }),
         ReadError::Truncated},
        {"unknown cipher", with([](auto& p) { p.cipher = sstr("aes256-cfb"); }), ReadError::UnknownCipher},
        {"unknown kdf", with([](auto& p) { p.kdf = sstr("scrypt"); }), ReadError::UnknownKdf},
        {"plain key with bcrypt", with([](auto& p) { p.kdf = sstr("bcrypt"); }), ReadError::UnknownKdf},
        {"cipher without kdf", with([](auto& p) { p.cipher = sstr("aes256-ctr"); }), ReadError::UnknownKdf},
        {"two keys", with([](auto& p) { p.keys = u32(2); }), ReadError::KeyCount},
        {"no key", with([](auto& p) { p.keys = u32(0); }), ReadError::KeyCount},
        {"a huge key count", with([](auto& p) { p.keys = u32(0xFFFFFFFF); }), ReadError::KeyCount},
        {"bad public key", with([](auto& p) { p.public_key = sstr(cat({sstr("ssh-ed25519"), sstr(Bytes(3, 1))})); }),
         ReadError::BadKeyField},
        {"trailing byte", with([](auto& p) { p.after = {0x00}; }), ReadError::TrailingBytes},
        {"section past the end", with([](auto& p) { p.section = cat({u32(0xFFFFFFF8), Bytes(8, 0)}); }),
         ReadError::Truncated},
        {"section of 12 bytes", with([](auto& p) { p.section = sstr(Bytes(12, 0)); }), ReadError::BadSectionLength},
        {"empty section", with([](auto& p) { p.section = sstr(Bytes{}); }), ReadError::BadSectionLength},
        {"check numbers differ", with([&](auto& p) { p.section = plain_section(pair, "c", 1, 2); }),
         ReadError::CheckMismatch},
        {"key pair of another key",
         with([](auto& p) {
             // Same algorithm but a public key of 32 bytes of 0x99, so only its comparison with
             // the outer public half can refuse it. The Ed448 pair below is refused the same way,
             // not as an unknown algorithm.
             p.section = plain_section(cat({sstr("ssh-ed25519"), sstr(Bytes(32, 0x99)), sstr(kEd25519Secret)}), "c");
         }),
         ReadError::PublicHalfMismatch},
        {"key pair of another algorithm",
         with([](auto& p) { p.section = plain_section(cat({sstr("ssh-ed448"), sstr(Bytes(57, 1))}), "c"); }),
         ReadError::PublicHalfMismatch},
        {"secret of 32 bytes",
         with([](auto& p) {
             // The public half matches, so the 32-byte secret is refused for its length alone, as
             // BadKeyField.
             p.section = plain_section(cat({sstr("ssh-ed25519"), sstr(kEd25519Public), sstr(Bytes(32, 0x22))}), "c");
         }),
         ReadError::BadKeyField},
        {"padding 1, 2, 4", with([&](auto& p) { p.section = sstr(cat({u32(7), u32(7), pair, sstr("ab"), Bytes{1, 2, 4}})); }),
         ReadError::BadPadding},
        {"comment past the end", with([&](auto& p) { p.section = sstr(cat({u32(7), u32(7), pair, u32(100), Bytes(5, 1)})); }),
         ReadError::Truncated},
        {"enciphered, partial block", enciphered("aes128-cbc", 152, 0), ReadError::BadSectionLength},
        {"enciphered, empty", enciphered("aes128-cbc", 0, 0), ReadError::BadSectionLength},
        {"gcm without its tag", enciphered("aes128-gcm@openssh.com", 160, 0), ReadError::Truncated},
        {"ctr with a tag", enciphered("aes128-ctr", 160, 16), ReadError::TrailingBytes},
    };
    // A success maps to std::nullopt, so one comparison covers both expected outcomes.
    for (const Case& c : cases) {
        auto key = read_openssh_private_key(c.input);
        EXPECT_EQ(key.has_value() ? std::nullopt : std::optional(key.error()), c.error) << c.what;
    }
}

// In the outer public blob the RSA fields go e then n. Inside the key pair they go n then e, and
// the reader accepts only that swapped order.
TEST(OpenSshPrivateKey, RsaKeyPairHoldsNBeforeE) {
    // e is 65537 as big-endian bytes; n begins with a zero byte.
    const Bytes e{0x01, 0x00, 0x01}, n{0x00, 0xC3, 0x5A}, d{0x11};
    OpenSshKeyParts p;
    p.public_key = sstr(cat({sstr("ssh-rsa"), sstr(e), sstr(n)}));
    // After n and e come four more fields, here each the one byte d.
    p.section = plain_section(cat({sstr("ssh-rsa"), sstr(n), sstr(e), sstr(d), sstr(d), sstr(d), sstr(d)}), "r");
    auto key = read_openssh_private_key(p.bytes());
    ASSERT_TRUE(key);
    EXPECT_EQ(key->kind, KeyPairKind::Rsa);
    EXPECT_EQ(key->comment, "r");

    p.section = plain_section(cat({sstr("ssh-rsa"), sstr(e), sstr(n), sstr(d), sstr(d), sstr(d), sstr(d)}), "r");
    // The public blob's order, e then n, used inside the pair is refused.
    EXPECT_EQ(read_openssh_private_key(p.bytes()).error(), ReadError::PublicHalfMismatch);
}

TEST(OpenSshPrivateKey, ACommentThatIsNotUtf8IsKeptWithReplacements) {
    OpenSshKeyParts p = plain_ed25519_parts();
    // 0xFF never occurs in UTF-8, so the comment cannot be kept as it is.
    p.section = plain_section(cat({sstr("ssh-ed25519"), sstr(kEd25519Public), sstr(kEd25519Secret)}), "a\xFF" "b");
    auto key = read_openssh_private_key(p.bytes());
    ASSERT_TRUE(key);
    // The bad byte becomes U+FFFD (bytes EF BF BD), and the bytes around it stay.
    EXPECT_EQ(key->comment, "a\xEF\xBF\xBD" "b");
}

}  // namespace
}  // namespace scanner_core_common_impls::ssh
