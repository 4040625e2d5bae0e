// A whole scan of a small tree of JOSE files (a JWK, a JWS made by PyJWT, a direct-encryption JWE, JWEs
// whose content key is encrypted with RSA-OAEP and wrapped with A128KW, a JWS whose header carries a
// key, and two files that are no JOSE objects) to standard output: the records printed for each file.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "e2e_support.hpp"

#ifndef JOSE_FIXTURES_DIR
#error "JOSE_FIXTURES_DIR must name the directory of the JOSE extractor's fixtures"
#endif

namespace {

namespace fs = std::filesystem;
using e2e::TempDir;

// The two fixture JWEs are copied into the tree and also read again by expected_metadata, so their
// expected signature dumps follow whatever bytes those files hold.
const fs::path kJoseFixtures = JOSE_FIXTURES_DIR;

// The structure dump of bytes: a list of decimal numbers.
std::string byte_list(const std::string& bytes) {
    // Dumps each byte as an unsigned decimal; for example "ab\n" gives "[97, 98, 10]".
    std::string out = "[";
    // out.size() > 1 holds once a number follows "[", so ", " goes before every number but the
    // first.
    for (unsigned char c : bytes) out += (out.size() > 1 ? ", " : "") + std::to_string(c);
    return out + "]";
}

const std::string kJwk = R"({"kty": "oct", "alg": "HS256", "k": "Zml4dHVyZS1obWFjLWtleS1vZi10aGlydHktdHdvLWI"})"
                         "\n";
// Kept apart, trailing newline included, because the newline ends the file's last segment and so
// appears as a final 10 in the expected signature dump.
const std::string kJwsSignature = "LUcACjH8OEURPtXvGfQZq6ASJT1UwsTAdrOm4Jl9hsc\n";
const std::string kJws =
    "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiIxMjM0NTY3ODkwIiwibmFtZSI6IkpvaG4gRG9lIiwiaWF0IjoxNTE2MjM5MDIyfQ." +
    kJwsSignature;
const std::string kJweTag = "GtHox4kpWLS5mrKFc0JjBA\n";
// The second dot-separated part is empty; the record's signature is taken from the final part,
// kJweTag, newline included.
const std::string kJwe =
    "eyJhbGciOiJkaXIiLCJlbmMiOiJBMjU2R0NNIn0..AAAAAAAAAAAAAAAA."
    "dZ7Gq9cOuZ85mpoBLRqmoetzdH8K7wFC5byJoY-QNThuG4nZCN6ab1K3U8_w-1h4mzR41ktDOw." +
    kJweTag;
// header {"alg":"HS256","kid":"k1","jwk":{"kty":"oct","alg":"HS512"}}, claims {"sub":"1"}
const std::string kJwsWithKey =
    "eyJhbGciOiJIUzI1NiIsImtpZCI6ImsxIiwiandrIjp7Imt0eSI6Im9jdCIsImFsZyI6IkhTNTEyIn19.eyJzdWIiOiIxIn0.c2ln";
// Neither this file nor settings.json has an entry in expected_metadata, so the size comparison
// after the scan fails if the run prints a record for either.
const std::string kUnsecured =
    "eyJhbGciOiJub25lIiwidHlwIjoiSldUIn0.eyJzdWIiOiIxMjM0NTY3ODkwIiwibmFtZSI6IkpvaG4gRG9lIiwiaWF0IjoxNTE2MjM5MDIyfQ.\n";

// The record of a JWE encrypted with A128GCM: its "alg", the dumps of its "kid", "typ" and "cty" fields
// (None or Some), and as the signature the text after the token's last ".".
std::string jwe_metadata(const std::string& alg, const std::string& kid, const std::string& typ,
                         const std::string& cty, const std::string& token) {
    // rfind('.') + 1 keeps everything after the last dot, including a fixture file's trailing
    // newline; a token without a dot would give npos + 1, which wraps to 0, so the whole text is
    // dumped.
    return "Jwt(JwtMetadata { header: JweHeader(JweHeaderMetadata { algorithm: Some(\"" + alg +
           "\"), jwk: None, content_type: " + cty + ", subject: None, token_type: " + typ +
           ", url: None, jwk_set_url: None, key_id: " + kid +
           ", critical: None, agreement_partyuinfo: None, agreement_partyvinfo: None, audience: None, compression: "
           "None, issuer: None, content_encryption: Some(\"A128GCM\"), x509_url: None, nonce: None, "
           "x509_certificate_chain: None, x509_certificate_sha1_thumbprint: None, x509_certificate_sha256_thumbprint: "
           "None }), signature: " +
           byte_list(token.substr(token.rfind('.') + 1)) + " })";
}

// What each file's record prints after "metadata: ".
std::map<std::string, std::string> expected_metadata() {
    // The shared end of the plain JWS header; keys/with-key.jwt spells its header out in full
    // because key_id and jwk are set there.
    const std::string jws_rest =
        "url: None, jwk_set_url: None, key_id: None, critical: None, x509_url: None, nonce: None, "
        "x509_certificate_chain: None, x509_certificate_sha1_thumbprint: None, x509_certificate_sha256_thumbprint: None";
    // Keys are paths relative to the tree, as the parsing loop builds them; the six entries match
    // the summary's extracted count.
    return {
        {"jwk.json", "SymmetricKey(SymmetricKeyMetadata { algorithm: HmacSha { size: 256 }, encryption: Unencrypted, "
                     "fingerprint: None })"},
        {"token.jwt", "Jwt(JwtMetadata { header: JwsHeader(JwsHeaderMetadata { algorithm: Some(\"HS256\"), jwk: None, "
                      "content_type: None, token_type: Some(\"JWT\"), " + jws_rest + " }), signature: " +
                          byte_list(kJwsSignature) + " })"},
        {"keys/with-key.jwt",
         "Jwt(JwtMetadata { header: JwsHeader(JwsHeaderMetadata { algorithm: Some(\"HS256\"), jwk: "
         "Some(SymmetricKey(SymmetricKeyMetadata { algorithm: Other { size: 0, name: \"HS512\", curve: None }, "
         "encryption: Unencrypted, fingerprint: None })), content_type: None, token_type: None, url: None, "
         "jwk_set_url: None, key_id: Some(\"k1\"), critical: None, x509_url: None, nonce: None, "
         "x509_certificate_chain: None, x509_certificate_sha1_thumbprint: None, x509_certificate_sha256_thumbprint: "
         "None }), signature: " + byte_list("c2ln") + " })"},
        {"token.jwe",
         "Jwt(JwtMetadata { header: JweHeader(JweHeaderMetadata { algorithm: Some(\"dir\"), jwk: None, content_type: "
         "None, subject: None, token_type: None, url: None, jwk_set_url: None, key_id: None, critical: None, "
         "agreement_partyuinfo: None, agreement_partyvinfo: None, audience: None, compression: None, issuer: None, "
         "content_encryption: Some(\"A256GCM\"), x509_url: None, nonce: None, x509_certificate_chain: None, "
         "x509_certificate_sha1_thumbprint: None, x509_certificate_sha256_thumbprint: None }), signature: " +
             byte_list(kJweTag) + " })"},
        {"rsa-oaep.jwe", jwe_metadata("RSA-OAEP", "Some(\"rsa-1\")", "None", "None",
                                      e2e::read_file(kJoseFixtures / "jwe_rsa_oaep_a128gcm.jwe"))},
        {"keys/a128kw.jwe", jwe_metadata("A128KW", "None", "Some(\"JWE\")", "Some(\"JWT\")",
                                         e2e::read_file(kJoseFixtures / "jwe_a128kw_a128gcm.jwe"))},
    };
}

TEST(ProgramScan, JoseFilesGiveOneRecordEach) {
    TempDir t;
    const fs::path tree = t / "tree";
    fs::create_directories(tree / "keys");
    e2e::write_file(tree / "jwk.json", kJwk);
    e2e::write_file(tree / "token.jwt", kJws);
    e2e::write_file(tree / "token.jwe", kJwe);
    e2e::write_file(tree / "keys" / "with-key.jwt", kJwsWithKey);
    fs::copy_file(kJoseFixtures / "jwe_rsa_oaep_a128gcm.jwe", tree / "rsa-oaep.jwe");
    fs::copy_file(kJoseFixtures / "jwe_a128kw_a128gcm.jwe", tree / "keys" / "a128kw.jwe");
    e2e::write_file(tree / "settings.json", "{\"name\": \"settings\", \"debug\": true, \"level\": 3}\n");
    e2e::write_file(tree / "unsecured.jwt", kUnsecured);
    // send_to_stdout gives the run a sink, so it scans and prints records instead of stopping
    // after the configuration step.
    e2e::write_file(t / "c.yaml", "included_root_paths:\n- " + tree.string() +
                                      "\nexcluded_path_regexes: []\nsend_to_stdout: true\n");

    auto r = e2e::run_scanner({"-c", (t / "c.yaml").string()}, e2e::in(t.path()));
    ASSERT_TRUE(r.exited && r.status == 0) << r.out << "\n" << r.err;

    std::map<std::string, std::string> printed;  // relative path -> what follows "metadata: "
    // Ending with the tree path and a slash makes the captured text relative, such as
    // "keys/a128kw.jwe".
    const std::string path_key = "file_path: \"" + tree.string() + "/";
    const std::string metadata_key = ", metadata: ";
    for (const auto& line : e2e::lines_of(r.out)) {
        // rfind with position 0 checks only for a prefix, so lines that are not filesystem
        // records, such as the summary, are skipped.
        if (line.rfind("Ok(Filesystem(", 0) != 0) continue;
        const auto p = line.find(path_key);
        const auto m = line.find(metadata_key);
        ASSERT_NE(p, std::string::npos) << line;
        ASSERT_NE(m, std::string::npos) << line;
        // The path ends at the next quote after the prefix.
        const auto p_end = line.find('"', p + path_key.size());
        const std::string tail = " }))";
        // Every record must end with " }))"; the metadata is what lies between ", metadata: " and
        // that tail.
        ASSERT_EQ(line.compare(line.size() - tail.size(), tail.size(), tail), 0) << line;
        const std::string rel = line.substr(p + path_key.size(), p_end - p - path_key.size());
        EXPECT_FALSE(printed.contains(rel)) << "two records for " << rel;
        // The length is the line size less the tail and everything up to the end of ", metadata:
        // ", so both markers are left out.
        printed[rel] = line.substr(m + metadata_key.size(), line.size() - tail.size() - m - metadata_key.size());
    }
    const auto expected = expected_metadata();
    // Checks the count separately, because the loop below only looks up expected paths and would
    // miss extra records.
    EXPECT_EQ(printed.size(), expected.size()) << r.out;
    for (const auto& [rel, metadata] : expected) {
        ASSERT_TRUE(printed.contains(rel)) << rel << "\n" << r.out;
        EXPECT_EQ(printed[rel], metadata) << rel;
    }
    // The summary's count must also be 6, so files that print no record are not counted as
    // extracted.
    EXPECT_NE(r.out.find("\n  extracted_metadata_count: 6 -- "), std::string::npos) << r.out;
}

}  // namespace
