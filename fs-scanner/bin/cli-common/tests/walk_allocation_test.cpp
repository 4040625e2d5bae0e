// A whole scan whose walk runs out of memory. Once: the step is done again, every file gives its record, no error
// item comes and the scan ends as completed. From some allocation on: every file gives its record or is named
// (its path, or a directory above it) in an error item counted with the traversal's errors, and the scan
// completes; or the walk can't go on, and the scan ends with exit status 1 and the line that says so. Tried at the
// allocations of the walk's thread (the read-ahead's walk, which runs on a thread of its own) and of the listing
// threads, over a tree with directories below the root.

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "allocation_scan.hpp"
#include "test_support/failing_allocations.hpp"
#include "test_support/temp_dir.hpp"

using namespace std::chrono_literals;

namespace {

namespace fs = std::filesystem;
using cli_configs::config::DalImpl;

constexpr long kAllocations = 250;  // more than the walk's thread makes for the tree
constexpr int kPastTheEnd = 25;     // scans in a row in which nothing failed: the walk makes no more allocations
constexpr long kForkedEvery = 11;   // the points tried in a child of their own (the scan may end the process)

constexpr const char* kWalkGaveUp = "Error: \"The scan's walk thread could not go on: Out of memory while walking the file system\"";

// The tree: certificates at the top, and in subdirectories enough for the listing threads to take them by the
// batch, one of them with another below it.
struct Tree {
    test_support::TempDir dir{"cli_common_alloc_"};
    fs::path root = dir / "tree";
    std::set<std::string> files;

    Tree() {
        const std::string cert = test_support::read_file(fs::path(CERT_FIXTURE));
        const auto certificates = [&](const fs::path& at, int n) {
            fs::create_directories(at);
            for (int i = 0; i < n; ++i) {
                const fs::path p = at / ("a-certificate-with-a-long-name-" + std::to_string(i) + ".pem");
                std::ofstream(p) << cert;
                files.insert(p.string());
            }
        };
        certificates(root, 2);
        for (int d = 0; d < 9; ++d) certificates(root / ("a-subdirectory-with-a-long-name-" + std::to_string(d)), 1);
        certificates(root / "a-subdirectory-with-a-long-name-0" / "one-below-it-with-a-long-name", 1);
    }
};

struct Scanned {
    bool completed = false;  // the scan returned its metrics
    int exit_status = 0;     // of the child it ran in, when it ran in one
    std::set<std::string> recorded;
    std::vector<std::string> walk_errors;
    int other_errors = 0;
    unsigned counted_walk_errors = 0;
    bool gave_up = false;  // standard error ends with the walk's line
};

bool run_scan(const Tree& tree, DalImpl walker) {
    return cli_common::cli_scanner::scan(allocation_scan::config(tree.dir.path(), tree.root, walker), allocation_scan::host(),
                                         allocation_scan::posix_reader, allocation_scan::options(true))
        .has_value();
}

void read_output(const std::string& out_file, Scanned& s) {
    std::ifstream in(out_file);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("Ok(")) {
            const std::string key = "file_path: \"";
            const std::size_t at = line.find(key);
            if (at != std::string::npos) s.recorded.insert(line.substr(at + key.size(), line.find('"', at + key.size()) - at - key.size()));
        }
        if (line.starts_with("Err(DalError")) s.walk_errors.push_back(line);
        else if (line.starts_with("Err(")) ++s.other_errors;
        // The report's counter of the traversal's errors.
        if (line.starts_with("  traversal_errors_count: ")) s.counted_walk_errors = std::stoul(line.substr(26));
    }
}

// Failing from `nth` on (`keep_failing`) or once, on the threads named `thread`; in this process, or in a child.
Scanned scan_with_failure(const Tree& tree, DalImpl walker, const char* thread, long nth, bool keep_failing, bool in_child) {
    const std::string out_file = (tree.dir / "out.txt").string(), err_file = (tree.dir / "err.txt").string();
    std::fflush(stdout);
    std::fflush(stderr);
    Scanned s;
    const auto arm = [&] { (keep_failing ? failing_allocations::fail_from : failing_allocations::fail_nth)(thread, nth); };
    if (in_child) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            std::FILE* out = std::fopen(out_file.c_str(), "w");
            std::FILE* err = std::fopen(err_file.c_str(), "w");
            ::dup2(fileno(out), 1);
            ::dup2(fileno(err), 2);
            arm();
            const bool completed = run_scan(tree, walker);
            failing_allocations::off();
            std::fflush(stdout);
            ::_exit(completed ? 0 : 2);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        s.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        s.completed = s.exit_status == 0;
        std::ifstream err(err_file);
        for (std::string line; std::getline(err, line);) s.gave_up = line == kWalkGaveUp;
    } else {
        const allocation_scan::StdoutTo out(out_file);
        arm();
        s.completed = run_scan(tree, walker);
        failing_allocations::off();
    }
    read_output(out_file, s);
    return s;
}

// Every file gave its record or is named in a walk's error item: its path or a directory above it, as the
// depth-first walk names it ("... IO error for operation on <path>: Cannot ...") or the breadth-first one
// (\"<path>\" in the item's dump).
void expect_each_file_recorded_or_named(const Tree& tree, const Scanned& s) {
    for (const std::string& f : tree.files) {
        if (s.recorded.contains(f)) continue;
        bool named = false;
        for (fs::path p = f; !named && p.string().size() >= tree.root.string().size(); p = p.parent_path()) {
            for (const std::string& e : s.walk_errors)
                named = named || e.find("on " + p.string() + ": Cannot allocate memory") != std::string::npos ||
                        e.find("\\\"" + p.string() + "\\\"") != std::string::npos;
        }
        EXPECT_TRUE(named) << f << " has no record and is not named";
    }
}

}  // namespace

TEST(WalkAllocationFailures, OnceEveryRecordAndFromThenOnEveryFileRecordedOrNamed) {
    const Tree tree;
    struct Case {
        DalImpl walker;
        const char* thread;
        bool keep_failing;
    };
    // (The scans in children first: a child of a process that has run many scans takes longer to get going.)
    const Case cases[] = {
        {DalImpl::AsyncStatelessFilesystemTraversal, "scan-walk", true},
        {DalImpl::SyncStatelessFilesystemTraversal, "scan-walk", true},
        {DalImpl::AsyncStatelessFilesystemTraversal, "scan-walk", false},
        {DalImpl::SyncStatelessFilesystemTraversal, "scan-walk", false},
        {DalImpl::AsyncStatelessFilesystemTraversal, "scan-lister", false},
        {DalImpl::AsyncStatelessFilesystemTraversal, "scan-lister", true},
    };
    for (const Case& c : cases) {
        // The walk's thread failing for good may end the process: each such scan runs in a child of its own.
        const bool in_child = c.keep_failing && std::string(c.thread) == "scan-walk";
        SCOPED_TRACE(std::string(c.walker == DalImpl::AsyncStatelessFilesystemTraversal ? "breadth first, " : "depth first, ") +
                     c.thread + (c.keep_failing ? ", failing from then on" : ", failing once"));
        int failures = 0, named = 0;
        for (long nth = 1, clean = 0; nth <= kAllocations && clean < kPastTheEnd; nth += in_child ? kForkedEvery : 1) {
            SCOPED_TRACE("allocation " + std::to_string(nth));
            const Scanned s = scan_with_failure(tree, c.walker, c.thread, nth, c.keep_failing, in_child);
            const bool failed = in_child ? !s.completed || s.recorded.size() < tree.files.size() || !s.walk_errors.empty()
                                         : failing_allocations::failed();
            clean = failed ? 0 : clean + (in_child ? kPastTheEnd / 2 : 1);
            failures += failed;
            EXPECT_EQ(s.other_errors, 0);
            if (!c.keep_failing) {
                EXPECT_TRUE(s.completed);
                EXPECT_EQ(s.recorded, tree.files);
                EXPECT_EQ(s.walk_errors, std::vector<std::string>{});
                EXPECT_EQ(s.counted_walk_errors, 0u);
                continue;
            }
            if (!s.completed) {
                // Only the walk's own line ends it, with status 1.
                EXPECT_EQ(s.exit_status, 1);
                EXPECT_TRUE(s.gave_up);
                continue;
            }
            EXPECT_EQ(s.counted_walk_errors, s.walk_errors.size());
            named += !s.walk_errors.empty();
            expect_each_file_recorded_or_named(tree, s);
        }
        EXPECT_GT(failures, in_child ? 3 : 10);  // the failures fell in the walk
        if (c.keep_failing) {
            EXPECT_GT(named, 0);  // and some were named in scans that completed
        }
    }
}
