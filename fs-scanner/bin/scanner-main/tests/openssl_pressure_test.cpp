// The program's main body, in a child of this test program, where OpenSSL finds no memory while the scan holds
// much of it: a large bundle of one certificate, then the same certificate alone in a small file. OpenSSL's
// allocations go through functions of this program (installed before OpenSSL allocates anything; the program's
// own install then leaves them), which fail while operator new holds more than a few MiB (limited_heap.hpp).

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "limited_heap.hpp"
#include "scanner_core_common_impls/openssl_allocation_watch.hpp"
#include "scanner_main/scanner_main.hpp"
#include "test_support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kPressure = std::size_t{8} << 20;
bool under_pressure = false;

bool openssl_may_allocate() { return !under_pressure || limited_heap::in_use() <= kPressure; }
void* pressed_allocate(std::size_t size) { return openssl_may_allocate() ? std::malloc(size) : nullptr; }
void* pressed_reallocate(void* p, std::size_t size) { return openssl_may_allocate() ? std::realloc(p, size) : nullptr; }

const bool installed =
    scanner_core_common_impls::install_openssl_allocation_watch({pressed_allocate, pressed_reallocate, std::free});

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        out.push_back(text.substr(start, nl - start));
    return out;
}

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

    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int o = ::open((t / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = ::open((t / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (o < 0 || e < 0 || ::dup2(o, STDOUT_FILENO) < 0 || ::dup2(e, STDERR_FILENO) < 0) ::_exit(120);
        std::string program = "tessaval-fs-scanner", flag = "-c", config = (t / "c.yaml").string();
        char* argv[] = {program.data(), flag.data(), config.data(), nullptr};
        scan_pipeline::local_fs_pipeline::PipelineOptions options;
        options.read_ahead = {};
        under_pressure = true;
        const int status = scanner_main::main(3, argv, options);
        std::fflush(nullptr);
        ::_exit(status);
    }
    int status = -1;
    ::waitpid(pid, &status, 0);
    const std::string out = test_support::read_file(t / "out");
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "status " << status << "\n" << out << test_support::read_file(t / "err");
    std::vector<std::string> records, errors;
    for (const std::string& line : lines_of(out)) {
        if (line.starts_with("Ok(")) records.push_back(line);
        if (line.starts_with("Err(")) errors.push_back(line);
    }
    EXPECT_EQ(errors, (std::vector<std::string>{
                          "Err(MiscError { message: \"`perform_local_fs_scan()`: Out of memory while inspecting file \\\"" +
                          (tree / "big.pem").string() + "\\\"\" })"}))
        << out;
    ASSERT_EQ(records.size(), 1u) << out;
    EXPECT_NE(records[0].find("file_path: \"" + (tree / "sub" / "small.pem").string() + "\""), std::string::npos);
    EXPECT_NE(records[0].find("metadata: Certificate("), std::string::npos) << records[0];
}
