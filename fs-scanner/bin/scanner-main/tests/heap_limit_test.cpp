// The program's main body, in a child of this test program, with the memory it may take from operator new
// limited (limited_heap.hpp): a large PEM file whose copies don't fit, and a small certificate after it.

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "limited_heap.hpp"
#include "main_in_child.hpp"
#include "test_support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

// Memory that runs out in the middle of a file is that file's one error item, counted; the file after it gives
// its record, and the scan completes. (Under a limit of the whole address space, `prlimit --as`, the program
// does the same: ProgramMemoryLimit in the end-to-end tests, which a build without AddressSanitizer runs.)
TEST(ProgramHeapLimit, ALargePemFileIsAnErrorItemAndTheCertificateAfterItIsReported) {
    test_support::TempDir t;
    const fs::path tree = t / "tree";
    fs::create_directories(tree / "sub");
    const std::string cert = test_support::read_file(fs::path(FIXTURES_DIR) / "tree-cert.pem");
    std::string big;
    while (big.size() < (std::size_t{64} << 20)) big += cert;
    t.write("tree/big.pem", big);
    big = {};
    t.write("tree/sub/small.pem", cert);
    t.write("c.yaml", "included_root_paths:\n- " + tree.string() + "\nexcluded_path_regexes: []\nsend_to_stdout: true\n");

    const std::size_t heap = std::size_t{96} << 20;
    const main_in_child::Run r = main_in_child::run({"tessaval-fs-scanner", "-c", (t / "c.yaml").string()}, t.path(),
                                                    [heap] { limited_heap::limit_to(limited_heap::in_use() + heap); });
    const std::string& out = r.out;
    ASSERT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << "status " << r.status << "\n" << out << r.err;
    const std::vector<std::string>& records = r.records;
    bool counted = false, completed = false;
    for (const std::string& line : r.lines) {
        counted = counted || line == "  extraction_errors_count: 1";
        completed = completed || line == "  ... scanning completed!";
    }
    EXPECT_EQ(r.errors, (std::vector<std::string>{
                          "Err(MiscError { message: \"`perform_local_fs_scan()`: Out of memory while inspecting file \\\"" +
                          (tree / "big.pem").string() + "\\\"\" })"}))
        << out;
    ASSERT_EQ(records.size(), 1u) << out;
    EXPECT_NE(records[0].find("file_path: \"" + (tree / "sub" / "small.pem").string() + "\""), std::string::npos);
    EXPECT_NE(records[0].find("metadata: Certificate("), std::string::npos) << records[0];
    EXPECT_TRUE(counted) << out;
    EXPECT_TRUE(completed) << out;
}

}  // namespace
