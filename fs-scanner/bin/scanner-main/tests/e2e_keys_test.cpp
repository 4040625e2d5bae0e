// A whole scan of a tree holding one file of every key-family kind (RSA, EC and Ed25519 keys, an
// encrypted PKCS#8 key, a PKCS#12 store, DH and EC parameters, a raw key file), printed on standard
// output: each file gives exactly its record.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "e2e_support.hpp"

#ifndef KEY_FIXTURES_DIR
#error "KEY_FIXTURES_DIR must name the directory of the key-family fixtures"
#endif

namespace {

namespace fs = std::filesystem;
using e2e::TempDir;

const fs::path kKeyFixtures = KEY_FIXTURES_DIR;

// file name in the tree -> fixture it is a copy of
const std::map<std::string, std::string> kTree = {
    {"rsa_pkcs1.pem", "rsa_pkcs1.pem"},
    {"rsa_pkcs8.pem", "rsa_pkcs8.pem"},
    {"ec_public.der", "ec_p256_spki.der"},
    {"ed25519.pem", "ed25519_pkcs8.pem"},
    {"encrypted.pem", "enc_pbkdf2_sha256_aes256.pem"},
    {"store.p12", "p12_default.p12"},
    {"ffdhe2048.pem", "dh_ffdhe2048.pem"},
    {"curve.der", "ecparam_prime256v1.der"},
};

// The metadata text of every "Ok(Filesystem(...))" line, by the file's path relative to `root`.
std::map<std::string, std::vector<std::string>> records_by_file(const std::string& out, const fs::path& root) {
    const std::string path_key = "file_path: \"" + root.string() + "/";
    const std::string metadata_key = ", metadata: ";
    std::map<std::string, std::vector<std::string>> records;
    for (const auto& line : e2e::lines_of(out)) {
        if (line.rfind("Ok(Filesystem(", 0) != 0) continue;
        const auto path_at = line.find(path_key);
        const auto meta_at = line.find(metadata_key);
        if (path_at == std::string::npos || meta_at == std::string::npos || !line.ends_with(" }))")) continue;
        const auto name_at = path_at + path_key.size();
        const std::string name = line.substr(name_at, line.find('"', name_at) - name_at);
        const auto text_at = meta_at + metadata_key.size();
        records[name].push_back(line.substr(text_at, line.size() - 4 - text_at));
    }
    return records;
}

TEST(ProgramScan, EachKeyFamilyFileGivesItsRecord) {
    TempDir t;
    const fs::path tree = t / "tree";
    fs::create_directories(tree);
    for (const auto& [name, fixture] : kTree) fs::copy_file(kKeyFixtures / fixture, tree / name);
    e2e::write_file(tree / "aes256.raw", std::string(32, 'Z'));
    e2e::write_file(tree / "notes.txt", "nothing to see here\n");
    e2e::write_file(t / "c.yaml", "included_root_paths:\n- " + tree.string() +
                                      "\nexcluded_path_regexes: []\nsend_to_stdout: true\n");

    auto r = e2e::run_scanner({"-c", (t / "c.yaml").string()}, e2e::in(t.path()));
    ASSERT_TRUE(r.exited && r.status == 0) << r.out << r.err;
    const auto records = records_by_file(r.out, tree);

    const std::map<std::string, std::string> exact = {
        {"ed25519.pem",
         "PrivateKey(PrivateKeyMetadata { algorithm: Ed25519 { size: 256 }, encryption: Unencrypted, fingerprint: None })"},
        {"encrypted.pem",
         "PrivateKey(PrivateKeyMetadata { algorithm: Hidden, encryption: Encrypted { algorithm: Aes { size: 256, mode: None "
         "} }, fingerprint: None })"},
        {"curve.der", "Parameters(EllipticCurve(NamedCurve(Prime256V1)))"},
        {"aes256.raw",
         "SymmetricKey(SymmetricKeyMetadata { algorithm: Aes { size: 256, mode: None }, encryption: Unencrypted, "
         "fingerprint: None })"},
    };
    // Records whose bytes come from the random keys of the fixtures: their fixed beginning.
    const std::map<std::string, std::string> starts = {
        {"rsa_pkcs1.pem",
         "PrivateKey(PrivateKeyMetadata { algorithm: Rsa { size: 2048 }, encryption: Unencrypted, fingerprint: Some(["},
        {"ec_public.der", "PublicKey(PublicKeyMetadata { algorithm: Ec { size: 256, curve: Some(P256) }, fingerprint: Some(["},
        {"store.p12",
         "Pkcs12(Pkcs12Metadata { encrypted: true, mac_data: Some(Pkcs12MacMetadata { algorith: Sha { size: 256 }, digest: ["},
        // the RFC 7919 group itself, and its subgroup order
        {"ffdhe2048.pem", "Parameters(DiffieHellman(DiffieHellmanParamsMetadata { p: [255, 255, 255, 255, 255, 255, 255, "
                          "255, 173, 248, 84, 88,"},
    };
    for (const auto& [name, text] : exact) {
        ASSERT_EQ(records.count(name), 1u) << name << "\n" << r.out;
        EXPECT_EQ(records.at(name), std::vector<std::string>{text}) << name;
    }
    for (const auto& [name, start] : starts) {
        ASSERT_EQ(records.count(name), 1u) << name << "\n" << r.out;
        ASSERT_EQ(records.at(name).size(), 1u) << name;
        EXPECT_EQ(records.at(name)[0].rfind(start, 0), 0u) << name << ": " << records.at(name)[0];
    }
    EXPECT_NE(records.at("ffdhe2048.pem")[0].find("], g: [2], q: Some([127, 255, 255, 255,"), std::string::npos);
    // One key in its PKCS#1 and its PKCS#8 form is one record with one fingerprint.
    ASSERT_EQ(records.count("rsa_pkcs8.pem"), 1u) << r.out;
    EXPECT_EQ(records.at("rsa_pkcs8.pem"), records.at("rsa_pkcs1.pem"));
    EXPECT_EQ(records.count("notes.txt"), 0u);
    EXPECT_EQ(records.size(), kTree.size() + 1) << r.out;
    EXPECT_NE(r.out.find("\n  extracted_metadata_count: 9 -- "), std::string::npos) << r.out;
}

}  // namespace
