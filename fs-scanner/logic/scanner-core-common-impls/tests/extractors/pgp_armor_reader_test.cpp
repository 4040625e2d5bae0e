// OpenPGP ASCII armour: GnuPG's armour of every kind, the text around it, the armour types, the
// checksum line and the malformed blocks.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "pgp_test_support.hpp"

namespace scanner_core_common_impls::pgp {
namespace {

using namespace extractors_test;
using Bytes = extractors_test::Bytes;

// Copies the bytes one for one into a string, so that fixture files can be handed to read_armor as
// text.
std::string as_text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Each GnuPG armour must read with the label of its BEGIN line and give some data; the two key
// exports are then checked byte for byte against their binary form.
TEST(PgpArmorReader, ReadsGnupgArmour) {
    struct Case {
        const char* file;
        const char* label;
    };
    const Case cases[] = {
        {"pgp/key_pub.asc", "PGP PUBLIC KEY BLOCK"},  {"pgp/key_sec.asc", "PGP PRIVATE KEY BLOCK"},
        {"pgp/msg_literal.asc", "PGP MESSAGE"},       {"pgp/msg_compressed.asc", "PGP MESSAGE"},
        {"pgp/msg_signed.asc", "PGP MESSAGE"},        {"pgp/sig_detached.asc", "PGP SIGNATURE"},
        {"pgp/msg_symmetric.asc", "PGP MESSAGE"},     {"pgp/msg_encrypted.asc", "PGP MESSAGE"},
        {"pgp/key_pub_nocrc.asc", "PGP PUBLIC KEY BLOCK"},
        // GnuPG's explanation before the armour is skipped
        {"pgp/revocation.asc", "PGP PUBLIC KEY BLOCK"},
    };
    // An ASSERT inside the loop ends the whole test at the first file that fails to read, so later
    // files go unchecked until it is mended.
    for (const Case& c : cases) {
        const std::string text = as_text(fixture(c.file));
        auto armor = read_armor(text);
        ASSERT_TRUE(armor.has_value()) << c.file;
        EXPECT_EQ(armor->label, c.label) << c.file;
        EXPECT_FALSE(armor->data.empty()) << c.file;
    }
    // The key exports are the same bytes in both forms.
    EXPECT_EQ(read_armor(as_text(fixture("pgp/key_pub.asc")))->data, fixture("pgp/key_pub.gpg"));
    // The secret-key export also decodes to exactly its binary export, so nothing is lost between
    // the armour lines and the data.
    EXPECT_EQ(read_armor(as_text(fixture("pgp/key_sec.asc")))->data, fixture("pgp/key_sec.gpg"));
}

// Armour is never refused for its checksum line: one that disagrees with the data, or is no checksum at all,
// reads as if it were absent.
TEST(PgpArmorReader, ChecksumLineIsNeverHeldAgainstTheArmour) {
    // Every case below must decode to exactly these bytes, which shows that the checksum line
    // never changes the data.
    const Bytes data = fixture("pgp/key_pub.gpg");
    const std::string gnupg = as_text(fixture("pgp/key_pub.asc"));
    auto with_checksum = [&](const std::string& line) { return as_text(with_checksum_line(text(gnupg), line)); };
    // The four characters after the first line that starts with '=' are GnuPG's checksum, so the
    // five-character case is the real checksum with one character added.
    const std::string checksum = gnupg.substr(gnupg.find("\n=") + 2, 4);
    struct Case {
        const char* what;
        std::string text;
    };
    const Case cases[] = {
        {"GnuPG's", gnupg},
        {"none", armor("PGP PUBLIC KEY BLOCK", data, false)},
        {"disagreeing (GnuPG's, one character changed)", as_text(fixture("pgp/key_pub_badcrc.asc"))},
        {"three characters (GnuPG's, the last one cut)", as_text(fixture("pgp/key_pub_crc_malformed.asc"))},
        {"empty", with_checksum("")},
        {"five characters", with_checksum(checksum + "A")},
        {"not Base64", with_checksum("!!!!")},
        {"four characters that decode to two octets", with_checksum("AAA=")},
    };
    for (const Case& c : cases) {
        auto a = read_armor(c.text);
        // The message after << is built only when the assertion fails, so error() is called only
        // when there is no value.
        ASSERT_TRUE(a.has_value()) << c.what << ": " << static_cast<int>(a.error());
        EXPECT_EQ(a->data, data) << c.what;
    }
}

// The unused bits of the padded last Base64 group set (make_pad_bits_fixture.sh): dropped, whatever the checksum
// line, as in a PEM block. Every other Base64 rule holds.
TEST(PgpArmorReader, UnusedBitsOfTheLastGroupAreDroppedWithOrWithoutAChecksumLine) {
    const Bytes data = fixture("pgp/key_pub.gpg");
    // This fixture differs from GnuPG's file only in the unused bits of the padded last group,
    // which the assertion below confirms.
    const std::string set_bits = as_text(fixture("pgp/key_pub_pad_bits.asc"));
    ASSERT_NE(set_bits, as_text(fixture("pgp/key_pub.asc")));
    const std::size_t at = set_bits.find("\n=") + 2;
    const std::string checksum = set_bits.substr(at, 4);
    // The first character becomes 'A', or 'B' when it already is 'A', so the line stays four
    // Base64 characters but never matches the real checksum.
    const std::string disagreeing = (checksum[0] == 'A' ? "B" : "A") + checksum.substr(1);
    struct Case {
        const char* what;
        std::string text;
    };
    const Case cases[] = {
        {"GnuPG's checksum line, right for the data", set_bits},
        {"none", as_text(without_checksum_line(text(set_bits)))},
        {"a checksum line that disagrees", as_text(with_checksum_line(text(set_bits), disagreeing))},
        {"a malformed checksum line", as_text(with_checksum_line(text(set_bits), checksum.substr(0, 3)))},
    };
    for (const Case& c : cases) {
        auto a = read_armor(c.text);
        ASSERT_TRUE(a.has_value()) << c.what << ": " << static_cast<int>(a.error());
        EXPECT_EQ(a->data, data) << c.what;
    }
    // The rest of the last group broken: no Base64.
    const std::size_t pad = set_bits.find("=\n=");
    // "=\n=" is the last padding character of the body followed by the checksum line, so pad - 1
    // is the last data character of the final group.
    ASSERT_NE(pad, std::string::npos);
    // Each call edits its own copy, so every broken case starts from the intact fixture.
    auto changed = [&](std::size_t from, std::size_t count, const std::string& by) {
        return std::string(set_bits).replace(from, count, by);
    };
    // Each edit breaks the shape of the last group rather than its unused bits: a bad character, a
    // five-character group, or a three-character group. Each one must be refused as BadBase64, not
    // read with its bits dropped.
    const Case broken[] = {
        {"a character outside the alphabet", changed(pad - 1, 1, "!")},
        {"padding past the group", changed(pad, 1, "==")},
        {"the group one character short", changed(pad - 1, 1, "")},
    };
    for (const Case& c : broken) {
        const auto a = read_armor(c.text);
        ASSERT_FALSE(a.has_value()) << c.what;
        EXPECT_EQ(a.error(), ArmorError::BadBase64) << c.what;
    }
}

TEST(PgpArmorReader, TypesHeadersAndLineEndings) {
    // Three octets encode to four Base64 characters with no padding, so the body is one complete
    // group.
    const Bytes data = {0xC2, 0x01, 0x04};
    const std::string body = base64(data);
    // The default headers "\n" is only the blank line that ends the header section, so an armour
    // with no headers at all.
    auto block = [&](const std::string& label, const std::string& headers = "\n") {
        return "-----BEGIN " + label + "-----\n" + headers + body + "\n-----END " + label + "-----\n";
    };
    struct Case {
        const char* what;
        std::string text;
        std::optional<ArmorError> error;  // nullopt: read, with `data`
    };
    // Only the first armour counts, so a known type after an unknown one still fails. A BEGIN line
    // that is indented, guarded by ':', or carries a label that is not a PGP type is not taken as
    // a BEGIN line at all.
    const Case cases[] = {
        {"message", block("PGP MESSAGE"), std::nullopt},
        {"armored file", block("PGP ARMORED FILE"), std::nullopt},
        {"multi-part message", block("PGP MESSAGE, PART 1/2"), std::nullopt},
        {"multi-part message without a total", block("PGP MESSAGE, PART 3"), std::nullopt},
        {"headers", block("PGP SIGNATURE", "Version: GnuPG v2\nComment: a: b\n\n"), std::nullopt},
        {"no blank line after the BEGIN line", block("PGP SIGNATURE", ""), std::nullopt},
        {"CRLF line endings and trailing blanks",
         "-----BEGIN PGP SIGNATURE-----  \r\nComment: x\r\n\r\n" + body + "\r\n-----END PGP SIGNATURE-----\r\n",
         std::nullopt},
        {"text before and after", "Hello,\n\nsee below.\n" + block("PGP MESSAGE") + "-- \nBob\n", std::nullopt},
        {"a cleartext-signed message", block("PGP SIGNED MESSAGE"), ArmorError::UnknownType},
        {"PGP 2's secret-key armour", block("PGP SECRET KEY BLOCK", "Version: 2.6.3i\n\n"), std::nullopt},
        {"an unknown type", block("PGP SECRET KEYS"), ArmorError::UnknownType},
        {"a part without a number", block("PGP MESSAGE, PART x"), ArmorError::UnknownType},
        {"an armour of another kind first", block("PGP SIGNED MESSAGE") + block("PGP MESSAGE"),
         ArmorError::UnknownType},
        {"no armour", "just text\n", ArmorError::NoBeginLine},
        {"a PEM block", block("CERTIFICATE"), ArmorError::NoBeginLine},
        {"indented BEGIN line", "  " + block("PGP MESSAGE"), ArmorError::NoBeginLine},
        {"GnuPG's guarded revocation", ":" + block("PGP PUBLIC KEY BLOCK"), ArmorError::NoBeginLine},
        {"no END line", "-----BEGIN PGP MESSAGE-----\n\n" + body + "\n", ArmorError::NoEndLine},
        {"END of another type", "-----BEGIN PGP MESSAGE-----\n\n" + body + "\n-----END PGP SIGNATURE-----\n",
         ArmorError::EndMismatch},
        {"a line after the checksum", "-----BEGIN PGP MESSAGE-----\n\n" + body + "\n=AAAA\n" + body +
                                          "\n-----END PGP MESSAGE-----\n",
         ArmorError::NoEndLine},
        {"not Base64", "-----BEGIN PGP MESSAGE-----\n\nnot base64!\n-----END PGP MESSAGE-----\n",
         ArmorError::BadBase64},
    };
    // A case with an error must fail with exactly that error; any other case must decode to the
    // three data octets.
    for (const Case& c : cases) {
        auto a = read_armor(c.text);
        if (c.error) {
            ASSERT_FALSE(a.has_value()) << c.what;
            EXPECT_EQ(a.error(), *c.error) << c.what;
        } else {
            ASSERT_TRUE(a.has_value()) << c.what << ": " << static_cast<int>(a.error());
            EXPECT_EQ(a->data, data) << c.what;
        }
    }
}

}  // namespace
}  // namespace scanner_core_common_impls::pgp
