// Starting a watchdog while memory runs out, at each allocation the start makes: the start throws std::bad_alloc
// and leaves no thread behind, or it gives a watchdog that watches; it never ends the process. This program's
// operator new fails when told to, on the thread that starts the watchdogs.

#include <sys/prctl.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "test_support/failing_allocations.hpp"
#include "vorn_watchdog/watchdog.hpp"

namespace {

using namespace std::chrono_literals;

struct NoHooks {
    void on_meltdown(std::vector<std::pair<std::uint64_t, std::string>>) {}
};

using TestWatchdog = vorn_watchdog::Watchdog<std::uint64_t, std::string, NoHooks>;

constexpr const char* kStarter = "wd-starter";

// The threads of this process.
int thread_count() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
    return -1;
}

}  // namespace

TEST(WatchdogWithoutMemory, AStartThatMemoryRunsOutForThrowsAndLeavesNoThread) {
    std::vector<std::shared_ptr<TestWatchdog>> started;
    started.reserve(100);  // room made ahead: only the start allocates while the failure is armed
    long nth = 1;
    for (bool reached = true; reached; ++nth) {
        bool threw = false;
        int threads_before = 0, threads_after = 0;
        // On a thread of its own name; the monitor threads it starts only sleep, and allocate nothing meanwhile.
        std::thread([&] {
            ::prctl(PR_SET_NAME, kStarter, 0, 0, 0);
            threads_before = thread_count();
            failing_allocations::fail_nth(kStarter, nth);
            try {
                started.push_back(TestWatchdog::start(TestWatchdog(NoHooks{}, 0, 1h, 1h)));
            } catch (const std::bad_alloc&) {
                threw = true;
            }
            reached = failing_allocations::failed();
            failing_allocations::off();
            threads_after = thread_count();
        }).join();
        if (!reached) {
            EXPECT_FALSE(threw);
            break;
        }
        if (threw) {
            EXPECT_EQ(threads_after, threads_before) << "allocation " << nth << ": a monitor thread was left behind";
        } else {
            ASSERT_FALSE(started.empty());
            EXPECT_TRUE(started.back()->is_accepting()) << "allocation " << nth;
        }
    }
    EXPECT_GT(nth, 3) << "so few allocations that the test proves little";
}
