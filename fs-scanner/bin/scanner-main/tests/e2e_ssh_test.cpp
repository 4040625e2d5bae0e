// A whole scan of a ".ssh"-like directory (made by fixtures/ssh/make_fixtures.sh): one record for each
// key file, in the standard-output sink's form, and none for known_hosts and config.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e_support.hpp"

#ifndef FIXTURES_DIR
#error "FIXTURES_DIR must name the directory of the end-to-end fixtures"
#endif

namespace {

namespace fs = std::filesystem;

const fs::path kSshFixtures = fs::path(FIXTURES_DIR) / "ssh";

// Each record line of the output as "<path below the root> <metadata>", sorted: the walk does not fix
// the order of a directory's entries, and the file attributes are the main scan test's business.
std::vector<std::string> records(const std::string& out, const fs::path& root) {
    std::vector<std::string> found;
    for (const auto& line : e2e::lines_of(out)) {
        if (line.rfind("Ok(", 0) != 0) continue;
        const std::string path_key = "file_path: \"" + root.string() + "/";
        const auto path_at = line.find(path_key);
        const auto metadata_at = line.find(", metadata: ");
        if (path_at == std::string::npos || metadata_at == std::string::npos || !line.ends_with(" }))")) {
            found.push_back("unexpected line: " + line);
            continue;
        }
        const auto path_begin = path_at + path_key.size();
        const std::string path = line.substr(path_begin, line.find('"', path_begin) - path_begin);
        const auto metadata_begin = metadata_at + std::string(", metadata: ").size();
        found.push_back(path + " " + line.substr(metadata_begin, line.size() - 4 - metadata_begin));
    }
    std::sort(found.begin(), found.end());
    return found;
}

TEST(ProgramScan, ADotSshDirectoryGivesOneRecordPerKeyFile) {
    e2e::TempDir t;
    const fs::path root = t / "home";
    fs::create_directories(root / ".ssh");
    for (const char* name : {"id_ed25519", "id_ed25519.pub", "id_ecdsa", "id_ecdsa.pub", "authorized_keys",
                             "known_hosts", "config", "putty.ppk"}) {
        fs::copy_file(kSshFixtures / name, root / ".ssh" / name);
    }
    e2e::write_file(t / "c.yaml", "included_root_paths:\n- " + root.string() +
                                      "\nexcluded_path_regexes: []\nsend_to_stdout: true\n");
    const auto r = e2e::run_scanner({"-c", (t / "c.yaml").string()}, e2e::in(t.path()));
    ASSERT_TRUE(r.exited && r.status == 0) << r.out << r.err;

    std::vector<std::string> expected = e2e::lines_of(e2e::read_file(kSshFixtures / "expected-stdout-ssh.txt"));
    std::sort(expected.begin(), expected.end());
    const auto actual = records(r.out, root);
    EXPECT_EQ(actual, expected) << r.out;
    if (actual != expected) {
        std::string text;
        for (const auto& line : actual) text += line + "\n";
        e2e::write_file(fs::path(TEST_BINARY_DIR) / "actual-stdout-ssh.txt", text);
    }
    EXPECT_NE(r.out.find("\n  extracted_metadata_count: 6 -- "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n  extraction_errors_count: 0\n"), std::string::npos) << r.out;
}

}  // namespace
