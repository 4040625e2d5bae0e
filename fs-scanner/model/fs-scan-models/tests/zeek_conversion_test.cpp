// The conversion of Zeek's raw records and the mappings onto the vocabularies.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fs_scan_models/zeek_conversion.hpp"
#include "model_types/dump.hpp"

namespace {
using namespace fs_scan_models;
using model_types::dump;

IpAddr ip(const char* text) { return *IpAddr::parse(text); }

// Builds a minimal raw certificate record in which only the fingerprint varies. Every other field
// keeps its default, so each test sets just the fields it checks.
RawX509Metadata x509(std::string fingerprint) {
    RawX509Metadata raw;
    raw.ts = MilliTime{1000};
    raw.fingerprint = std::move(fingerprint);
    raw.certificate_not_valid_before = MilliTime{0};
    // 9e18 fits in 64 unsigned bits, whose maximum is about 1.8e19. Later dumps show it unchanged
    // as MilliTime(9000000000000000000).
    raw.certificate_not_valid_after = MilliTime{9'000'000'000'000'000'000ULL};
    return raw;
}

// Colons and ASCII spaces are removed before the hex is decoded, and case does not matter. For
// example, "a:b:c:d" becomes "abcd", which decodes to 0xab, 0xcd = [171, 205]. Length is checked
// before the characters, so "abc" fails with OddLength. A tab is kept, so "ab\tcd" has 5
// characters and also fails with OddLength.
TEST(ZeekConversion, FingerprintsDecodeAfterColonsAndBlanksAreRemoved) {
    struct Case {
        const char* fingerprint;
        std::string expected;  // the dump of the bytes, or of the error
    };
    const std::vector<Case> cases = {
        {"ab:cd:ef", "[171, 205, 239]"},
        {"AB:CD:EF", "[171, 205, 239]"},
        {"ab cd", "[171, 205]"},
        {"a:b:c:d", "[171, 205]"},
        {"", "[]"},
        {"abc", "OddLength"},
        {"zz", "InvalidHexCharacter { c: \"z\", index: 0 }"},
        {"0g", "InvalidHexCharacter { c: \"g\", index: 1 }"},
        {"ab\tcd", "OddLength"},            // only the ASCII blank is removed
        {"\xc3\xa9" "00", "InvalidHexCharacter { c: \"\xc3\x83\", index: 0 }"},  // the byte 0xC3 as a character
    };
    for (const Case& c : cases) {
        auto r = X509CryptoMetadata::try_from(x509(c.fingerprint));
        // Compares the byte dump on success and the error text on failure; streaming the
        // fingerprint names the failing case.
        EXPECT_EQ(r ? dump(r->fingerprint) : r.error().to_string(), c.expected) << c.fingerprint;
    }
    // The failure is the decoder's own error, inside the boxed one.
    auto bad = X509CryptoMetadata::try_from(x509("zz"));
    ASSERT_FALSE(bad.has_value());
    // as<FromHexError>() yields a non-null pointer only when the boxed error holds that decoder
    // error.
    EXPECT_NE(bad.error().as<FromHexError>(), nullptr);
}

// Every comma splits, even an escaped one. "acme\\, inc." therefore yields the value "acme\" and
// the piece " inc.", which has no '=' and is dropped. A later duplicate key wins, and a part
// splits at its first '=' only. Keys map to names only in all-lowercase or all-uppercase form, so
// "Cn" and unknown keys stay as written. Empty keys and values are kept.
TEST(ZeekConversion, DistinguishedNamesSplitOnEveryComma) {
    struct Case {
        const char* dn;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"cn=example.com,o=acme\\, inc.,c=us",
         R"({"CommonName": "example.com", "CountryName": "us", "OrganizationName": "acme\\"})"},
        {"cn=a,cn=b", R"({"CommonName": "b"})"},
        {"cn=a=b", R"({"CommonName": "a=b"})"},
        {"  ", "{}"},
        {"", "{}"},
        {"emailaddress=someone", R"({"emailaddress": "someone"})"},
        {" CN = x , OU=u,ST=s,L=l,O=o,C=c,Cn=y,dc=z",
         R"({"Cn": "y", "CommonName": "x", "CountryName": "c", "LocalityName": "l", "OrganizationName": "o", )"
         R"("OrganizationalUnitName": "u", "StateOrProvinceName": "s", "dc": "z"})"},
        {"=v,k=,,plain", R"({"": "v", "k": ""})"},
        {"\xe3\x80\x80" "cn=x\xc2\xa0", R"({"CommonName": "x"})"},  // Unicode white space trimmed
    };
    // The dumped map lists its keys in sorted order, which is why the expected strings are
    // alphabetical.
    for (const Case& c : cases) EXPECT_EQ(dump(zeek_dn_to_map(c.dn)), c.expected) << c.dn;
}

// An absent or empty key algorithm gives Unknown, and an absent length gives size 0. Names match
// without regard to case, and unknown names are kept lowercased ("GOST" becomes "gost"). Ed448 and
// Ed25519 take fixed sizes of 448 and 256, whatever length is given.
TEST(ZeekConversion, KeyAndSignatureAlgorithmNames) {
    struct Case {
        std::optional<std::string> key_alg;
        std::optional<std::uint64_t> key_length;
        std::string expected;
    };
    const std::vector<Case> keys = {
        {std::nullopt, 2048, "Unknown"},
        {"", 2048, "Unknown"},
        {"id-ecPublicKey", 256, "Ec { size: 256, curve: None }"},
        {"ec", std::nullopt, "Ec { size: 0, curve: None }"},
        {"rsaEncryption", 2048, "Rsa { size: 2048 }"},
        {"RSA", 4096, "Rsa { size: 4096 }"},
        {"dsa", 1024, "Dsa { size: 1024 }"},
        {"ecdh", 256, "Ecdh { size: 256, curve: None }"},
        {"ecdsa", 384, "Ecdsa { size: 384, curve: None }"},
        {"ecmqv", 1, "Ecmqv { size: 1, curve: None }"},
        {"ed448", 57, "EdDsa { size: 448, curve: None }"},
        {"ED25519", 9, "Ed25519 { size: 256 }"},
        {"gost2012", std::nullopt, "Other { size: 0, name: \"gost2012\", curve: None }"},
        {"GOST", 512, "Other { size: 512, name: \"gost\", curve: None }"},
        {"rsa", 0x1'0000'0800ULL, "Rsa { size: 2048 }"},  // the low 32 bits
    };
    for (const Case& c : keys) {
        RawX509Metadata raw = x509("");
        raw.certificate_key_alg = c.key_alg;
        raw.certificate_key_length = c.key_length;
        EXPECT_EQ(dump(map_pubkey_from_zeek(raw)), c.expected) << c.key_alg.value_or("(absent)");
    }
    // Signature algorithms always carry size 0, except the fixed Edwards sizes. Both PSS spellings
    // become "RSA-PSS", and other unknown names keep their case. Because "ecdsa-ed25519-rsa"
    // yields Ed25519, the ed25519 test runs before the ecdsa and rsa tests.
    const std::vector<std::pair<std::string, std::string>> signatures = {
        {"sha256withrsaencryption", "Rsa { size: 0 }"},
        {"sha256WithRSAEncryption", "Rsa { size: 0 }"},
        {"ecdsa-with-sha384", "Ecdsa { size: 0, curve: None }"},
        {"ed25519", "Ed25519 { size: 256 }"},
        {"ED448", "EdDsa { size: 448, curve: None }"},
        {"rsassa-pss", "Other { size: 0, name: \"RSA-PSS\", curve: None }"},
        {"RSA-PSS", "Other { size: 0, name: \"RSA-PSS\", curve: None }"},
        {"ecdsa-ed25519-rsa", "Ed25519 { size: 256 }"},  // the first test that hits decides
        {"dsa-with-sha256", "Other { size: 0, name: \"dsa-with-sha256\", curve: None }"},
        {"Unknown-Alg", "Other { size: 0, name: \"Unknown-Alg\", curve: None }"},
    };
    for (const auto& [name, expected] : signatures) EXPECT_EQ(dump(map_signature_alg(name)), expected) << name;
}

// Curve names match without regard to case, and secp256r1 and prime256v1 both give P256. An
// unmatched name, even an empty one, is kept as written inside Other.
TEST(ZeekConversion, TlsCurveNames) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"secp256r1", "P256"}, {"prime256v1", "P256"}, {"SECP384R1", "P384"}, {"secp521r1", "P521"},
        {"secp256k1", "K256"}, {"x25519", "X25519"},   {"X448", "X448"},
        {"brainpoolp256r1", "Other(\"brainpoolp256r1\")"}, {"BrainpoolP256r1", "Other(\"BrainpoolP256r1\")"},
        {"", "Other(\"\")"},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(dump(map_tls_curve(name)), expected) << name;
}

TEST(ZeekConversion, RecordsKeepWhatTheInventoryNeeds) {
    RawHttpMetadata http;
    http.ts = MilliTime{1'700'000'000'123};
    http.uid = "cabc";
    http.id_orig_h = ip("10.0.0.1");
    http.id_resp_h = ip("fe80::1");
    http.id_orig_p = 51000;
    http.id_resp_p = 80;
    http.method = "get";
    http.password = "secret";
    http.uri = "/";
    EXPECT_EQ(dump(HttpMetadata::try_from(http).value()),
              "HttpMetadata { log_metadata: LogMetadata { ts: MilliTime(1700000000123), uid: Some(\"cabc\") }, "
              "source_ip: 10.0.0.1, destination_ip: fe80::1, source_port: 51000, destination_port: 80, "
              "method: Some(\"get\"), host: None }");

    RawDnsMetadata dns;
    dns.uid = "c1";
    dns.proto = "udp";
    dns.query = "example.com";
    dns.ttl = CountList{300};
    EXPECT_EQ(dump(DnsMetadata::try_from(dns).value()),
              "DnsMetadata { log_metadata: LogMetadata { ts: MilliTime(0), uid: Some(\"c1\") }, source_ip: 0.0.0.0, "
              "destination_ip: 0.0.0.0, source_port: 0, destination_port: 0, proto: Some(\"udp\"), "
              "query: Some(\"example.com\") }");

    RawTlsMetadata tls;
    tls.uid = "c2";
    tls.id_orig_p = 1;
    tls.id_resp_p = 443;
    tls.version = "tlsv12";
    tls.cipher = "tls_dhe_rsa_with_aes_256_gcm_sha384";
    tls.curve = "brainpoolp256r1";
    tls.server_name = "dropped";
    // The cipher name is split into parts. For example, aes_256_gcm gives Aes of size 256 in Gcm
    // mode, and sha384 gives Sha of size 384. The curve goes through the same mapping as
    // map_tls_curve.
    EXPECT_EQ(dump(TlsMetadata::try_from(tls).value()),
              "TlsMetadata { log_metadata: LogMetadata { ts: MilliTime(0), uid: Some(\"c2\") }, crypto: "
              "TlsCryptoMetadata { cipher: Some(\"tls_dhe_rsa_with_aes_256_gcm_sha384\"), version: Some(\"tlsv12\"), "
              "curve: Some(Other(\"brainpoolp256r1\")), key_exchange: Some(Rsa { size: 0 }), certificate_auth: None, "
              "bulk_cipher: Some(Aes { size: 256, mode: Some(Gcm) }), hash: Some(Sha { size: 384 }) }, "
              "source_ip: Some(0.0.0.0), destination_ip: Some(0.0.0.0), source_port: Some(1), "
              "destination_port: Some(443) }");
    // Without a cipher and a curve, every derived crypto field is absent and only the version
    // passes through.
    tls.cipher.reset();
    tls.curve.reset();
    const TlsCryptoMetadata none = TlsMetadata::try_from(tls).value().crypto;
    EXPECT_EQ(none, (TlsCryptoMetadata{std::nullopt, "tlsv12", std::nullopt, std::nullopt, std::nullopt,
                                       std::nullopt, std::nullopt}));

    // An absent serial becomes "UNKNOWN" and an absent issuer becomes an empty map. The subject
    // follows the same comma splitting as zeek_dn_to_map.
    RawX509Metadata cert = x509("AB:CD:EF");
    cert.certificate_subject = "cn=example.com,o=acme\\, inc.,c=us";
    cert.certificate_key_alg = "rsaencryption";
    cert.certificate_key_length = 2048;
    cert.certificate_sig_alg = "sha256withrsaencryption";
    cert.certificate_exponent = 65537;
    cert.basic_constraints_ca = false;
    EXPECT_EQ(dump(X509CryptoMetadata::try_from(cert).value()),
              "X509CryptoMetadata { log_metadata: LogMetadata { ts: MilliTime(1000), uid: None }, fingerprint: "
              "[171, 205, 239], subject_cn: {\"CommonName\": \"example.com\", \"CountryName\": \"us\", "
              "\"OrganizationName\": \"acme\\\\\"}, issuer_cn: {}, serial: \"UNKNOWN\", valid_from: MilliTime(0), "
              "valid_to: MilliTime(9000000000000000000), signature_algorithm: Rsa { size: 0 }, pubkey_algorithm: "
              "Rsa { size: 2048 }, exponent: Some(65537), san_dns: [], is_ca: Some(false) }");
    // With an empty key algorithm and no signature algorithm, both algorithms come out as Unknown.
    const X509CryptoMetadata bare = X509CryptoMetadata::try_from(x509("")).value();
    EXPECT_EQ(bare.signature_algorithm, CryptographicAlgorithm(alg::Unknown{}));
    EXPECT_EQ(bare.pubkey_algorithm, CryptographicAlgorithm(alg::Unknown{}));
    // A serial and SAN names that are present are passed through as given.
    cert.certificate_serial = "0a1b";
    cert.san_dns = TextList{"a.example", "b.example"};
    const X509CryptoMetadata full = X509CryptoMetadata::try_from(cert).value();
    EXPECT_EQ(full.serial, "0a1b");
    EXPECT_EQ(full.san_dns, (TextList{"a.example", "b.example"}));
}

}  // namespace
