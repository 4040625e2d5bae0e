// A scan under a memory limit: a large PEM file whose contents cannot be held, and a small certificate after it.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>

#include "e2e_support.hpp"
#include "scanner_main/memory_limit.hpp"

namespace {

namespace fs = std::filesystem;

bool has_line(const std::string& out, const std::string& line) {
    for (const auto& l : e2e::lines_of(out)) {
        if (l == line) return true;
    }
    return false;
}

// The error item of a file that memory ran out for.
std::string out_of_memory_item(const fs::path& file) {
    return "Err(MiscError { message: \"`perform_local_fs_scan()`: Out of memory while inspecting file \\\"" +
           file.string() + "\\\"\" })";
}

bool write_control(const fs::path& file, const std::string& text) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return ::close(fd) == 0 && written;
}

// A memory cgroup of its own below the test's, with a memory limit (cgroup v1's memory controller, or the
// unified hierarchy where the test's cgroup gives its children the memory controller), removed when the object
// goes away. None (an empty dir()) where the test can't make one: not root, no such controller, a read-only
// hierarchy.
class LimitedCgroup {
public:
    explicit LimitedCgroup(std::uint64_t bytes) {
        if (::geteuid() != 0) return;
        const std::string name = "scanner-e2e-" + std::to_string(::getpid());
        for (const auto& own : scanner_main::own_memory_cgroups(e2e::read_file("/proc/self/cgroup"),
                                                                e2e::read_file("/proc/self/mountinfo"))) {
            const fs::path dir = fs::path(own.dir()) / name;
            if (::mkdir(dir.c_str(), 0755) != 0) continue;
            const std::string limit = std::to_string(bytes);
            if (write_control(dir / (own.v2 ? "memory.max" : "memory.limit_in_bytes"), limit)) {
                // No swap to go to instead of the limit, where swap is accounted.
                if (own.v2) (void)write_control(dir / "memory.swap.max", "0");
                else (void)write_control(dir / "memory.memsw.limit_in_bytes", limit);
                dir_ = dir;
                return;
            }
            ::rmdir(dir.c_str());
        }
    }
    ~LimitedCgroup() {
        if (!dir_.empty()) ::rmdir(dir_.c_str());
    }
    LimitedCgroup(const LimitedCgroup&) = delete;
    LimitedCgroup& operator=(const LimitedCgroup&) = delete;

    const fs::path& dir() const { return dir_; }
    // A command that runs the command after it inside the cgroup.
    std::vector<std::string> wrapper() const {
        return {"sh", "-c", "echo $$ > \"$0\" && exec \"$@\"", (dir_ / "cgroup.procs").string()};
    }

private:
    fs::path dir_;
};

// A tree of a 64 MiB bundle of one certificate and that certificate alone in sub/small.pem, and a configuration
// that scans it to standard output.
struct BundleTree {
    e2e::TempDir t;
    fs::path tree = t / "tree";
    BundleTree() {
        fs::create_directories(tree / "sub");
        const std::string cert = e2e::read_file(fs::path(FIXTURES_DIR) / "tree-cert.pem");
        std::string big;
        while (big.size() < (std::size_t{64} << 20)) big += cert;
        e2e::write_file(tree / "big.pem", big);
        e2e::write_file(tree / "sub" / "small.pem", cert);
        e2e::write_file(t / "c.yaml", "included_root_paths:\n- " + tree.string() +
                                          "\nexcluded_path_regexes: []\nsend_to_stdout: true\n");
    }
};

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
    EXPECT_TRUE(has_line(r.out, out_of_memory_item(tree / "big.pem"))) << r.out;
    const auto records = e2e::ok_lines(r.out);
    ASSERT_EQ(records.size(), 1u) << r.out;
    EXPECT_NE(records[0].find("file_path: \"" + (tree / "sub" / "small.pem").string() + "\""), std::string::npos);
    EXPECT_NE(records[0].find("metadata: Certificate("), std::string::npos) << records[0];
    EXPECT_TRUE(has_line(r.out, "  extraction_errors_count: 1")) << r.out;
    EXPECT_TRUE(has_line(r.out, "  ... scanning completed!")) << r.out;
}

// Under a cgroup's memory limit the kernel doesn't fail an allocation, it kills the process; the scan keeps
// below the limit it finds: the bundle gives its record or its one error item, counted, the small file its
// record, and the scan completes. AddressSanitizer's memory (its shadow, its quarantine of freed blocks: some
// 200 MiB for a tiny scan) is no heap the scan counts, so the sanitizer build skips this, as it skips
// ProgramMemoryLimit; ProgramHeapLimit runs the same scan under a ceiling set by hand instead.
TEST(ProgramCgroupMemoryLimit, TheBundleIsItsRecordOrItsErrorItemAndTheSmallFileItsRecord) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's own memory does not fit a cgroup limit made for the program";
#endif
    BundleTree b;
    LimitedCgroup cgroup(std::uint64_t{96} << 20);
    if (cgroup.dir().empty()) GTEST_SKIP() << "no memory cgroup can be made here";

    auto r = e2e::run_scanner({"-c", (b.t / "c.yaml").string()}, e2e::in(b.t.path(), cgroup.wrapper()));
    ASSERT_TRUE(r.exited && r.status == 0) << e2e::describe(r);
    const auto records = e2e::ok_lines(r.out);
    const std::string small = "file_path: \"" + (b.tree / "sub" / "small.pem").string() + "\"";
    const std::string big = "file_path: \"" + (b.tree / "big.pem").string() + "\"";
    std::size_t small_records = 0, big_records = 0;
    for (const auto& record : records) {
        small_records += record.find(small) != std::string::npos;
        big_records += record.find(big) != std::string::npos;
    }
    EXPECT_EQ(small_records, 1u) << r.out;
    const bool big_error = has_line(r.out, out_of_memory_item(b.tree / "big.pem"));
    EXPECT_TRUE(big_records == 1 ? !big_error : big_error && has_line(r.out, "  extraction_errors_count: 1"))
        << r.out;
    EXPECT_EQ(records.size(), small_records + big_records) << r.out;
    EXPECT_TRUE(has_line(r.out, "  ... scanning completed!")) << r.out;
}

// Under a small address-space limit the bundle doesn't fit, but the same certificate alone after it gives its
// record with either walker: the bundle's memory, and whatever the scan held beside it, is given back before the
// small file is read, OpenSSL was set up before memory ran short, and the small file, should it run out all the
// same, is tried again alone. Skipped under AddressSanitizer, as ProgramMemoryLimit is.
TEST(ProgramMemoryLimit, ASmallFileAfterABundleOfTheSameCertificateGivesItsRecordWithEitherWalker) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "an address-space limit does not go with AddressSanitizer";
#endif
    if (e2e::run_command({"prlimit", "--version"}, e2e::in(fs::temp_directory_path())).status != 0)
        GTEST_SKIP() << "prlimit is missing";
    BundleTree b;
    for (const char* walker : {"asyncStatelessFilesystemTraversal", "syncStatelessFilesystemTraversal"}) {
        SCOPED_TRACE(walker);
        auto r = e2e::run_scanner({"-c", (b.t / "c.yaml").string(), "--dal-impl", walker},
                                  e2e::in(b.t.path(), {"prlimit", "--as=262144000"}));
        ASSERT_TRUE(r.exited && r.status == 0) << e2e::describe(r);
        const auto records = e2e::ok_lines(r.out);
        const auto small = std::count_if(records.begin(), records.end(), [&](const std::string& record) {
            return record.find("file_path: \"" + (b.tree / "sub" / "small.pem").string() + "\"") != std::string::npos;
        });
        EXPECT_EQ(small, 1) << r.out;
        EXPECT_TRUE(records.size() == 2 || has_line(r.out, out_of_memory_item(b.tree / "big.pem"))) << r.out;
        EXPECT_TRUE(has_line(r.out, "  ... scanning completed!")) << r.out;
    }
}
