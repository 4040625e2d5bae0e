/*
 * Tests memory_relief. wait_for_memory is expected to make a Holder owned by the calling thread
 * let go at once, and a holder on another thread let go when that thread calls answer_requests.
 * Idle holders are expected to be skipped, and slow ones waited for only up to the given time.
 * second_try and second_try_or are expected to rerun a step once after std::bad_alloc.
 */
#include "model_types/memory_relief.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <new>
#include <thread>

namespace {

using namespace std::chrono_literals;
using model_types::memory_relief::Holder;
using model_types::memory_relief::OutOfMemoryAt;
using model_types::memory_relief::second_try;
using model_types::memory_relief::second_try_or;
using model_types::memory_relief::wait_for_memory;

// Records how often and on which thread let_go ran; both fields are atomic because the testing
// thread reads them while the holder's own thread may write them.
class CountingHolder final : public Holder {
public:
    std::atomic<int> let_go_count{0};
    std::atomic<std::thread::id> let_go_on{};

protected:
    void let_go() noexcept override {
        let_go_on = std::this_thread::get_id();
        ++let_go_count;
    }
};

// Runs a holder on a thread of its own that answers requests every `every` until told to stop, or sits idle.
struct OtherThread {
    // The holder lives on the worker's stack, so holder points at it only while that thread runs.
    // The constructor spins until ready, so callers never see holder unset.
    explicit OtherThread(std::chrono::milliseconds every, bool idle = false) {
        thread = std::thread([this, every, idle] {
            CountingHolder h;
            holder = &h;
            if (idle) h.set_idle(true);
            ready = true;
            auto next_answer = std::chrono::steady_clock::now();
            while (!stop) {
                // answer_requests is called at most once per `every`, so with a long period the
                // holder sits unanswered in between calls.
                if (!idle && std::chrono::steady_clock::now() >= next_answer) {
                    h.answer_requests();
                    next_answer = std::chrono::steady_clock::now() + every;
                }
                std::this_thread::sleep_for(2ms);
            }
            holder = nullptr;
        });
        while (!ready) std::this_thread::sleep_for(1ms);
    }
    // Setting stop ends the loop and join waits for it, so holder is back to null and the worker
    // is finished before the members are destroyed.
    ~OtherThread() {
        stop = true;
        thread.join();
    }
    std::atomic<bool> ready{false}, stop{false};
    std::atomic<CountingHolder*> holder{nullptr};
    std::thread thread;
};

TEST(MemoryRelief, OwnHoldersLetGoAtOnceOthersWhenTheirThreadAnswersIdleOnesAreNotWaitedFor) {
    CountingHolder mine;
    {
        OtherThread busy(20ms);
        const auto start = std::chrono::steady_clock::now();
        wait_for_memory(5s);
        const auto took = std::chrono::steady_clock::now() - start;
        // mine belongs to this thread, so it lets go on this thread; the busy holder lets go on
        // its own thread when it answers within its 20ms period.
        EXPECT_EQ(mine.let_go_count, 1);
        EXPECT_EQ(mine.let_go_on.load(), std::this_thread::get_id());
        EXPECT_EQ(busy.holder.load()->let_go_count, 1);
        EXPECT_NE(busy.holder.load()->let_go_on.load(), std::this_thread::get_id());
        EXPECT_LT(took, 2s);
        // Answered once: a second look finds nothing asked.
        mine.answer_requests();
        EXPECT_EQ(mine.let_go_count, 1);
    }
    {
        OtherThread idle(20ms, true);
        const auto start = std::chrono::steady_clock::now();
        wait_for_memory(5s);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
        EXPECT_EQ(idle.holder.load()->let_go_count, 0);
    }
}

TEST(MemoryRelief, AHolderThatNeverAnswersIsWaitedForABoundedTime) {
    OtherThread slow(3s);
    std::this_thread::sleep_for(50ms);  // past its first answer point
    const auto start = std::chrono::steady_clock::now();
    // The holder answers only every 3s, so the wait is expected to end near its 200ms limit rather
    // than at the next answer.
    wait_for_memory(200ms);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 190ms);
    EXPECT_LT(took, 2s);
}

TEST(MemoryRelief, TwoThreadsWaitingAtOnceDoNotWaitForEachOther) {
    std::atomic<bool> go{false};
    // Each waiter registers a holder of its own; the 3s bound fails if either waiter runs to its
    // 5s limit waiting on the other's holder.
    auto waiter = [&] {
        CountingHolder h;
        while (!go) std::this_thread::sleep_for(1ms);
        wait_for_memory(5s);
    };
    const auto start = std::chrono::steady_clock::now();
    std::thread a(waiter), b(waiter);
    go = true;
    a.join();
    b.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

TEST(MemoryRelief, AStepIsDoneOnceMoreAndItsSecondFailureIsNamedOrThrownOn) {
    int calls = 0;
    EXPECT_EQ(second_try([&] {
                  if (++calls == 1) throw std::bad_alloc();
                  return 7;
              }),
              7);
    EXPECT_EQ(calls, 2);

    calls = 0;
    // A second bad_alloc is rethrown as it is, after exactly two calls.
    EXPECT_THROW(second_try([&]() -> int {
                     ++calls;
                     throw std::bad_alloc();
                 }),
                 std::bad_alloc);
    EXPECT_EQ(calls, 2);

    try {
        second_try_or("Out of memory while doing the test's step", []() -> int { throw std::bad_alloc(); });
        FAIL();
    } catch (const OutOfMemoryAt& e) {
        EXPECT_STREQ(e.what(), "Out of memory while doing the test's step");
    }
    // A step that names its own failure keeps its name.
    try {
        second_try_or("outer", []() -> int { throw OutOfMemoryAt("inner"); });
        FAIL();
    } catch (const OutOfMemoryAt& e) {
        EXPECT_STREQ(e.what(), "inner");
    }
}

}  // namespace
