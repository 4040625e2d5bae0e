// The program's main body, in a child of this test program, where OpenSSL finds no memory while the scan holds
// much of it: a large bundle of one certificate, then the same certificate alone in a small file. OpenSSL's
// allocations go through functions of this program (installed before OpenSSL allocates anything; the program's
// own install then leaves them), which fail while the heap holds more than a few MiB (heap_ceiling.hpp, under a
// ceiling far away, so that it counts).

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "main_in_child.hpp"
#include "scanner_main/heap_ceiling.hpp"
#include "scanner_core_common_impls/openssl_allocation_watch.hpp"
#include "test_support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kPressure = std::size_t{8} << 20;
bool under_pressure = false;

bool openssl_may_allocate() {
    return !under_pressure || scanner_main::heap_ceiling::held() <= static_cast<std::int64_t>(kPressure);
}
void* pressed_allocate(std::size_t size) { return openssl_may_allocate() ? std::malloc(size) : nullptr; }
void* pressed_reallocate(void* p, std::size_t size) { return openssl_may_allocate() ? std::realloc(p, size) : nullptr; }

const bool installed =
    scanner_core_common_impls::install_openssl_allocation_watch({pressed_allocate, pressed_reallocate, std::free});

}  // namespace

// The bundle's first certificate is parsed while the bundle is held: OpenSSL fails, and the bundle is its one
// out-of-memory item. The small file after it is parsed with memory and gives its record: nothing OpenSSL sets up
// at its first use is left broken by the bundle (read-ahead is off, so that the order of the parses is fixed).
TEST(OpensslUnderPressure, ABundleOpenSslCouldNotParseIsAnErrorItemAndTheSameCertificateAfterItIsReported) {
    ASSERT_TRUE(installed);
    test_support::TempDir t;
    const fs::path tree = t / "tree";
    fs::create_directories(tree / "sub");
    const std::string cert = test_support::read_file(fs::path(FIXTURES_DIR) / "tree-cert.pem");
    {
        std::string big;
        while (big.size() < 2 * kPressure) big += cert;
        t.write("tree/big.pem", big);
    }
    t.write("tree/sub/small.pem", cert);
    t.write("c.yaml", "included_root_paths:\n- " + tree.string() + "\nexcluded_path_regexes: []\nsend_to_stdout: true\n");

    scan_pipeline::local_fs_pipeline::PipelineOptions options;
    options.read_ahead = {};
    const main_in_child::Run r = main_in_child::run({"tessaval-fs-scanner", "-c", (t / "c.yaml").string()}, t.path(),
                                                    [] {
                                                        scanner_main::heap_ceiling::lower_to(std::uint64_t{1} << 40);
                                                        under_pressure = true;
                                                    },
                                                    options);
    ASSERT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << "status " << r.status << "\n" << r.out << r.err;
    EXPECT_EQ(r.errors, (std::vector<std::string>{
                          "Err(MiscError { message: \"`perform_local_fs_scan()`: Out of memory while inspecting file \\\"" +
                          (tree / "big.pem").string() + "\\\"\" })"}))
        << r.out;
    ASSERT_EQ(r.records.size(), 1u) << r.out;
    EXPECT_NE(r.records[0].find("file_path: \"" + (tree / "sub" / "small.pem").string() + "\""), std::string::npos);
    EXPECT_NE(r.records[0].find("metadata: Certificate("), std::string::npos) << r.records[0];
}
