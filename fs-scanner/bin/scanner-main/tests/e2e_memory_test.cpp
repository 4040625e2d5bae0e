// A scan under a memory limit: a large PEM file whose contents cannot be held, and a small certificate after it.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "e2e_support.hpp"

namespace {

namespace fs = std::filesystem;

bool has_line(const std::string& out, const std::string& line) {
    for (const auto& l : e2e::lines_of(out)) {
        if (l == line) return true;
    }
    return false;
}

}  // namespace

// The large file (1 GiB: a certificate, then a hole) is one error item, counted, and the certificate after it
// gives its record; the scan completes with status 0. AddressSanitizer's allocator does not go with an
// address-space limit (it reserves terabytes at start), so the sanitizer build skips this; there ProgramHeapLimit
// runs the same scan with the memory that operator new may hold limited instead.
TEST(ProgramMemoryLimit, ALargePemFileIsAnErrorItemAndTheCertificateAfterItIsReported) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "an address-space limit does not go with AddressSanitizer";
#endif
    if (e2e::run_command({"prlimit", "--version"}, e2e::in(fs::temp_directory_path())).status != 0)
        GTEST_SKIP() << "prlimit is missing";
    e2e::TempDir t;
    const fs::path tree = t / "tree";
    fs::create_directories(tree / "sub");
    const std::string cert = e2e::read_file(fs::path(FIXTURES_DIR) / "tree-cert.pem");
    e2e::write_file(tree / "big.pem", cert);
    ASSERT_EQ(truncate((tree / "big.pem").c_str(), off_t{1} << 30), 0);
    e2e::write_file(tree / "sub" / "small.pem", cert);
    e2e::write_file(t / "c.yaml", "included_root_paths:\n- " + tree.string() +
                                      "\nexcluded_path_regexes: []\nsend_to_stdout: true\n");

    auto r = e2e::run_scanner({"-c", (t / "c.yaml").string()}, e2e::in(t.path(), {"prlimit", "--as=536870912"}));
    ASSERT_TRUE(r.exited && r.status == 0) << e2e::describe(r);
    EXPECT_TRUE(has_line(r.out, "Err(MiscError { message: \"`perform_local_fs_scan()`: Out of memory while inspecting "
                                "file \\\"" + (tree / "big.pem").string() + "\\\"\" })"))
        << r.out;
    const auto records = e2e::ok_lines(r.out);
    ASSERT_EQ(records.size(), 1u) << r.out;
    EXPECT_NE(records[0].find("file_path: \"" + (tree / "sub" / "small.pem").string() + "\""), std::string::npos);
    EXPECT_NE(records[0].find("metadata: Certificate("), std::string::npos) << records[0];
    EXPECT_TRUE(has_line(r.out, "  extraction_errors_count: 1")) << r.out;
    EXPECT_TRUE(has_line(r.out, "  ... scanning completed!")) << r.out;
}
