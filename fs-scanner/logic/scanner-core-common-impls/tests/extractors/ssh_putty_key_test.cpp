// The PuTTY key file reader: files puttygen writes (versions 2 and 3, plain and with a passphrase), line
// ends, and the first-line, number and line-count rules.

#include <gtest/gtest.h>

#include <limits>

#include "scanner_core_common_impls/ssh/putty_key.hpp"
#include "ssh_builder.hpp"

namespace scanner_core_common_impls::ssh {
namespace {

using namespace extractors_test;

// Checks PuttyKey::from_str, which splits a PuTTY key file into its header fields and joins the
// Base64 lines of each blob without decoding or verifying them. It also checks parse_decimal,
// which reads unsigned numbers up to a given limit. fixture_text loads files puttygen wrote, while
// other cases build a first line and "Key: value" lines by hand. The cases pin down the version
// number on the first line, how line counts pick the key lines, that a later field replaces an
// earlier one, and which numbers are refused.
std::string fixture_text(const std::string& name) { return as_string(fixture("ssh/" + name)); }

TEST(PuttyKeyReader, Version3WithPassphrase) {
    const std::string file = fixture_text("ppk3_ed25519_pw.ppk");
    auto key = PuttyKey::from_str(file);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->version, 3u);
    EXPECT_EQ(key->key_type, "ssh-ed25519");
    EXPECT_EQ(key->encryption, "aes256-cbc");
    EXPECT_EQ(key->comment, "putty ed25519 pw");
    // Only version 3 files carry a key derivation and the Argon2 fields; version 2 reads with
    // key_derivation empty.
    EXPECT_EQ(key->key_derivation, "Argon2id");
    ASSERT_TRUE(key->argon2_salt);
    EXPECT_EQ(key->argon2_salt->size(), 32u);
    EXPECT_TRUE(key->argon2_memory && key->argon2_passes && key->argon2_parallelism);
    EXPECT_EQ(key->argon2_parallelism, 1u);
    // The MAC is kept as its hex text, 64 characters here against 40 in version 2.
    EXPECT_EQ(key->private_mac.size(), 64u);
    // The blobs are the Base64 lines joined, nothing decoded.
    EXPECT_TRUE(key->public_blob.starts_with("AAAAC3NzaC1lZDI1NTE5")) << key->public_blob;
    EXPECT_EQ(key->public_blob.find('\n'), std::string::npos);
    EXPECT_FALSE(key->private_blob.empty());

    // The same file with CRLF line ends reads the same.
    auto same = PuttyKey::from_str(crlf(file));
    ASSERT_TRUE(same);
    EXPECT_EQ(same->public_blob, key->public_blob);
    EXPECT_EQ(same->private_blob, key->private_blob);
    EXPECT_EQ(same->private_mac, key->private_mac);
    EXPECT_EQ(same->comment, key->comment);
}

TEST(PuttyKeyReader, Version2) {
    for (const char* file : {"ppk2_rsa.ppk", "ppk2_rsa_pw.ppk"}) {
        auto key = PuttyKey::from_str(fixture_text(file));
        ASSERT_TRUE(key) << file;
        EXPECT_EQ(key->version, 2u);
        EXPECT_EQ(key->key_type, "ssh-rsa");
        EXPECT_FALSE(key->key_derivation);
        EXPECT_EQ(key->private_mac.size(), 40u);  // HMAC-SHA-1 in version 2
    }
    // The Encryption value is kept as written, "none" included.
    EXPECT_EQ(PuttyKey::from_str(fixture_text("ppk2_rsa.ppk"))->encryption, "none");
    EXPECT_EQ(PuttyKey::from_str(fixture_text("ppk2_rsa_pw.ppk"))->encryption, "aes256-cbc");
}

TEST(PuttyKeyReader, FirstLine) {
    struct Case { std::string first; std::optional<std::uint32_t> version; std::optional<ReadError> error; };
    // The version is the number from byte 20, after the 20-byte prefix, up to ": ". A single "+"
    // and leading zeros are allowed, and 4294967295 is the largest accepted. A number that is
    // present but malformed gives BadNumber, as does "3 " before the colon. An empty number, or a
    // missing ": ", gives NotPuttyKey.
    const Case cases[] = {
        {"PuTTY-User-Key-File-3: ssh-ed25519", 3, std::nullopt},
        {"PuTTY-User-Key-File-+3: ssh-ed25519", 3, std::nullopt},
        {"PuTTY-User-Key-File-0004294967295: x", 4294967295u, std::nullopt},
        {"PuTTY-User-Key-File-3: ", 3, std::nullopt},               // an empty key type still reads
        {"Anything-but-PuTTY!!7: x", 7, std::nullopt},              // the first 20 bytes are not compared
        {"PuTTY-User-Key-File-4294967296: x", std::nullopt, ReadError::BadNumber},
        {"PuTTY-User-Key-File--3: x", std::nullopt, ReadError::BadNumber},
        {"PuTTY-User-Key-File-++3: x", std::nullopt, ReadError::BadNumber},
        {"PuTTY-User-Key-File-+: x", std::nullopt, ReadError::BadNumber},
        {"PuTTY-User-Key-File-3 : x", std::nullopt, ReadError::BadNumber},
        {"PuTTY-User-Key-File-: x", std::nullopt, ReadError::NotPuttyKey},
        {"PuTTY-User-Key-File-3:x", std::nullopt, ReadError::NotPuttyKey},
        {"PuTTY-User-Key-File-3", std::nullopt, ReadError::NotPuttyKey},
        {"PuTTY-User-Key-File\xC3\xA9" "3: x", std::nullopt, ReadError::NotPuttyKey},  // byte 20 inside a character
        {"", std::nullopt, ReadError::NotPuttyKey},
    };
    for (const Case& c : cases) {
        // Each first line is followed by an Encryption line, so a success also shows that the
        // header reading goes on after it.
        auto key = PuttyKey::from_str(c.first + "\nEncryption: none\n");
        if (c.error) {
            EXPECT_EQ(key.has_value() ? std::nullopt : std::optional(key.error()), c.error) << c.first;
        } else {
            ASSERT_TRUE(key) << c.first;
            EXPECT_EQ(key->version, c.version) << c.first;
            EXPECT_EQ(key->encryption, "none");
        }
    }
}

TEST(PuttyKeyReader, KeyLinesAndLineCounts) {
    const std::string head = "PuTTY-User-Key-File-3: ssh-ed25519\n";
    struct Case { const char* what; std::string body; std::optional<ReadError> error; std::string public_blob;
                  std::string comment; };
    // "Public-Lines: N" takes the next N lines as blob text whatever they hold and joins them
    // without line ends. A count past the end takes what is left, so even the u64 maximum reads.
    // Keys match only with their exact case, and lines without ": " and unknown keys are skipped.
    // A value is everything after ": ", spaces included. Counts must fit u64 and Argon2 numbers
    // must fit u32, and a trailing space also fails the number.
    const Case cases[] = {
        {"lines joined", "Public-Lines: 2\nAB\nCD\nComment: c\n", std::nullopt, "ABCD", "c"},
        {"counted lines are not key lines", "Public-Lines: 1\nComment: x\nComment: c\n", std::nullopt,
         "Comment: x", "c"},
        {"fewer lines than counted", "Comment: c\nPublic-Lines: 18446744073709551615\nAB\nCD", std::nullopt, "ABCD",
         "c"},
        {"a later value replaces", "Comment: a\nComment: c\n", std::nullopt, "", "c"},
        {"keys compare with their case", "comment: a\nComment: c\nCOMMENT: b\n", std::nullopt, "", "c"},
        {"lines without separator and unknown keys", "junk\nComment:c\nNote: x\nComment: c\n\n", std::nullopt, "",
         "c"},
        {"value keeps its spaces", "Comment:  c \n", std::nullopt, "", " c "},
        {"count with a trailing space", "Public-Lines: 4 \nAB\n", ReadError::BadNumber, "", ""},
        {"count above u64", "Private-Lines: 18446744073709551616\n", ReadError::BadNumber, "", ""},
        {"negative count", "Public-Lines: -1\n", ReadError::BadNumber, "", ""},
        {"bad Argon2 number", "Argon2-Memory: 8k\n", ReadError::BadNumber, "", ""},
        {"Argon2 number above u32", "Argon2-Passes: 4294967296\n", ReadError::BadNumber, "", ""},
    };
    for (const Case& c : cases) {
        auto key = PuttyKey::from_str(head + c.body);
        if (c.error) {
            EXPECT_EQ(key.has_value() ? std::nullopt : std::optional(key.error()), c.error) << c.what;
            continue;
        }
        ASSERT_TRUE(key) << c.what;
        EXPECT_EQ(key->public_blob, c.public_blob) << c.what;
        EXPECT_EQ(key->comment, c.comment) << c.what;
    }
}

TEST(PuttyKeyReader, DecimalNumbers) {
    // parse_decimal(text, limit) accepts ASCII digits with at most one leading '+' and a value no
    // greater than limit; it returns nullopt otherwise.
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(parse_decimal("0", 9), 0u);
    EXPECT_EQ(parse_decimal("+9", 9), 9u);
    EXPECT_EQ(parse_decimal("10", 9), std::nullopt);
    EXPECT_EQ(parse_decimal("18446744073709551615", kMax), kMax);
    EXPECT_EQ(parse_decimal("18446744073709551616", kMax), std::nullopt);
    // A run of digits far longer than u64 still comes back as nullopt.
    EXPECT_EQ(parse_decimal("99999999999999999999999", kMax), std::nullopt);
    // Empty text, a lone sign, "-0", spaces on either side, exponents, hex and non-ASCII bytes are
    // all refused.
    for (const char* bad : {"", "+", "-0", " 1", "1 ", "1e3", "0x1", "\xD9\xA3"}) EXPECT_EQ(parse_decimal(bad, kMax), std::nullopt) << bad;
}

}  // namespace
}  // namespace scanner_core_common_impls::ssh
