// The SSH binary encoding: the cursor's bounds and mpint rules, algorithm names, and public keys in
// their binary encoding, checked against the fingerprints ssh-keygen and puttygen print.

#include <gtest/gtest.h>

#include "scanner_core_common_impls/ssh/public_key.hpp"
#include "scanner_core_common_impls/ssh/wire_reader.hpp"
#include "ssh_builder.hpp"

namespace scanner_core_common_impls::ssh {
namespace {

using namespace extractors_test;

// The reader first takes a length-prefixed "abc", then one raw byte, then a string that announces
// 0xFFFFFFFF bytes when only the two bytes of "xy" follow.
TEST(SshWireReader, LengthsAreCheckedAgainstWhatRemains) {
    const Bytes input = cat({u32(3), text("abc"), {0x09}, u32(0xFFFFFFFF), text("xy")});
    WireReader r(input);
    EXPECT_EQ(as_text(r.string()), "abc");
    // u8() takes the single 0x09, which has no length prefix, and the reader is still healthy
    // before the oversized string.
    EXPECT_EQ(r.u8(), 0x09);
    EXPECT_TRUE(r.ok());
    EXPECT_TRUE(r.string().empty());  // 4294967295 bytes announced, 2 left
    EXPECT_EQ(r.error(), ReadError::Truncated);
    // The first failure sticks: nothing more is read, and its reason stays.
    EXPECT_EQ(r.u32(), 0u);
    // After a failure, expect_end() does not replace Truncated with TrailingBytes, even though the
    // unread "xy" is still there.
    r.expect_end();
    EXPECT_EQ(r.error(), ReadError::Truncated);

    // One byte after the last string is enough for expect_end() to report TrailingBytes; the value
    // string() returns is discarded because only the end check matters.
    const Bytes one_more = cat({u32(1), text("a"), {0x00}});
    WireReader trailing(one_more);
    (void)trailing.string();
    trailing.expect_end();
    EXPECT_EQ(trailing.error(), ReadError::TrailingBytes);
}

// mpint values are two's complement: a set top bit in the first byte means negative, so a positive
// number whose top bit is set needs one 0x00 in front; any other leading 0x00 is rejected,
// including the one-byte 0x00 for zero.
TEST(SshWireReader, MpintsAreNonNegativeAndShortest) {
    struct Case { Bytes value; bool ok; };
    const Case cases[] = {
        {{}, true},                  // zero
        {{0x7F}, true},
        {{0x00, 0x80}, true},        // the zero byte keeps 0x80 positive
        {{0x01, 0x00}, true},
        {{0x00}, false},             // zero is the empty string
        {{0x00, 0x7F}, false},       // a leading zero that is not needed
        {{0x80}, false},             // negative
        {{0xFF, 0x01}, false},
    };
    for (const Case& c : cases) {
        // Each value is wrapped with sstr before mpint() reads it, so only the mpint rules can
        // fail, never the length.
        const Bytes input = sstr(c.value);
        WireReader r(input);
        const ByteSpan v = r.mpint();
        EXPECT_EQ(r.ok(), c.ok) << testing::PrintToString(c.value);
        if (c.ok) {
            // On success the span holds the encoded bytes as given, leading 0x00 included: {0x00,
            // 0x80} comes back as two bytes, not as 0x80.
            EXPECT_TRUE(same_bytes(v, c.value));
        } else {
            EXPECT_EQ(r.error(), ReadError::BadMpint);
        }
    }
}

// The cases fix these rules: a name has 1 to 64 characters, so 64 'a's pass and 65 fail; it uses
// printable US-ASCII only, so a comma, space, tab, newline, DEL or the UTF-8 bytes of é fail; and
// an @ may appear once, with text on both sides.
TEST(SshAlgorithmName, WhatRfc4251Allows) {
    const std::string max(64, 'a');
    struct Case { std::string name; bool ok; };
    const Case cases[] = {
        {"ssh-ed448", true},  {"ssh-ed25519-cert-v01@openssh.com", true}, {"x@y", true}, {max, true},
        {"~!#$%^&*()_+{}|:\"<>?", true},
        {"", false},          {max + "a", false}, {"a,b", false}, {"a b", false}, {"a\tb", false},
        {"a\nb", false},      {"@openssh.com", false}, {"name@", false}, {"a@b@c", false},
        {"caf\xC3\xA9", false}, {"a\x7F", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_valid_algorithm_name(c.name), c.ok) << c.name;
}

TEST(SshPublicKey, FixtureKeysDecodeWithTheToolsFingerprints) {
    struct Case { const char* file; KeyAlgorithm algorithm; std::optional<EcdsaCurve> curve; const char* name; };
    const Case cases[] = {
        {"id_dsa.pub", KeyAlgorithm::Dsa, std::nullopt, "ssh-dss"},
        {"id_ecdsa256.pub", KeyAlgorithm::Ecdsa, EcdsaCurve::NistP256, "ecdsa-sha2-nistp256"},
        {"id_ecdsa384.pub", KeyAlgorithm::Ecdsa, EcdsaCurve::NistP384, "ecdsa-sha2-nistp384"},
        {"id_ecdsa521.pub", KeyAlgorithm::Ecdsa, EcdsaCurve::NistP521, "ecdsa-sha2-nistp521"},
        {"id_ed25519.pub", KeyAlgorithm::Ed25519, std::nullopt, "ssh-ed25519"},
        {"id_rsa.pub", KeyAlgorithm::Rsa, std::nullopt, "ssh-rsa"},
        {"sk_ecdsa.pub", KeyAlgorithm::SkEcdsa, EcdsaCurve::NistP256, "sk-ecdsa-sha2-nistp256@openssh.com"},
        {"sk_ed25519.pub", KeyAlgorithm::SkEd25519, std::nullopt, "sk-ssh-ed25519@openssh.com"},
        {"ed448.pub", KeyAlgorithm::Other, std::nullopt, "ssh-ed448"},
    };
    for (const Case& c : cases) {
        const std::string file = std::string("ssh/") + c.file;
        // Each fixture's key line is decoded from its binary blob; ed448.pub is not a known
        // algorithm, yet it still decodes, as Other, with a fingerprint.
        auto key = decode_public_key(ssh_line_blob(file));
        ASSERT_TRUE(key) << c.file;
        EXPECT_EQ(key->kind.algorithm, c.algorithm) << c.file;
        EXPECT_EQ(key->kind.curve, c.curve) << c.file;
        EXPECT_EQ(key->name, c.name) << c.file;
        // The fingerprint is compared as SHA-256 text with the value recorded under the same file
        // name; at() throws for a file that has no recorded value, which fails the test.
        EXPECT_EQ(sha256_text(key->fingerprint), tool_fingerprints().at(c.file)) << c.file;
    }
}

TEST(SshPublicKey, ACertificateHasTheFingerprintOfTheKeyItCertifies) {
    // Certificates by ssh-keygen -s of every key type, security keys included, signed by an Ed25519 CA or
    // (id_ecdsa384) an RSA one, with critical options and extensions (id_ecdsa521): an algorithm of their
    // own, the fingerprint ssh-keygen -l shows, which is the certified key's.
    struct Case { const char* file; const char* name; };
    const Case cases[] = {
        {"id_rsa-cert.pub", "ssh-rsa-cert-v01@openssh.com"},
        {"id_dsa-cert.pub", "ssh-dss-cert-v01@openssh.com"},
        {"id_ecdsa256-cert.pub", "ecdsa-sha2-nistp256-cert-v01@openssh.com"},
        {"id_ecdsa384-cert.pub", "ecdsa-sha2-nistp384-cert-v01@openssh.com"},
        {"id_ecdsa521-cert.pub", "ecdsa-sha2-nistp521-cert-v01@openssh.com"},
        {"id_ed25519-cert.pub", "ssh-ed25519-cert-v01@openssh.com"},
        {"sk_ecdsa-cert.pub", "sk-ecdsa-sha2-nistp256-cert-v01@openssh.com"},
        {"sk_ed25519-cert.pub", "sk-ssh-ed25519-cert-v01@openssh.com"},
    };
    for (const Case& c : cases) {
        auto key = decode_public_key(ssh_line_blob(std::string("ssh/") + c.file));
        ASSERT_TRUE(key) << c.file;
        // None of these certificates reports the algorithm of the key it certifies; every case
        // here decodes as Other.
        EXPECT_EQ(key->kind.algorithm, KeyAlgorithm::Other) << c.file;
        EXPECT_EQ(key->name, c.name) << c.file;
        const std::string fingerprint = sha256_text(key->fingerprint);
        EXPECT_EQ(fingerprint, tool_fingerprints().at(c.file)) << c.file;
        // Removing the 9 characters of "-cert.pub" and adding ".pub" gives the plain key's file,
        // so "id_rsa-cert.pub" becomes "id_rsa.pub".
        const std::string plain = std::string(c.file).substr(0, std::string(c.file).size() - 9) + ".pub";
        EXPECT_EQ(fingerprint, tool_fingerprints().at(plain)) << c.file;
    }
}

TEST(SshPublicKey, ACertificateHoldsExactlyItsFields) {
    const Bytes ed = Bytes(32, 0x02);
    // Builds an OpenSSH certificate blob in field order: the type name, a 32-byte nonce, the key
    // fields, an 8-byte serial, type 1, the key id, a principals list holding one name, two 8-byte
    // validity times, empty critical options, extensions and reserved fields, an Ed25519 signature
    // key, an 83-byte signature whose content is not checked, and then `tail`.
    auto cert = [&](const std::string& name, const Bytes& key_fields, const Bytes& tail) {
        return cat({sstr(name), sstr(Bytes(32, 0x0A)), key_fields, Bytes(8, 0x00), u32(1), sstr("id"),
                    sstr(sstr("alice")), Bytes(16, 0x00), sstr(""), sstr(""), sstr(""),
                    sstr(cat({sstr("ssh-ed25519"), sstr(ed)})), sstr(Bytes(83, 0x05)), tail});
    };
    // The same Ed25519 key as a plain key. A whole certificate must hash to this blob's
    // fingerprint, and this blob carries the name without the certificate suffix.
    const Bytes plain = cat({sstr("ssh-ed25519"), sstr(ed)});
    const std::string name = "ssh-ed25519-cert-v01@openssh.com";
    struct Case { const char* what; Bytes blob; std::optional<ReadError> error; };
    const Case cases[] = {
        {"whole", cert(name, sstr(ed), {}), std::nullopt},
        {"a byte after the signature", cert(name, sstr(ed), {0x00}), ReadError::TrailingBytes},
        {"no signature", cat({sstr(name), sstr(Bytes(32, 0x0A)), sstr(ed), Bytes(8, 0x00)}), ReadError::Truncated},
        {"key of 31 bytes", cert(name, sstr(Bytes(31, 0x02)), {}), ReadError::BadKeyField},
        {"RSA certificate, negative modulus", cert("ssh-rsa-cert-v01@openssh.com", cat({sstr(Bytes{3}), sstr(Bytes{0x80})}), {}),
         ReadError::BadMpint},
        {"only its name", sstr(name), ReadError::Truncated},
    };
    for (const Case& c : cases) {
        auto key = decode_public_key(c.blob);
        if (c.error) {
            // A success is mapped to nullopt, so a blob that wrongly decodes fails the comparison
            // with the expected error.
            EXPECT_EQ(key.has_value() ? std::nullopt : std::optional(key.error()), c.error) << c.what;
            continue;
        }
        ASSERT_TRUE(key) << c.what;
        EXPECT_EQ(key->fingerprint, decode_public_key(plain)->fingerprint) << c.what;
    }
    // A certificate of another name (the version 00 certificates, another algorithm) is read as a whole.
    const Bytes other = cat({sstr("ssh-ed448-cert-v01@openssh.com"), text("anything")});
    auto key = decode_public_key(other);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->kind.algorithm, KeyAlgorithm::Other);
    EXPECT_EQ(certified_key_name(key->name), std::nullopt);
    // The rsa-sha2-512 certificate name maps back to the certified key type ssh-rsa.
    EXPECT_EQ(certified_key_name("rsa-sha2-512-cert-v01@openssh.com"), "ssh-rsa");
}

TEST(SshPublicKey, AKnownAlgorithmHoldsExactlyItsFields) {
    // An uncompressed P-256 point: the 0x04 prefix and 64 bytes, 65 in all; the compressed case
    // below uses 0x03 and 32 bytes.
    const Bytes q256 = cat({{0x04}, Bytes(64, 0x01)});
    const Bytes ed = Bytes(32, 0x02);
    struct Case { const char* what; Bytes blob; std::optional<ReadError> error; KeyAlgorithm algorithm; };
    const Case cases[] = {
        {"ed25519", cat({sstr("ssh-ed25519"), sstr(ed)}), std::nullopt, KeyAlgorithm::Ed25519},
        {"ed25519 + trailing", cat({sstr("ssh-ed25519"), sstr(ed), {0x00}}), ReadError::TrailingBytes, {}},
        {"ed25519 of 31 bytes", cat({sstr("ssh-ed25519"), sstr(Bytes(31, 0x02))}), ReadError::BadKeyField, {}},
        {"ed25519 without key", sstr("ssh-ed25519"), ReadError::Truncated, {}},
        {"rsa", cat({sstr("ssh-rsa"), sstr(Bytes{0x01, 0x00, 0x01}), sstr(Bytes{0x00, 0xC1})}), std::nullopt,
         KeyAlgorithm::Rsa},
        {"rsa-sha2-512 is RSA", cat({sstr("rsa-sha2-512"), sstr(Bytes{0x03}), sstr(Bytes{0x7F})}), std::nullopt,
         KeyAlgorithm::Rsa},
        {"rsa, negative n", cat({sstr("ssh-rsa"), sstr(Bytes{0x03}), sstr(Bytes{0xC1})}), ReadError::BadMpint, {}},
        {"dsa of three numbers", cat({sstr("ssh-dss"), sstr(Bytes{1}), sstr(Bytes{2}), sstr(Bytes{3})}),
         ReadError::Truncated, {}},
        {"ecdsa", cat({sstr("ecdsa-sha2-nistp256"), sstr("nistp256"), sstr(q256)}), std::nullopt,
         KeyAlgorithm::Ecdsa},
        {"ecdsa compressed", cat({sstr("ecdsa-sha2-nistp256"), sstr("nistp256"), sstr(cat({{0x03}, Bytes(32, 1)}))}),
         std::nullopt, KeyAlgorithm::Ecdsa},
        {"ecdsa, other curve named", cat({sstr("ecdsa-sha2-nistp256"), sstr("nistp384"), sstr(q256)}),
         ReadError::BadKeyField, {}},
        {"ecdsa, point of P-384 size", cat({sstr("ecdsa-sha2-nistp256"), sstr("nistp256"), sstr(Bytes(97, 0x04))}),
         ReadError::BadKeyField, {}},
        {"ecdsa, point at infinity", cat({sstr("ecdsa-sha2-nistp256"), sstr("nistp256"), sstr(Bytes{0x00})}),
         ReadError::BadKeyField, {}},
        {"sk-ed25519 without application", cat({sstr("sk-ssh-ed25519@openssh.com"), sstr(ed)}), ReadError::Truncated,
         {}},
        {"other, anything after the name", cat({sstr("x509v3-sign-rsa"), text("whatever")}), std::nullopt,
         KeyAlgorithm::Other},
        {"other, nothing after the name", sstr("foo@example.com"), std::nullopt, KeyAlgorithm::Other},
        {"name with a space", cat({sstr("ssh ed25519"), sstr(ed)}), ReadError::BadAlgorithmName, {}},
        {"empty name", sstr(""), ReadError::BadAlgorithmName, {}},
        {"empty input", {}, ReadError::Truncated, {}},
        {"length past the end", cat({u32(0xFFFFFFF0), text("ssh-ed25519")}), ReadError::Truncated, {}},
    };
    // The cases fix these rules: the curve name must match the one in the algorithm name; a
    // nistp256 point of 97 bytes, or the single 0x00, is a bad field; ssh-dss needs four mpints,
    // so three run out; sk-ssh-ed25519 needs an application string after the key; and a valid
    // unknown name decodes as Other whatever follows it, even nothing.
    for (const Case& c : cases) {
        auto key = decode_public_key(c.blob);
        if (c.error) {
            EXPECT_EQ(key.has_value() ? std::nullopt : std::optional(key.error()), c.error) << c.what;
        } else {
            ASSERT_TRUE(key) << c.what;
            EXPECT_EQ(key->kind.algorithm, c.algorithm) << c.what;
        }
    }
}

}  // namespace
}  // namespace scanner_core_common_impls::ssh
