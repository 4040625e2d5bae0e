// A scan of a small tree of GnuPG's files, binary and armoured, printed on standard output: one PGP
// record per key, message and signature file (whatever the armour's checksum line holds), none for a
// cleartext-signed message or plain text; and none for the Python bytecode and images of a system
// directory, whose first bytes read as packet headers.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "e2e_support.hpp"

#ifndef PGP_FIXTURES_DIR
#error "PGP_FIXTURES_DIR must name the directory of the OpenPGP fixtures"
#endif

namespace {

namespace fs = std::filesystem;

// The metadata of every record line, by the file's path relative to `root`.
std::map<std::string, std::string> records_by_file(const std::string& out, const fs::path& root) {
    const std::string path_key = "file_path: \"" + root.string() + "/";
    const std::string metadata_key = ", metadata: ";
    std::map<std::string, std::string> records;
    for (const auto& line : e2e::lines_of(out)) {
        if (line.rfind("Ok(Filesystem(", 0) != 0) continue;
        const auto p = line.find(path_key);
        const auto m = line.rfind(metadata_key);
        if (p == std::string::npos || m == std::string::npos || !line.ends_with(" }))")) {
            ADD_FAILURE() << line;
            continue;
        }
        const auto name_start = p + path_key.size();
        const std::string name = line.substr(name_start, line.find('"', name_start) - name_start);
        const auto meta_start = m + metadata_key.size();
        records[name] = line.substr(meta_start, line.size() - 4 - meta_start);
    }
    return records;
}

// A scan of `tree` alone, printed on standard output, with its configuration in `t`.
e2e::RunResult scan_to_stdout(const e2e::TempDir& t, const fs::path& tree) {
    e2e::write_file(t / "c.yaml", "included_root_paths:\n- " + tree.string() +
                                      "\nexcluded_path_regexes: []\nsend_to_stdout: true\n");
    return e2e::run_scanner({"-c", (t / "c.yaml").string()}, e2e::in(t.path()));
}

TEST(ProgramScan, PrintsOneRecordPerOpenPgpFile) {
    e2e::TempDir t;
    const fs::path tree = t / "tree";
    fs::create_directories(tree / "keys");
    const fs::path fixtures = PGP_FIXTURES_DIR;
    const std::pair<const char*, const char*> files[] = {
        {"key_pub.asc", "keys/pub.asc"},         {"key_sec.gpg", "keys/secring.gpg"},
        {"key_pub_nocrc.asc", "keys/nocrc.asc"}, {"msg_signed.gpg", "signed.gpg"},
        {"msg_compressed.asc", "compressed.asc"}, {"msg_encrypted.asc", "encrypted.asc"},
        {"sig_detached.sig", "file.sig"},        {"clearsigned.asc", "clearsigned.asc"},
        {"key_pub_badcrc.asc", "keys/badcrc.asc"}, {"key_pub_crc_malformed.asc", "keys/crc_malformed.asc"},
    };
    for (const auto& [from, to] : files) fs::copy_file(fixtures / from, tree / to);
    // Not 16, 24, 32, 48 or 64 bytes long: the raw-key extractor would read a file of such a length as a key when the
    // temporary directory's random name holds "hs" or "aes".
    e2e::write_file(tree / "notes.txt", "no OpenPGP here at all\n");

    const auto r = scan_to_stdout(t, tree);
    ASSERT_TRUE(r.exited && r.status == 0) << r.out << r.err;
    const std::map<std::string, std::string> expected = {
        {"keys/pub.asc", "Pgp(PublicKey(PgpPublicKeyMetadata))"},
        {"keys/nocrc.asc", "Pgp(PublicKey(PgpPublicKeyMetadata))"},
        // a checksum line that disagrees with the data, or is malformed, is read as if it were absent
        {"keys/badcrc.asc", "Pgp(PublicKey(PgpPublicKeyMetadata))"},
        {"keys/crc_malformed.asc", "Pgp(PublicKey(PgpPublicKeyMetadata))"},
        {"keys/secring.gpg", "Pgp(PrivateKey(PgpPrivateKeyMetadata))"},
        {"signed.gpg", "Pgp(Message(Signed))"},
        {"compressed.asc", "Pgp(Message(Compressed))"},
        {"encrypted.asc", "Pgp(Message(Encrypted))"},
        {"file.sig", "Pgp(Message(Signed))"},
    };
    EXPECT_EQ(records_by_file(r.out, tree), expected) << r.out;
    EXPECT_NE(r.out.find("\n  extracted_metadata_count: 9 -- "), std::string::npos) << r.out;
}

TEST(ProgramScan, GivesNoOpenPgpRecordForPythonBytecodeAndImages) {
    e2e::TempDir t;
    const fs::path tree = t / "usr";
    const fs::path cache = tree / "lib/python3/dist-packages/tool/__pycache__";
    fs::create_directories(cache);
    fs::create_directories(tree / "share/icons");
    fs::create_directories(tree / "share/keyrings");
    const fs::path fixtures = PGP_FIXTURES_DIR;
    const std::pair<const char*, fs::path> files[] = {
        {"not_pgp/py311.pyc", cache / "__init__.cpython-311.pyc"},
        {"not_pgp/py311_small.pyc", cache / "version.cpython-311.pyc"},
        {"not_pgp/py312.pyc", cache / "__init__.cpython-312.pyc"},
        {"not_pgp/image.png", tree / "share/icons/tool.png"},
        {"keyring3.gpg", tree / "share/keyrings/tool-archive-keyring.gpg"},
    };
    for (const auto& [from, to] : files) fs::copy_file(fixtures / from, to);

    const auto r = scan_to_stdout(t, tree);
    ASSERT_TRUE(r.exited && r.status == 0) << r.out << r.err;
    const std::map<std::string, std::string> expected = {
        {"share/keyrings/tool-archive-keyring.gpg", "Pgp(PublicKey(PgpPublicKeyMetadata))"},
    };
    EXPECT_EQ(records_by_file(r.out, tree), expected) << r.out;
}

}  // namespace
