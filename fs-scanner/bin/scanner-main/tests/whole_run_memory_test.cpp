// The program from the first line of main to the last, with the allocations of its main thread failing: once,
// at one allocation of those a run makes, or at every one from there on. The main thread does the start-up (the
// limits, the runtime, the configuration, the host description, the watchdog), the scan (with read-ahead off, the
// whole of it) and the end. Each run is a child of this program (main_in_child), whose malloc fails when told to
// (failing_mallocs.hpp); the program's operator new goes through it. OpenSSL's allocations don't (this program
// gives OpenSSL functions of its own before the program's install, which then leaves them): OpenSSL's set-up makes
// two thirds of a run's allocations, and any of them failing ends the run at its start (its own test shows that
// it ends soundly, openssl_set_up_test.cpp).
//
// Memory that runs out once is waited for and the step done again; where it keeps running out the program ends
// with status 1 and one line that says at which step. Never an abort, never a crash, never another kind of error.

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "failing_mallocs.hpp"
#include "main_in_child.hpp"
#include "test_support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

// As many runs as a table makes at most, so that it takes seconds.
constexpr long kMostRuns = 100;

struct Scan {
    test_support::TempDir t;
    std::vector<std::string> args;
    scan_pipeline::local_fs_pipeline::PipelineOptions options;

    Scan() {
        const std::string cert = test_support::read_file(fs::path(FIXTURES_DIR) / "tree-cert.pem");
        fs::create_directories(t / "tree" / "sub");
        t.write("tree/a.pem", cert);
        t.write("tree/sub/b.pem", cert + cert);
        // The configuration is loaded, merged with the command line, shown and written back.
        args = {"tessaval-fs-scanner", "-c", (t / "c.yaml").string(), "--included-root-paths",
                (t / "tree").string(), "--show-effective-config", "--write-effective-config"};
        options.read_ahead = {};  // the scan's work on the main thread, in one order
    }

    // A run whose main thread's `nth` allocation fails (every one from there on when `keep_failing`); `counted` (when
    // given) is how many allocations the main thread asked for.
    main_in_child::Run run(long nth, bool keep_failing, long* counted = nullptr) {
        t.write("c.yaml", "included_root_paths: []\nexcluded_path_regexes: []\nsend_to_stdout: true\n");
        return failing_mallocs::run_main(args, t.path(), nth, keep_failing, options, counted);
    }
};

std::string last_line(std::string text) {
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text.substr(text.rfind('\n') + 1);  // from the start when there is no line break
}

std::size_t count_of(const std::string& text, const std::string& piece) {
    std::size_t n = 0;
    for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
    return n;
}

// How a run may end: 0 after the completion line; 1 with one error line, the last, which says that memory ran out
// (and nothing said of a bad_alloc); 101 with the line of a runtime that could not be built. (What a scan that
// completes gives for a file or directory that memory ran out for is the walk's and the chain's own business, and
// their tests'.)
void expect_a_sound_end(const main_in_child::Run& r, const std::string& run) {
    ASSERT_TRUE(WIFEXITED(r.status)) << run << ": ended with status " << r.status << "\n" << r.err;
    const int status = WEXITSTATUS(r.status);
    const std::string last = last_line(r.err);
    EXPECT_EQ(r.err.find("bad_alloc"), std::string::npos) << run << "\n" << r.err;
    if (status == 0) {
        EXPECT_NE(r.out.find("\n  ... scanning completed!\n"), std::string::npos) << run << "\n" << r.out;
        return;
    }
    if (status == 101) {
        EXPECT_TRUE(last.starts_with("Failed building the Runtime: ")) << run << "\n" << r.err;
        return;
    }
    EXPECT_EQ(status, 1) << run << "\n" << r.err;
    EXPECT_TRUE(last.starts_with("Error: \"") && last.find("Out of memory") != std::string::npos)
        << run << ": the last line says no memory ran out\n" << r.err;
    EXPECT_EQ(count_of(r.err, "Error: "), 1u) << run << "\n" << r.err;
}

}  // namespace

// Each test starts from a run with memory: how many allocations the main thread makes in it.
class WholeRunWithoutMemory : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(failing_mallocs::openssl_kept_apart());
        const main_in_child::Run with_memory = scan.run(0, false, &allocations);
        ASSERT_TRUE(WIFEXITED(with_memory.status) && WEXITSTATUS(with_memory.status) == 0) << with_memory.err;
        ASSERT_EQ(with_memory.records.size(), 2u) << with_memory.out;
        ASSERT_GT(allocations, 1000) << "so few allocations that the test proves little";
    }

    Scan scan;
    long allocations = 0;
};

// One allocation fails, at every seventh point of the run, or spread wider for a run that makes many: each is
// done again, and the run completes; where it can't, it ends as it may.
TEST_F(WholeRunWithoutMemory, OneAllocationThatFailsAnywhereEndsTheRunSoundly) {
    const long stride = std::max(7L, allocations / kMostRuns);
    for (long nth = 1; nth <= allocations; nth += stride) {
        expect_a_sound_end(scan.run(nth, false), "allocation " + std::to_string(nth) + " of " + std::to_string(allocations));
        if (HasFailure()) break;
    }
}

// Every allocation fails from a point of the run on (spread over the whole run): the program ends with status 1
// and the line of the step where memory ran out, written without memory.
TEST_F(WholeRunWithoutMemory, AllocationsThatKeepFailingEndTheRunWithTheStepsLine) {
    const long stride = std::max(7L, allocations / (kMostRuns / 3));
    for (long nth = 1; nth <= allocations; nth += stride) {
        expect_a_sound_end(scan.run(nth, true),
                           "allocations from " + std::to_string(nth) + " of " + std::to_string(allocations));
        if (HasFailure()) break;
    }
}
