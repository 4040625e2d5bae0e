// The TLS cipher-suite analysis: the eighteen table rows, and the word parser for every other name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fs_scan_models/tls_cipher_suite.hpp"
#include "model_types/dump.hpp"

namespace {
using namespace fs_scan_models;

// "key exchange | authentication | bulk cipher | hash", each in its dump form.
std::string text(const TlsCipherSuiteAlgorithms& a) {
    // Absent parts print as "-" and present ones in their one-line dump form, so a whole result
    // compares as one string.
    auto one = [](const std::optional<CryptographicAlgorithm>& x) { return x ? model_types::dump(*x) : "-"; };
    return one(a.key_exchange) + " | " + one(a.certificate_auth) + " | " + one(a.bulk_cipher) + " | " + one(a.hash);
}

// One input name with its expected four-part text.
struct Case {
    std::string name;
    std::string expected;
};

// Cipher-suite names carry no key size or curve, so these kinds appear with size 0 and no curve in
// every expected row.
constexpr const char* kEcdh = "Ecdh { size: 0, curve: None }";
constexpr const char* kEcdsa = "Ecdsa { size: 0, curve: None }";
constexpr const char* kRsa = "Rsa { size: 0 }";

// Joins the parts with the same separator and order as text, so expected rows match its output.
std::string row(const std::string& kx, const std::string& auth, const std::string& bulk, const std::string& hash) {
    return kx + " | " + auth + " | " + bulk + " | " + hash;
}

// TLS 1.3 names have no key exchange or authentication part; the table gives CBC suites an HmacSha
// hash and GCM or ChaCha20 suites a plain Sha, with a bare SHA meaning 160 bits and 3DES 168 bits.
TEST(TlsCipherSuite, TheTableHoldsExactlyItsEighteenRows) {
    const std::string gcm128 = "Aes { size: 128, mode: Some(Gcm) }", gcm256 = "Aes { size: 256, mode: Some(Gcm) }";
    const std::string cbc128 = "Aes { size: 128, mode: Some(Cbc) }", cbc256 = "Aes { size: 256, mode: Some(Cbc) }";
    const std::string chacha = "ChaCha20Poly1305", sha256 = "Sha { size: 256 }", sha384 = "Sha { size: 384 }";
    const std::string hmac160 = "HmacSha { size: 160 }", hmac256 = "HmacSha { size: 256 }",
                      hmac384 = "HmacSha { size: 384 }";
    const std::vector<Case> rows = {
        {"TLS_AES_128_GCM_SHA256", row("-", "-", gcm128, sha256)},
        {"TLS_AES_256_GCM_SHA384", row("-", "-", gcm256, sha384)},
        {"TLS_CHACHA20_POLY1305_SHA256", row("-", "-", chacha, sha256)},
        {"TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", row(kEcdh, kRsa, gcm128, sha256)},
        {"TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384", row(kEcdh, kRsa, gcm256, sha384)},
        {"TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256", row(kEcdh, kEcdsa, gcm128, sha256)},
        {"TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384", row(kEcdh, kEcdsa, gcm256, sha384)},
        {"TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256", row(kEcdh, kRsa, chacha, sha256)},
        {"TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256", row(kEcdh, kEcdsa, chacha, sha256)},
        {"TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA256", row(kEcdh, kRsa, cbc128, hmac256)},
        {"TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA384", row(kEcdh, kRsa, cbc256, hmac384)},
        {"TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA256", row(kEcdh, kEcdsa, cbc128, hmac256)},
        {"TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA384", row(kEcdh, kEcdsa, cbc256, hmac384)},
        {"TLS_RSA_WITH_AES_128_CBC_SHA", row(kRsa, kRsa, cbc128, hmac160)},
        {"TLS_RSA_WITH_AES_256_CBC_SHA", row(kRsa, kRsa, cbc256, hmac160)},
        {"TLS_RSA_WITH_AES_128_CBC_SHA256", row(kRsa, kRsa, cbc128, hmac256)},
        {"TLS_RSA_WITH_AES_256_CBC_SHA256", row(kRsa, kRsa, cbc256, hmac256)},
        {"TLS_RSA_WITH_3DES_EDE_CBC_SHA", row(kRsa, kRsa, "TripleDes { size: 168 }", hmac160)},
    };
    // Equal sizes, plus each of the eighteen distinct names being found, means the table holds no
    // other row.
    EXPECT_EQ(tls_cipher_map().size(), rows.size());
    for (const Case& c : rows) {
        ASSERT_TRUE(tls_cipher_map().contains(c.name)) << c.name;
        EXPECT_EQ(text(tls_cipher_map().at(c.name)), c.expected) << c.name;
        // Found in any ASCII case, as the lower-cased log hands the names over.
        std::string lower = c.name;
        // tolower goes through unsigned char because passing a negative char is undefined; the
        // lower-cased name must still reach the table row through parse_tls_cipher_suite.
        for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        EXPECT_EQ(text(parse_tls_cipher_suite(lower)), c.expected) << lower;
    }
}

// Names missing from the table go to the word parser; the rows below show that after the dropped
// first word, ECDHE or ECDH sets an Ecdh key exchange and a following RSA becomes the
// authentication, RSA alone is the key exchange, DHE and PSK set nothing, DSS gives Dsa and ECDSA
// gives Ecdsa authentication.
TEST(TlsCipherSuite, OtherNamesAreReadFromTheirWords) {
    // Per these rows, RC4 and NULL leave the bulk cipher empty, DES reads 56 bits and 3DES 168,
    // and an unknown cipher word becomes Other with its upper-cased name and the next word as
    // size, or 0 as for SEED; an AES size reads +256 as 256 but 4294967296, -1 and 12A as 0 while
    // the mode word still counts; doubled underscores give empty words that are skipped; and a
    // name with no known word, the empty one included, gives four dashes.
    const std::vector<Case> cases = {
        {"TLS_DHE_RSA_WITH_AES_256_GCM_SHA384", row(kRsa, "-", "Aes { size: 256, mode: Some(Gcm) }", "Sha { size: 384 }")},
        {"TLS_DHE_DSS_WITH_AES_256_CBC_SHA256",
         row("-", "Dsa { size: 0 }", "Aes { size: 256, mode: Some(Cbc) }", "HmacSha { size: 256 }")},
        {"TLS_ECDH_ECDSA_WITH_AES_128_CBC_SHA", row(kEcdh, kEcdsa, "Aes { size: 128, mode: Some(Cbc) }", "HmacSha { size: 160 }")},
        {"SSL_RSA_WITH_3DES_EDE_CBC_SHA", row(kRsa, "-", "TripleDes { size: 168 }", "HmacSha { size: 160 }")},
        // Not in the table: the parser leaves the authentication out where the table names it.
        {"TLS_RSA_WITH_AES_128_GCM_SHA256", row(kRsa, "-", "Aes { size: 128, mode: Some(Gcm) }", "Sha { size: 256 }")},
        {"TLS_RSA_ECDHE_WITH_AES_128_CBC_SHA", row(kEcdh, "-", "Aes { size: 128, mode: Some(Cbc) }", "HmacSha { size: 160 }")},
        {"TLS_ECDHE_RSA_RSA_WITH_NULL_SHA", row(kEcdh, kRsa, "-", "Sha { size: 160 }")},
        // The first word is dropped, whatever it is.
        {"ECDHE_RSA_WITH_AES_128_GCM_SHA256", row(kRsa, "-", "Aes { size: 128, mode: Some(Gcm) }", "Sha { size: 256 }")},
        {"TLS_RSA_WITH_RC4_128_SHA", row(kRsa, "-", "-", "Sha { size: 160 }")},
        {"TLS_RSA_WITH_DES_CBC_SHA", row(kRsa, "-", "Des { size: 56 }", "Sha { size: 160 }")},
        {"TLS_RSA_WITH_CAMELLIA_256_CBC_SHA",
         row(kRsa, "-", "Other { size: 256, name: \"CAMELLIA\", curve: None }", "Sha { size: 160 }")},
        {"TLS_RSA_WITH_ARIA_128_GCM_SHA256",
         row(kRsa, "-", "Other { size: 128, name: \"ARIA\", curve: None }", "Sha { size: 256 }")},
        {"TLS_DHE_PSK_WITH_SEED_CBC_SHA", row("-", "-", "Other { size: 0, name: \"SEED\", curve: None }", "Sha { size: 160 }")},
        {"TLS_AES_128_CCM_SHA256", row("-", "-", "Aes { size: 128, mode: Some(Ccm) }", "Sha { size: 256 }")},
        {"TLS_ECDHE_ECDSA_WITH_AES_128_CCM_8", row(kEcdh, kEcdsa, "Aes { size: 128, mode: Some(Ccm) }", "-")},
        {"TLS_ECDHE_RSA_WITH_AES_128_CTR_SHA224", row(kEcdh, kRsa, "Aes { size: 128, mode: Some(Ctr) }", "Sha { size: 224 }")},
        // AES always takes the two words after it: without a size the hash word is missed.
        {"TLS_RSA_WITH_AES_GCM_SHA256", row(kRsa, "-", "Aes { size: 0, mode: None }", "-")},
        {"TLS_RSA_WITH_AES", row(kRsa, "-", "Aes { size: 0, mode: None }", "-")},
        {"TLS_RSA_WITH_AES_+256_CBC_SHA", row(kRsa, "-", "Aes { size: 256, mode: Some(Cbc) }", "HmacSha { size: 160 }")},
        {"TLS_RSA_WITH_AES_4294967296_CBC_SHA", row(kRsa, "-", "Aes { size: 0, mode: Some(Cbc) }", "HmacSha { size: 160 }")},
        {"TLS_RSA_WITH_AES_-1_CBC_SHA", row(kRsa, "-", "Aes { size: 0, mode: Some(Cbc) }", "HmacSha { size: 160 }")},
        {"TLS_RSA_WITH_AES_12A_CBC_SHA", row(kRsa, "-", "Aes { size: 0, mode: Some(Cbc) }", "HmacSha { size: 160 }")},
        {"TLS_RSA_WITH_CHACHA20_POLY1305_SHA256", row(kRsa, "-", "ChaCha20Poly1305", "Sha { size: 256 }")},
        // A later word replaces an earlier value; a hash without a bulk cipher stays a Sha.
        {"TLS_RSA_WITH_DES_3DES_SHA_SHA384", row(kRsa, "-", "TripleDes { size: 168 }", "HmacSha { size: 384 }")},
        {"TLS_RSA_WITH_SHA1", row(kRsa, "-", "-", "Sha { size: 160 }")},
        {"TLS_RSA_WITH_NULL_MD5", row(kRsa, "-", "-", "-")},
        {"TLS__RSA__WITH_AES_128__SHA", row(kRsa, "-", "Aes { size: 128, mode: None }", "Sha { size: 160 }")},
        {"TLS_FALLBACK_SCSV", row("-", "-", "-", "-")},
        {"", row("-", "-", "-", "-")},
        {"non-ascii é_with_aes_128_cbc_sha", row("-", "-", "Aes { size: 128, mode: Some(Cbc) }", "HmacSha { size: 160 }")},
    };
    // In these rows the hash is HmacSha only beside AES in CBC mode or Triple DES and a plain Sha
    // otherwise; SHA and SHA1 mean 160 bits, and MD5 or the trailing 8 of CCM_8 gives no hash.
    for (const Case& c : cases) EXPECT_EQ(text(parse_tls_cipher_suite(c.name)), c.expected) << c.name;
}

// parse_crypto_part returns the bulk cipher and the hash as a pair of optionals.
TEST(TlsCipherSuite, TheWordParserMatchesExactly) {
    // Case-sensitive: parse_crypto_part itself does not upper-case.
    auto [bulk, hash] = parse_crypto_part("aes_128_cbc_sha");
    // Lower-case words match nothing, so both parts stay empty.
    EXPECT_FALSE(bulk.has_value());
    EXPECT_FALSE(hash.has_value());
    // The fallback upper-cases on its own.
    EXPECT_EQ(text(fallback_parse_tls_cipher_suite("tls_rsa_with_aes_128_cbc_sha")),
              row(kRsa, "-", "Aes { size: 128, mode: Some(Cbc) }", "HmacSha { size: 160 }"));
}

}  // namespace
