// The one-line public-key form: every key type the tools write, comments, line ends, and refusals.

#include <gtest/gtest.h>

#include "scanner_core_common_impls/ssh/public_key_line.hpp"
#include "ssh_builder.hpp"

namespace scanner_core_common_impls::ssh {
namespace {

using namespace extractors_test;

// Checks read_public_key_line, which takes the text of a one-line public key and yields the key
// and its comment. fixture_text loads a fixture the tools wrote; other cases build a line from an
// Ed25519 blob made with sstr, cat and base64_of. A success is judged by algorithm and comment, a
// refusal by its exact ReadError. The cases vary the line ends, white space and later lines around
// the key to pin down where the comment stops.
std::string fixture_text(const std::string& name) { return as_string(fixture("ssh/" + name)); }

TEST(SshPublicKeyLine, EveryFixtureKeyWithItsComment) {
    struct Case { const char* file; KeyAlgorithm algorithm; const char* comment; };
    // Certificate lines and the Ed448 line read as KeyAlgorithm::Other but still yield their
    // comments.
    const Case cases[] = {
        {"id_dsa.pub", KeyAlgorithm::Dsa, "dsa key"},
        {"id_ecdsa256.pub", KeyAlgorithm::Ecdsa, "ecdsa 256"},
        {"id_ecdsa384.pub", KeyAlgorithm::Ecdsa, "ecdsa 384"},
        {"id_ecdsa521.pub", KeyAlgorithm::Ecdsa, "ecdsa 521"},
        {"id_ed25519.pub", KeyAlgorithm::Ed25519, "alice@example"},
        {"id_rsa.pub", KeyAlgorithm::Rsa, "rsa key"},
        {"sk_ecdsa.pub", KeyAlgorithm::SkEcdsa, "sk ecdsa"},
        {"sk_ed25519.pub", KeyAlgorithm::SkEd25519, "sk ed25519"},
        {"ed448.pub", KeyAlgorithm::Other, "putty ed448"},
        {"id_ed25519-cert.pub", KeyAlgorithm::Other, "alice@example"},
        {"id_ecdsa256-cert.pub", KeyAlgorithm::Other, "ecdsa 256"},
    };
    for (const Case& c : cases) {
        auto line = read_public_key_line(fixture_text(c.file));
        ASSERT_TRUE(line) << c.file;
        EXPECT_EQ(line->key.kind.algorithm, c.algorithm) << c.file;
        EXPECT_EQ(line->comment, c.comment) << c.file;
    }
}

TEST(SshPublicKeyLine, TheCommentIsTheRestOfTheFirstLine) {
    // A line with a name, one space and Base64, and nothing after; every case below extends it, so
    // every read must give Ed25519.
    const std::string key = "ssh-ed25519 " + base64_of(cat({sstr("ssh-ed25519"), sstr(kEd25519Public)}));
    const std::string other = fixture_text("id_rsa.pub");
    struct Case { std::string text; const char* comment; };
    const Case cases[] = {
        {key, ""},
        {key + "\n", ""},
        {key + " ", ""},
        {key + " c", "c"},
        {key + " two words  ", "two words"},
        {key + "  c", " c"},  // one space separates; the rest is the comment
        {key + " c\r\n", "c"},
        {key + " c\t\n\n \n", "c"},
        {key + " a\rb\n", "a\rb"},  // a carriage return inside a line stays
        {key + " c\u2003\n", "c"},   // trailing Unicode white space goes
        // authorized_keys: the first key, and its comment stops at its own line end
        {key + " first\n" + other, "first"},
        {key + " first\r\n" + other + other, "first"},
        {key + "\n" + other, ""},
    };
    for (const Case& c : cases) {
        auto line = read_public_key_line(c.text);
        ASSERT_TRUE(line) << testing::PrintToString(c.text);
        EXPECT_EQ(line->comment, c.comment) << testing::PrintToString(c.text);
        // A later RSA line never changes the algorithm; only the first line is read.
        EXPECT_EQ(line->key.kind.algorithm, KeyAlgorithm::Ed25519);
    }
}

TEST(SshPublicKeyLine, Refusals) {
    const std::string b64 = base64_of(cat({sstr("ssh-ed25519"), sstr(kEd25519Public)}));
    struct Case { std::string text; ReadError error; };
    // The name and the Base64 must be split by exactly one space at the very start of the line, so
    // a tab, two spaces or a leading space gives BadLineForm. A tab after the Base64 instead joins
    // the Base64 and fails to decode. A blob whose inner name differs from the line's is
    // NameMismatch, and a 31-byte Ed25519 key is BadKeyField.
    const Case cases[] = {
        {"", ReadError::BadLineForm},
        {"\nssh-ed25519 " + b64, ReadError::BadLineForm},  // the key is not on the first line
        {"ssh-ed25519", ReadError::BadLineForm},
        {"ssh-ed25519 ", ReadError::BadLineForm},
        {" ssh-ed25519 " + b64, ReadError::BadLineForm},
        {"ssh-ed25519\t" + b64, ReadError::BadLineForm},
        {"ssh-ed25519  " + b64, ReadError::BadLineForm},
        {"ssh-ed25519 " + b64 + "\tcomment", ReadError::BadBase64},
        {"ssh-ed25519 " + b64.substr(0, b64.size() - 1), ReadError::BadBase64},
        {"ssh-ed25519 " + b64 + "=", ReadError::BadBase64},
        {"ssh-rsa " + b64, ReadError::NameMismatch},
        {"ssh-ed25519 " + base64_of(cat({sstr("ssh-ed25519"), sstr(Bytes(31, 1))})), ReadError::BadKeyField},
    };
    for (const Case& c : cases) {
        auto line = read_public_key_line(c.text);
        // ASSERT_FALSE guarantees that line.error() on the next line is only reached for a failed
        // read.
        ASSERT_FALSE(line) << testing::PrintToString(c.text);
        EXPECT_EQ(line.error(), c.error) << testing::PrintToString(c.text);
    }
}

}  // namespace
}  // namespace scanner_core_common_impls::ssh
