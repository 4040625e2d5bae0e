#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../src/bfs_lister.hpp"
#include "../src/dir_reader.hpp"
#include "model_types/process_limits.hpp"
#include "test_support/temp_dir.hpp"

namespace fs = std::filesystem;
using dal_impls::detail::BfsLister;
using dal_impls::detail::ListingEvent;

namespace {

// Every event of a breadth-first walk from `roots`, each directory entry enqueued as it is met.
std::vector<std::string> walk(const std::vector<std::string>& roots, std::size_t workers, std::size_t cap) {
    BfsLister lister(roots, workers, cap);
    std::vector<std::string> seen;
    while (auto ev = lister.next_event()) {
        std::string line = std::to_string(static_cast<int>(ev->kind)) + " " + *ev->dir + " " + ev->name + " " +
                           std::to_string(ev->os_error);
        if (ev->kind == ListingEvent::Kind::Entry && ev->type == DT_DIR) lister.enqueue(*ev->dir + "/" + ev->name);
        seen.push_back(std::move(line));
    }
    return seen;
}

}  // namespace

// Workers listing ahead in batches into buffers of any size give the events of the inline listing, in the
// same order, directory by directory.
TEST(BfsLister, WorkersAndBufferSizesGiveTheInlineSequence) {
    test_support::TempDir tmp{"bfs_lister_test_"};
    const std::string root = tmp.path().string();
    const std::vector<int> sizes = {0, 1, 2, 5, 40, 1500};
    for (std::size_t d = 0; d < sizes.size(); ++d) {
        const std::string dir = root + "/d" + std::to_string(d);
        fs::create_directories(dir + "/sub/deeper");
        for (int i = 0; i < sizes[d]; ++i) std::ofstream(dir + "/f" + std::to_string(i)) << "x";
        std::ofstream(dir + "/sub/deeper/leaf") << "x";
    }
    const std::vector<std::string> roots = {root, root + "/missing", root + "/d3"};
    const auto expected = walk(roots, 0, 1024);
    ASSERT_GT(expected.size(), 1500u + 3 * sizes.size());
    struct Case {
        std::size_t workers, cap;
    };
    for (const Case c : {Case{1, 1}, Case{1, 1024}, Case{3, 1}, Case{3, 2}, Case{3, 7}, Case{3, 1024}, Case{8, 64}}) {
        SCOPED_TRACE("workers " + std::to_string(c.workers) + ", buffer " + std::to_string(c.cap));
        EXPECT_EQ(walk(roots, c.workers, c.cap), expected);
    }
}

// A lister dropped part-way, with workers waiting for buffer space, stops them and returns.
TEST(BfsLister, DroppedWhileWorkersWaitForSpace) {
    test_support::TempDir tmp{"bfs_lister_test_"};
    const std::string root = tmp.path().string();
    for (int d = 0; d < 4; ++d) {
        fs::create_directories(root + "/d" + std::to_string(d));
        for (int i = 0; i < 50; ++i) std::ofstream(root + "/d" + std::to_string(d) + "/f" + std::to_string(i)) << "x";
    }
    for (std::size_t cap : {1u, 4u}) {
        BfsLister lister({root + "/d0", root + "/d1", root + "/d2", root + "/d3"}, 3, cap);
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(lister.next_event().has_value());
    }
}

// The listing threads are as many as the CPUs the process may run on, three at most; the room a memory limit leaves
// the scan takes them and the buffers down further. (In a child: the affinity and the room are the process's.)
TEST(BfsLister, ListingThreadsFollowTheCpusAndTheRoom) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const auto unlimited = dal_impls::detail::listing_shape();
        const bool three = unlimited.workers == std::min<std::size_t>(3, model_types::process_limits::usable_cpus()) &&
                           unlimited.listed_ahead == 64 && unlimited.buffer_cap == 1024 &&
                           dal_impls::detail::listing_buffer_bytes() == 32768;
        cpu_set_t set;
        if (::sched_getaffinity(0, sizeof set, &set) != 0) ::_exit(2);
        int cpu = 0;
        while (!CPU_ISSET(cpu, &set)) ++cpu;
        CPU_ZERO(&set);
        CPU_SET(cpu, &set);
        if (::sched_setaffinity(0, sizeof set, &set) != 0) ::_exit(2);
        const bool one = dal_impls::detail::listing_shape().workers == 1;
        model_types::process_limits::ScanRoom room;
        room.listing_threads = 0;
        room.listed_ahead = 5;
        room.listing_batch = 100;
        room.listing_buffer = 4096;
        model_types::process_limits::set_scan_room(room);
        const auto small = dal_impls::detail::listing_shape();
        const bool fitted = small.workers == 0 && small.listed_ahead == 5 && small.buffer_cap == 100 &&
                            dal_impls::detail::listing_buffer_bytes() == 4096;
        ::_exit(three && one && fitted ? 0 : 1);
    }
    int status = -1;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}
