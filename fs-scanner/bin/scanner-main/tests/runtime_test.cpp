/*
 * Tests of the runtime built with a given or default number of workers. Tasks given to spawn run
 * on the runtime's worker threads and answer through futures. block_on runs a callable on the
 * calling thread, which alone sees the runtime as current meanwhile. shutdown waits for a running
 * task but drops queued ones and breaks their futures, as it does for any task spawned after it
 * began. shutdown_background does not wait for the running task.
 */
#include "scanner_main/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <thread>

namespace {

using scanner_main::Runtime;

TEST(Runtime, RunsTasksOnItsOwnWorkers) {
    auto rt = Runtime::build(3);
    ASSERT_TRUE(rt.has_value());
    EXPECT_EQ((*rt)->worker_count(), 3u);

    const auto main_id = std::this_thread::get_id();
    std::vector<std::future<std::thread::id>> ids;
    for (int i = 0; i < 12; ++i) ids.push_back((*rt)->spawn([] { return std::this_thread::get_id(); }));
    std::set<std::thread::id> seen;
    for (auto& f : ids) seen.insert(f.get());
    EXPECT_EQ(seen.count(main_id), 0u);
    // Twelve tasks on three workers give at most three distinct ids; fewer show up when one worker
    // takes several tasks.
    EXPECT_LE(seen.size(), 3u);

    EXPECT_EQ((*rt)->spawn([] { return 6 * 7; }).get(), 42);
}

TEST(Runtime, DefaultsToOneWorkerPerAvailableCpu) {
    auto rt = Runtime::build();
    ASSERT_TRUE(rt.has_value());
    EXPECT_EQ((*rt)->worker_count(), Runtime::available_cpus());
    EXPECT_GE(Runtime::available_cpus(), 1u);
}

TEST(Runtime, IsCurrentOnlyInsideBlockOn) {
    auto rt = Runtime::build(1);
    ASSERT_TRUE(rt.has_value());
    EXPECT_EQ(Runtime::current(), nullptr);
    Runtime* inside = (*rt)->block_on([] { return Runtime::current(); });
    // current() is the runtime's own pointer during block_on, and null again once it returns.
    EXPECT_EQ(inside, rt->get());
    EXPECT_EQ(Runtime::current(), nullptr);
    // Tasks on the workers do not see it as their current runtime: only the blocked thread does.
    EXPECT_EQ((*rt)->block_on([&] { return (*rt)->spawn([] { return Runtime::current(); }).get(); }), nullptr);
}

TEST(Runtime, ShutdownDropsQueuedTasksAndBreaksTheirFutures) {
    auto rt = Runtime::build(1);
    ASSERT_TRUE(rt.has_value());
    std::promise<void> release;
    auto gate = release.get_future().share();
    std::atomic<bool> started{false};
    auto busy = (*rt)->spawn([gate, &started] {
        started = true;
        gate.wait();
        return 1;
    });
    while (!started) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The busy task holds the only worker, so this one stays queued.
    std::atomic<bool> queued_ran{false};
    auto queued = (*rt)->spawn([&queued_ran] {
        queued_ran = true;
        return 2;
    });

    // shutdown waits for the busy task, so it runs on its own thread; the gate opens only after
    // the loop below sees the stop begin.
    std::thread stopper([&] { (*rt)->shutdown(); });
    // Wait until the shutdown has begun: from then on a new task's future is broken at once.
    while ((*rt)->spawn([] { return 0; }).wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    release.set_value();
    stopper.join();

    EXPECT_EQ(busy.get(), 1);  // a running task finishes
    EXPECT_THROW(queued.get(), std::future_error);
    EXPECT_FALSE(queued_ran);
    // After a stop, a new task's future is already broken when spawn returns.
    EXPECT_THROW((*rt)->spawn([] { return 3; }).get(), std::future_error);
}

TEST(Runtime, BackgroundShutdownDoesNotWaitForARunningTask) {
    std::promise<void> release;
    auto gate = release.get_future().share();
    std::promise<void> finished;
    auto finished_future = finished.get_future();
    std::future<int> queued;
    {
        auto rt = Runtime::build(1);
        ASSERT_TRUE(rt.has_value());
        std::atomic<bool> started{false};
        (*rt)->spawn([gate, &started, &finished] {
            started = true;
            gate.wait();
            finished.set_value();
        });
        while (!started) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Queued behind the task that holds the single worker.
        queued = (*rt)->spawn([] { return 1; });
        (*rt)->shutdown_background();
    }  // the runtime is gone while its worker still runs the task
    EXPECT_THROW(queued.get(), std::future_error);
    release.set_value();
    // The worker outlives the runtime and still finishes the task; ten seconds bound the wait if
    // it never does.
    EXPECT_EQ(finished_future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

}  // namespace
