// A scan under a memory limit: a large PEM file whose contents cannot be held, and a small certificate after it.

#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>

#include "e2e_support.hpp"
#include "model_types/process_limits.hpp"
#include "scanner_main/memory_limit.hpp"
#include "scanner_main/scan_sizing.hpp"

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

// A memory cgroup of its own below the test's (or below `parent`), with a memory limit (cgroup v1's memory
// controller, or the unified hierarchy where the test's cgroup gives its children the memory controller), or
// none when `bytes` is 0; removed when the object goes away. None (an empty dir()) where the test can't make one:
// not root, no such controller, a read-only hierarchy.
class LimitedCgroup {
public:
    explicit LimitedCgroup(std::uint64_t bytes, const LimitedCgroup* parent = nullptr) {
        if (::geteuid() != 0 || (parent != nullptr && parent->dir().empty())) return;
        const std::string name = "scanner-e2e-" + std::to_string(::getpid());
        for (const auto& own : scanner_main::own_memory_cgroups(e2e::read_file("/proc/self/cgroup"),
                                                                e2e::read_file("/proc/self/mountinfo"))) {
            if (parent != nullptr && own.v2 != parent->v2_) continue;
            const fs::path dir = (parent != nullptr ? parent->dir() : fs::path(own.dir())) / name;
            if (::mkdir(dir.c_str(), 0755) != 0) continue;
            const std::string limit = std::to_string(bytes);
            if (bytes == 0 || write_control(dir / (own.v2 ? "memory.max" : "memory.limit_in_bytes"), limit)) {
                // No swap to go to instead of the limit, where swap is accounted.
                if (bytes != 0 && own.v2) (void)write_control(dir / "memory.swap.max", "0");
                else if (bytes != 0) (void)write_control(dir / "memory.memsw.limit_in_bytes", limit);
                dir_ = dir;
                v2_ = own.v2;
                mount_point_ = own.mount_point;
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
    bool v2() const { return v2_; }
    // Where its hierarchy is mounted.
    const fs::path& mount_point() const { return mount_point_; }
    // A command that runs the command after it inside the cgroup.
    std::vector<std::string> wrapper() const {
        return {"sh", "-c", "echo $$ > \"$0\" && exec \"$@\"", (dir_ / "cgroup.procs").string()};
    }

private:
    fs::path dir_;
    bool v2_ = false;
    fs::path mount_point_;
};

// A process of a cgroup beside the scan, holding `bytes` of memory it has written to (anonymous memory, which the
// kernel can't reclaim without swap) until the object goes away.
class Neighbour {
public:
    Neighbour(const fs::path& cgroup, std::uint64_t bytes) {
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0) return;
        const std::string procs = (cgroup / "cgroup.procs").string();
        std::fflush(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            // Only system calls here: the test's other threads may hold malloc's locks.
            ::close(ready[0]);
            const int fd = ::open(procs.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd < 0 || ::write(fd, "0", 1) != 1) ::_exit(1);  // 0: the writing process
            ::close(fd);
            void* held = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (held == MAP_FAILED) ::_exit(1);
            std::memset(held, 1, bytes);
            if (::write(ready[1], "r", 1) != 1) ::_exit(1);
            for (;;) ::pause();
        }
        ::close(ready[1]);
        char c = 0;
        ready_ = pid_ > 0 && ::read(ready[0], &c, 1) == 1;
        ::close(ready[0]);
    }
    ~Neighbour() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    Neighbour(const Neighbour&) = delete;
    Neighbour& operator=(const Neighbour&) = delete;

    // Whether it holds its memory in the cgroup.
    bool ready() const { return ready_; }

private:
    pid_t pid_ = -1;
    bool ready_ = false;
};

// A tree of a 64 MiB bundle of one certificate and that certificate alone in sub/small.pem (and in as many more
// small files as asked, beside the bundle and beside sub/small.pem in turn), and a configuration that scans it to
// standard output.
struct BundleTree {
    e2e::TempDir t;
    fs::path tree = t / "tree";
    std::vector<fs::path> small_files{tree / "sub" / "small.pem"};
    explicit BundleTree(std::size_t more_small_files = 0) {
        fs::create_directories(tree / "sub");
        const std::string cert = e2e::read_file(fs::path(FIXTURES_DIR) / "tree-cert.pem");
        std::string big;
        while (big.size() < (std::size_t{64} << 20)) big += cert;
        e2e::write_file(tree / "big.pem", big);
        for (std::size_t i = 1; i <= more_small_files; ++i)
            small_files.push_back((i % 2 == 0 ? tree / "sub" : tree) / ("small-" + std::to_string(i) + ".pem"));
        for (const fs::path& small : small_files) e2e::write_file(small, cert);
        e2e::write_file(t / "c.yaml", "included_root_paths:\n- " + tree.string() +
                                          "\nexcluded_path_regexes: []\nsend_to_stdout: true\n");
    }
};

// A scan of a BundleTree that completed under a memory limit: every small file gave its one record, the bundle its
// record or its one error item, counted, and nothing else came out.
void expect_each_small_file_and_the_bundle(const e2e::RunResult& r, const BundleTree& b) {
    ASSERT_TRUE(r.exited && r.status == 0) << e2e::describe(r);
    const auto records = e2e::ok_lines(r.out);
    const auto records_of = [&records](const fs::path& file) {
        const std::string path = "file_path: \"" + file.string() + "\"";
        return std::count_if(records.begin(), records.end(),
                             [&path](const std::string& record) { return record.find(path) != std::string::npos; });
    };
    for (const fs::path& small : b.small_files) EXPECT_EQ(records_of(small), 1) << small << "\n" << r.out;
    const auto big_records = records_of(b.tree / "big.pem");
    const bool big_error = has_line(r.out, out_of_memory_item(b.tree / "big.pem"));
    EXPECT_TRUE(big_records == 1 ? !big_error : big_error && has_line(r.out, "  extraction_errors_count: 1"))
        << r.out;
    EXPECT_EQ(records.size(), b.small_files.size() + static_cast<std::size_t>(big_records)) << r.out;
    EXPECT_TRUE(has_line(r.out, "  ... scanning completed!")) << r.out;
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

    expect_each_small_file_and_the_bundle(
        e2e::run_scanner({"-c", (b.t / "c.yaml").string()}, e2e::in(b.t.path(), cgroup.wrapper())), b);
}

// A container sees its own cgroup as the whole hierarchy, and a limit set above it (on the pod, the unit, the
// machine's slice) is on no file it can read: here a parent with a 96 MiB limit, a child without one, and the
// scan in the child, in a mount namespace of its own where the child is bind-mounted over the memory controller's
// mount point. The kernel's own reckoning of the limit holds: the scan completes with both walkers.
TEST(ProgramCgroupMemoryLimit, ALimitAboveTheCgroupsTheScanSeesHolds) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's own memory does not fit a cgroup limit made for the program";
#endif
    BundleTree b;
    LimitedCgroup parent(std::uint64_t{96} << 20);
    LimitedCgroup child(0, &parent);
    if (child.dir().empty() || child.v2()) GTEST_SKIP() << "no cgroup v1 memory cgroups can be made here";
    // The child in place of the whole hierarchy, as a container's mounts show it.
    e2e::write_file(b.t / "in-child.sh",
                    "echo $$ > \"$1/cgroup.procs\" || exit 90\n"
                    "exec unshare -m --propagation private sh -c "
                    "'mount --bind \"$1\" \"$2\" || exit 91; shift 2; exec \"$@\"' sh \"$@\"\n");
    const std::vector<std::string> in_child = {"sh", (b.t / "in-child.sh").string(), child.dir().string(),
                                               child.mount_point().string()};
    for (const char* walker : {"asyncStatelessFilesystemTraversal", "syncStatelessFilesystemTraversal"}) {
        SCOPED_TRACE(walker);
        expect_each_small_file_and_the_bundle(
            e2e::run_scanner({"-c", (b.t / "c.yaml").string(), "--dal-impl", walker}, e2e::in(b.t.path(), in_child)),
            b);
    }
}

// Another process of the scan's cgroup (a wrapper, a supervisor, an agent in the same container) holds 40 % of
// its limit: that memory is theirs, and the scan keeps below what it leaves.
TEST(ProgramCgroupMemoryLimit, MemoryAnotherProcessOfTheCgroupHoldsIsLeftToIt) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's own memory does not fit a cgroup limit made for the program";
#endif
    BundleTree b(4);
    for (const std::uint64_t limit : {std::uint64_t{128} << 20, std::uint64_t{160} << 20}) {
        SCOPED_TRACE(limit);
        LimitedCgroup cgroup(limit);
        if (cgroup.dir().empty()) GTEST_SKIP() << "no memory cgroup can be made here";
        Neighbour neighbour(cgroup.dir(), limit * 4 / 10);
        ASSERT_TRUE(neighbour.ready());
        expect_each_small_file_and_the_bundle(
            e2e::run_scanner({"-c", (b.t / "c.yaml").string()}, e2e::in(b.t.path(), cgroup.wrapper())), b);
    }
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

// Under a cgroup limit below the least a scan needs, the program ends at start, before its banner, with exit 1 and
// one line that names the limit and the least; the kernel never has to end it. Skipped under AddressSanitizer,
// whose own memory no such limit holds.
TEST(ProgramCgroupMemoryLimit, ALimitBelowTheLeastTheScanNeedsEndsItAtStart) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's own memory does not fit a cgroup limit made for the program";
#endif
    e2e::TempDir t;
    fs::create_directories(t / "tree");
    e2e::write_file(t / "tree" / "cert.pem", e2e::read_file(fs::path(FIXTURES_DIR) / "tree-cert.pem"));
    e2e::write_file(t / "c.yaml", "included_root_paths:\n- " + (t / "tree").string() +
                                      "\nexcluded_path_regexes: []\nsend_to_stdout: true\n");
    LimitedCgroup cgroup(std::uint64_t{4} << 20);
    if (cgroup.dir().empty()) GTEST_SKIP() << "no memory cgroup can be made here";
    const auto least = scanner_main::least_cgroup_limit(model_types::process_limits::usable_cpus());
    ASSERT_GT(least, std::uint64_t{4} << 20);

    const auto r = e2e::run_scanner({"-c", (t / "c.yaml").string()}, e2e::in(t.path(), cgroup.wrapper()));
    ASSERT_TRUE(r.exited && r.status == 1) << e2e::describe(r);
    EXPECT_EQ(r.out, "") << r.out;
    EXPECT_EQ(r.err, "Error: \"The memory limit of 4 MiB is below the " + std::to_string(least >> 20) +
                         " MiB the scan needs\"\n");
}

// A tree of a few hundred files in a small cgroup (12 MiB, or the least the scan needs on this machine's CPUs when
// that is more): the scan fits its threads and buffers to the limit and completes with every record, with either
// walker, on all the CPUs and on one. Skipped under AddressSanitizer, as its neighbours are.
TEST(ProgramCgroupMemoryLimit, ASmallLimitGivesEveryRecordOfATreeWithEitherWalker) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's own memory does not fit a cgroup limit made for the program";
#endif
    e2e::TempDir t;
    const fs::path tree = t / "tree";
    const std::string cert = e2e::read_file(fs::path(FIXTURES_DIR) / "tree-cert.pem");
    std::size_t certs = 0;
    for (int d = 0; d < 30; ++d) {
        const fs::path dir = tree / ("d" + std::to_string(d)) / "sub";
        fs::create_directories(dir);
        for (int f = 0; f < 10; ++f) {
            const bool is_cert = f % 2 == 0;
            e2e::write_file((f < 5 ? dir.parent_path() : dir) / ("f" + std::to_string(f) + (is_cert ? ".pem" : ".txt")),
                            is_cert ? cert : std::string(2000 + 100 * f, 'x'));
            certs += is_cert;
        }
    }
    e2e::write_file(t / "c.yaml", "included_root_paths:\n- " + tree.string() +
                                      "\nexcluded_path_regexes: []\nsend_to_stdout: true\n");
    const std::uint64_t limit =
        std::max(std::uint64_t{12} << 20, scanner_main::least_cgroup_limit(model_types::process_limits::usable_cpus()));
    for (const char* walker : {"asyncStatelessFilesystemTraversal", "syncStatelessFilesystemTraversal"}) {
        for (const bool one_cpu : {false, true}) {
            SCOPED_TRACE(std::string(walker) + (one_cpu ? " on one CPU" : ""));
            // A cgroup of its own for each run, as each container has: the kernel may say what a run before held
            // for a second or two after it has ended, and the scan would leave it to that run.
            LimitedCgroup cgroup(limit);
            if (cgroup.dir().empty()) GTEST_SKIP() << "no memory cgroup can be made here";
            std::vector<std::string> wrapper = cgroup.wrapper();
            if (one_cpu) {
                cpu_set_t set;
                ASSERT_EQ(::sched_getaffinity(0, sizeof set, &set), 0);
                int cpu = 0;
                while (!CPU_ISSET(cpu, &set)) ++cpu;
                wrapper.insert(wrapper.end(), {"taskset", "-c", std::to_string(cpu)});
            }
            const auto r = e2e::run_scanner({"-c", (t / "c.yaml").string(), "--dal-impl", walker},
                                            e2e::in(t.path(), wrapper));
            ASSERT_TRUE(r.exited && r.status == 0) << e2e::describe(r);
            EXPECT_EQ(e2e::ok_lines(r.out).size(), certs) << r.out;
            EXPECT_TRUE(has_line(r.out, "  extraction_errors_count: 0")) << r.out;
            EXPECT_TRUE(has_line(r.out, "  traversal_errors_count: 0")) << r.out;
        }
    }
}
