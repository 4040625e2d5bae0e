// The runtime built and stopped while memory runs out on the thread that builds and stops it (failing_mallocs.hpp):
// a build that runs out throws std::bad_alloc with no worker left running, and a stop takes no memory (it runs from
// the destructor, where an allocation that failed would end the process).

#include <gtest/gtest.h>

#include <chrono>
#include <expected>
#include <fstream>
#include <future>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "failing_mallocs.hpp"
#include "scanner_main/runtime.hpp"

namespace {

using scanner_main::Runtime;

// The threads of this process.
int thread_count() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
    return -1;
}

// The threads of this process once they are down to `expected`, or after two seconds: a thread joined may still be
// counted for a moment.
int thread_count_settled(int expected) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    int count = thread_count();
    while (count != expected && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        count = thread_count();
    }
    return count;
}

}  // namespace

// Every allocation of the build fails from its `nth` on, for each `nth` the build reaches.
TEST(RuntimeWithoutMemory, ABuildThatRunsOutOfMemoryThrowsAndLeavesNoWorker) {
    long nth = 1;
    for (;; ++nth) {
        const int threads = thread_count();
        std::expected<std::unique_ptr<Runtime>, int> built = std::unexpected(0);
        bool threw = false;
        failing_mallocs::arm(nth, true);
        try {
            built = Runtime::build(3);
        } catch (const std::bad_alloc&) {
            threw = true;
        }
        const bool reached = failing_mallocs::allocations() >= nth;
        failing_mallocs::arm(0);
        if (!reached) break;
        ASSERT_TRUE(threw) << "allocation " << nth << " failed, and the build went on";
        EXPECT_EQ(thread_count_settled(threads), threads) << "allocation " << nth << ": a worker was left running";
    }
    EXPECT_GT(nth, 3) << "so few allocations that the test proves little";
}

// Tasks queued behind a busy worker are dropped by a stop that finds no memory; their futures say so.
TEST(RuntimeWithoutMemory, AStopTakesNoMemory) {
    auto built = Runtime::build(1);
    ASSERT_TRUE(built.has_value());
    std::promise<void> started, release;
    auto busy = (*built)->spawn([&started, gate = release.get_future().share()] {
        started.set_value();
        gate.wait();
    });
    started.get_future().wait();
    std::vector<std::future<int>> queued;
    for (int i = 0; i < 3; ++i) queued.push_back((*built)->spawn([i] { return i; }));
    // The busy task is let go a while after the stop began, which then waits for it.
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        release.set_value();
    });
    failing_mallocs::arm(1, true);
    built->reset();
    failing_mallocs::arm(0);
    releaser.join();
    busy.get();
    for (auto& f : queued) {
        try {
            f.get();
            ADD_FAILURE() << "a task queued behind the busy one ran";
        } catch (const std::future_error& e) {
            EXPECT_EQ(e.code(), std::future_errc::broken_promise);
        }
    }
}
