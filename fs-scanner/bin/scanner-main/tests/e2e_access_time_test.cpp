// Access times: a scan reads its files and lists its directories without changing their access times where
// the kernel lets it (root, or the owner), and a scan that is not root still reads what others own.
// On a file system that records access times (such as one mounted relatime) an old access time is updated
// by any read, so each test first checks that this one does, and skips where it doesn't.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e_support.hpp"
#include "test_support/as_nobody.hpp"

#ifndef FIXTURES_DIR
#error "FIXTURES_DIR must name the directory of the end-to-end fixtures"
#endif
#ifndef CERT_FIXTURES_DIR
#error "CERT_FIXTURES_DIR must name the directory of the certificate fixtures"
#endif

namespace {

namespace fs = std::filesystem;
using e2e::describe;
using e2e::TempDir;

const fs::path kFixtures = FIXTURES_DIR;
const fs::path kCertFixtures = CERT_FIXTURES_DIR;
constexpr const char* kOldTime = "2001-02-03 04:05:06";

struct timespec access_time(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_atim;
}

bool same_time(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Sets the access times of `paths` to kOldTime, as an operator's `touch -a -d` would.
void make_access_times_old(const TempDir& t, const std::vector<fs::path>& paths) {
    std::vector<std::string> argv = {"touch", "-a", "-d", kOldTime};
    for (const auto& p : paths) argv.push_back(p.string());
    const auto r = e2e::run_command(argv, e2e::in(t.path()));
    ASSERT_TRUE(r.exited && r.status == 0) << describe(r);
}

// True when reading a file and listing a directory with old access times changes them here.
bool reads_change_access_times(const TempDir& t) {
    const fs::path dir = t / "probe", file = dir / "file";
    fs::create_directories(dir);
    e2e::write_file(file, "x");
    make_access_times_old(t, {file, dir});
    const auto file_before = access_time(file), dir_before = access_time(dir);
    const auto r =
        e2e::run_command({"sh", "-c", "cat probe/file >/dev/null && ls probe >/dev/null"}, e2e::in(t.path()));
    EXPECT_TRUE(r.exited && r.status == 0) << describe(r);
    const bool changed = !same_time(access_time(file), file_before) && !same_time(access_time(dir), dir_before);
    fs::remove_all(dir);
    return changed;
}

std::string stdout_config(const fs::path& root) {
    return "included_root_paths:\n- " + root.string() + "\nexcluded_path_regexes: []\nsend_to_stdout: true\n";
}

// How many certificates the "Ok(...)" lines of `path` hold.
std::size_t certificates_of(const std::string& out, const fs::path& path) {
    const std::string key = "Certificate(CertificateMetadata {";
    std::size_t n = 0;
    for (const auto& line : e2e::ok_lines(out)) {
        if (line.find("file_path: \"" + path.string() + "\"") == std::string::npos) continue;
        for (auto at = line.find(key); at != std::string::npos; at = line.find(key, at + 1)) ++n;
    }
    return n;
}

// A certificate small enough for the first look, a chain of three (PEM blocks whose last Base64 group has
// its unused bits set) that is read whole after it, a text file and a subdirectory: each walker reads and
// lists them all and leaves every access time as it was.
TEST(ProgramScan, LeavesTheAccessTimesOfWhatItReadsAndListsAsTheyWere) {
    TempDir t;
    if (!reads_change_access_times(t)) GTEST_SKIP() << "reads do not change access times on this file system";
    const fs::path tree = t / "tree";
    fs::create_directories(tree / "sub");
    fs::copy_file(kFixtures / "tree-cert.pem", tree / "cert.pem");
    fs::copy_file(kCertFixtures / "chain3_pad_bits.pem", tree / "sub" / "chain.pem");
    e2e::write_file(tree / "notes.txt", "nothing to see here\n");
    e2e::write_file(t / "c.yaml", stdout_config(tree));
    const std::vector<fs::path> scanned = {tree, tree / "sub", tree / "cert.pem", tree / "sub" / "chain.pem",
                                           tree / "notes.txt"};

    for (const char* walker : {"asyncStatelessFilesystemTraversal", "syncStatelessFilesystemTraversal"}) {
        make_access_times_old(t, scanned);
        std::vector<struct timespec> before;
        for (const auto& p : scanned) before.push_back(access_time(p));
        const auto r = e2e::run_scanner({"-c", (t / "c.yaml").string(), "--dal-impl", walker}, e2e::in(t.path()));
        ASSERT_TRUE(r.exited && r.status == 0) << walker << "\n" << describe(r);
        EXPECT_EQ(certificates_of(r.out, tree / "cert.pem"), 1u) << walker << "\n" << r.out;
        EXPECT_EQ(certificates_of(r.out, tree / "sub" / "chain.pem"), 3u) << walker << "\n" << r.out;
        for (std::size_t i = 0; i < scanned.size(); ++i)
            EXPECT_TRUE(same_time(access_time(scanned[i]), before[i])) << walker << ": " << scanned[i];
    }
}

// Run as nobody over a tree root owns with a directory of nobody's own: the kernel refuses it O_NOATIME for
// root's files and directories, which are read all the same, while nobody's own file keeps its access time.
// Under strace, the refusal costs one open more in the whole scan, not one for every file of root's.
TEST(ProgramScan, AScanThatIsNotRootReadsWhatOthersOwnAndLeavesItsOwnAccessTimes) {
    const auto nobody = test_support::nobody_ids();
    if (!nobody) GTEST_SKIP() << "needs root, to scan as nobody";
    TempDir t;
    if (!reads_change_access_times(t)) GTEST_SKIP() << "reads do not change access times on this file system";
    ASSERT_EQ(::chmod(t.path().c_str(), 0755), 0);
    const fs::path tree = t / "tree", own = tree / "own";
    fs::create_directories(own);
    constexpr int kRootFiles = 20;
    auto root_file = [&](int i) { return tree / ("cert" + std::to_string(i) + ".pem"); };
    for (int i = 0; i < kRootFiles; ++i) fs::copy_file(kFixtures / "tree-cert.pem", root_file(i));
    fs::copy_file(kFixtures / "tree-cert.pem", own / "cert.pem");
    ASSERT_TRUE(test_support::set_owner_and_mode(own, nobody->uid, nobody->gid, 0755));
    ASSERT_TRUE(test_support::set_owner_and_mode(own / "cert.pem", nobody->uid, nobody->gid, 0644));
    e2e::write_file(t / "c.yaml", stdout_config(tree));
    make_access_times_old(t, {own / "cert.pem"});
    const auto before = access_time(own / "cert.pem");

    const std::vector<std::string> as_nobody = {"setpriv", "--reuid=" + std::to_string(nobody->uid),
                                                "--regid=" + std::to_string(nobody->gid), "--clear-groups"};
    const fs::path trace = t / "trace";
    const auto probe = e2e::run_command({"strace", "-f", "-qq", "-e", "trace=openat", "-e", "status=failed", "-o",
                                         trace.string(), "true"},
                                        e2e::in(t.path()));
    const bool traced = probe.exited && probe.status == 0;
    std::vector<std::string> wrapper;
    if (traced) {
        // LeakSanitizer cannot stop the threads of a traced process: no leak check under strace.
        const char* asan = std::getenv("ASAN_OPTIONS");
        wrapper = {"strace", "-f", "-qq", "-e", "trace=openat", "-e", "status=failed", "-o", trace.string(), "env",
                   std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") + "detect_leaks=0"};
    }
    wrapper.insert(wrapper.end(), as_nobody.begin(), as_nobody.end());

    const auto r = e2e::run_scanner({"-c", (t / "c.yaml").string()}, e2e::in(t.path(), wrapper));
    ASSERT_TRUE(r.exited && r.status == 0) << describe(r);
    for (int i = 0; i < kRootFiles; ++i)
        EXPECT_EQ(certificates_of(r.out, root_file(i)), 1u) << i << "\n" << r.out;
    EXPECT_EQ(certificates_of(r.out, own / "cert.pem"), 1u) << r.out;
    EXPECT_TRUE(same_time(access_time(own / "cert.pem"), before));

    if (!traced) GTEST_SKIP() << "no strace here: the opens the refusal costs are not counted";
    std::size_t refused = 0;
    for (const auto& line : e2e::lines_of(e2e::read_file(trace)))
        refused += line.find("O_NOATIME") != std::string::npos && line.find("EPERM") != std::string::npos;
    EXPECT_GE(refused, 1u) << "the tree is root's";
    EXPECT_LE(refused, 2u) << e2e::read_file(trace);
}

}  // namespace
