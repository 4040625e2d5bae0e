#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "vorn_watchdog/watchdog.hpp"

using namespace std::chrono;
using namespace std::chrono_literals;

namespace {

struct Meltdowns {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::vector<std::pair<std::uint64_t, std::string>>> calls;
    std::vector<std::vector<std::pair<std::uint64_t, std::string>>> recovered;
    bool hold = false;  // on_meltdown stays inside until this is cleared, as one that ends the process would
};

struct RecordingHooks : vorn_watchdog::Hooks<std::uint64_t, std::string> {
    std::shared_ptr<Meltdowns> state;
    explicit RecordingHooks(std::shared_ptr<Meltdowns> s) : state(std::move(s)) {}
    void on_meltdown(std::vector<std::pair<std::uint64_t, std::string>> stuck) override {
        std::unique_lock lock(state->mutex);
        state->calls.push_back(std::move(stuck));
        state->cv.notify_all();
        state->cv.wait(lock, [this] { return !state->hold; });
    }
    void on_recovered(std::vector<std::pair<std::uint64_t, std::string>> tripped) {
        std::lock_guard lock(state->mutex);
        state->recovered.push_back(std::move(tripped));
        state->cv.notify_all();
    }
};

using TestWatchdog = vorn_watchdog::Watchdog<std::uint64_t, std::string, RecordingHooks>;

constexpr auto kThreshold = 100ms;
constexpr auto kInterval = 10ms;

std::shared_ptr<TestWatchdog> start(const std::shared_ptr<Meltdowns>& state) {
    return TestWatchdog::start(TestWatchdog(RecordingHooks(state), 0, kThreshold, kInterval));
}

template <class Pred>
bool wait_until(Pred pred, milliseconds limit) {
    const auto end = steady_clock::now() + limit;
    while (steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(2ms);
    }
    return pred();
}

}  // namespace

TEST(VornWatchdog, SilentEntryTripsThenMeltsDownAfterTheGracePeriod) {
    auto state = std::make_shared<Meltdowns>();
    auto dog = start(state);
    const auto registered = steady_clock::now();
    EXPECT_FALSE(dog->on_work_start(0, "/p"));
    EXPECT_FALSE(dog->on_work_start(0, "/q"));  // same id: replaces the entry
    EXPECT_EQ(dog->entry_count(), 1u);

    ASSERT_TRUE(wait_until([&] { return !dog->is_accepting(); }, 2s));
    EXPECT_GE(steady_clock::now() - registered, kThreshold);
    // A registration while tripped waits for the decision, then is refused: nothing recorded.
    auto held = std::async(std::launch::async, [&] { return dog->on_work_start(1, "/r"); });
    EXPECT_EQ(held.wait_for(kThreshold / 4), std::future_status::timeout);

    std::unique_lock lock(state->mutex);
    ASSERT_TRUE(state->cv.wait_for(lock, 2s, [&] { return !state->calls.empty(); }));
    EXPECT_GE(steady_clock::now() - registered, 2 * kThreshold);
    lock.unlock();
    ASSERT_EQ(held.wait_for(2s), std::future_status::ready);
    EXPECT_TRUE(held.get());
    EXPECT_EQ(dog->entry_count(), 1u);
    EXPECT_TRUE(dog->on_work_start(1, "/s"));  // refused for good
    lock.lock();
    EXPECT_TRUE(state->recovered.empty());
    ASSERT_EQ(state->calls.size(), 1u);
    ASSERT_EQ(state->calls[0].size(), 1u);
    EXPECT_EQ(state->calls[0][0].first, 0u);
    EXPECT_EQ(state->calls[0][0].second, "/q");
}

// A meltdown's hooks end the process. Until on_meltdown returns nothing is refused: a registration, and the
// question whether the watchdog melted down, wait for it. So work that ends just after the decision (a hung
// call that finally returns) can't go on to wind its run up as complete while the meltdown is on its way.
TEST(VornWatchdog, NothingIsRefusedBeforeTheMeltdownHasRun) {
    auto state = std::make_shared<Meltdowns>();
    state->hold = true;
    auto dog = start(state);
    EXPECT_FALSE(dog->melted_down());
    EXPECT_FALSE(dog->on_work_start(0, "/hung"));
    {
        std::unique_lock lock(state->mutex);
        ASSERT_TRUE(state->cv.wait_for(lock, 2s, [&] { return !state->calls.empty(); }));  // inside on_meltdown
    }
    // The hung call returns: the work it named is still in flight until the meltdown is over.
    auto ended = std::async(std::launch::async, [&] { dog->on_work_end(0); });
    auto next = std::async(std::launch::async, [&] { return dog->on_work_start(0, "/next"); });
    auto asked = std::async(std::launch::async, [&] { return dog->melted_down(); });
    EXPECT_EQ(next.wait_for(kThreshold), std::future_status::timeout);
    EXPECT_EQ(asked.wait_for(0ms), std::future_status::timeout);
    EXPECT_EQ(ended.wait_for(0ms), std::future_status::timeout);
    EXPECT_EQ(dog->entry_count(), 1u);

    {
        std::lock_guard lock(state->mutex);
        state->hold = false;
    }
    state->cv.notify_all();
    ASSERT_EQ(next.wait_for(2s), std::future_status::ready);
    ASSERT_EQ(asked.wait_for(2s), std::future_status::ready);
    ASSERT_EQ(ended.wait_for(2s), std::future_status::ready);
    EXPECT_TRUE(next.get());
    EXPECT_TRUE(asked.get());
    EXPECT_EQ(dog->entry_count(), 0u);
}

// What is left at the end of the grace period is named only once it has been registered for the threshold and
// the grace period together, each entry from its own registration. Work that tripped nothing and is younger is
// waited for: it is named when it reaches that age, and not at all when it goes first; with nothing named, the
// watchdog watches again.
TEST(VornWatchdog, OnlyEntriesRegisteredForTheWholeThresholdAndGracePeriodAreNamed) {
    constexpr auto kLater = kThreshold * 6 / 10;  // B's registration, after A's
    struct Case {
        const char* name;
        std::optional<milliseconds> a_ends, b_ends;  // after A's registration
        std::vector<std::pair<std::uint64_t, std::string>> named;  // empty: recovered
    };
    const Case cases[] = {
        {"both stay", std::nullopt, std::nullopt, {{0, "/a"}, {1, "/b"}}},
        {"the younger goes before its time", std::nullopt, kThreshold * 23 / 10, {{0, "/a"}}},
        {"the older goes in the grace period, the younger stays", kThreshold * 15 / 10, std::nullopt, {{1, "/b"}}},
        {"both go, the younger after the grace period", kThreshold * 15 / 10, kThreshold * 23 / 10, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto state = std::make_shared<Meltdowns>();
        auto dog = start(state);
        const auto registered = steady_clock::now();
        EXPECT_FALSE(dog->on_work_start(0, "/a"));
        std::this_thread::sleep_until(registered + kLater);
        EXPECT_FALSE(dog->on_work_start(1, "/b"));
        auto end_at = [&](std::uint64_t id, std::optional<milliseconds> at) {
            return std::async(std::launch::async, [&, id, at] {
                if (!at) return;
                std::this_thread::sleep_until(registered + *at);
                dog->on_work_end(id);
            });
        };
        auto a = end_at(0, c.a_ends), b = end_at(1, c.b_ends);
        std::unique_lock lock(state->mutex);
        ASSERT_TRUE(state->cv.wait_for(lock, 3s, [&] { return !state->calls.empty() || !state->recovered.empty(); }));
        // The watchdog keeps its time in whole milliseconds: it may decide up to one millisecond before the age
        // measured here.
        const auto decided = steady_clock::now() - registered + 1ms;
        if (c.named.empty()) {
            EXPECT_TRUE(state->calls.empty());
            EXPECT_GE(decided, *c.b_ends);
        } else {
            ASSERT_EQ(state->calls.size(), 1u);
            auto named = state->calls[0];
            std::sort(named.begin(), named.end());
            EXPECT_EQ(named, c.named);
            // No sooner than the youngest named entry's own threshold and grace period.
            const bool b_named = named.back().first == 1;
            EXPECT_GE(decided, (b_named ? kLater : 0ms) + 2 * kThreshold);
            if (!b_named && c.b_ends) {
                EXPECT_GE(decided, *c.b_ends);
            }
        }
    }
}

// Work that is only slow: once its entry goes within the grace period the watchdog watches again at
// once, the registration held up meanwhile goes through, and a later hang still melts down.
TEST(VornWatchdog, EntryGoneDuringGraceGoesBackToWatchingAtOnce) {
    auto state = std::make_shared<Meltdowns>();
    auto dog = TestWatchdog::start(TestWatchdog(RecordingHooks(state), 0, 10 * kThreshold, kInterval));
    EXPECT_FALSE(dog->on_work_start(0, "/slow"));
    ASSERT_TRUE(wait_until([&] { return !dog->is_accepting(); }, 20 * kThreshold));
    auto held = std::async(std::launch::async, [&] { return dog->on_work_start(1, "/next"); });
    EXPECT_EQ(held.wait_for(kThreshold / 2), std::future_status::timeout);
    EXPECT_EQ(dog->entry_count(), 1u);  // nothing recorded while tripped

    const auto finished = steady_clock::now();
    dog->on_work_end(0);
    ASSERT_EQ(held.wait_for(5 * kThreshold), std::future_status::ready);
    EXPECT_FALSE(held.get());
    EXPECT_LT(steady_clock::now() - finished, 5 * kThreshold);  // not the whole grace period
    EXPECT_TRUE(dog->is_accepting());
    {
        std::lock_guard lock(state->mutex);
        EXPECT_TRUE(state->calls.empty());
        EXPECT_EQ(state->recovered,
                  (std::vector<std::vector<std::pair<std::uint64_t, std::string>>>{{{0, "/slow"}}}));
    }
    std::unique_lock lock(state->mutex);  // "/next" is never removed: it trips again and melts down
    ASSERT_TRUE(state->cv.wait_for(lock, 60 * kThreshold, [&] { return !state->calls.empty(); }));
    EXPECT_EQ(state->calls[0], (std::vector<std::pair<std::uint64_t, std::string>>{{1, "/next"}}));
}

TEST(VornWatchdog, WorkThatKeepsMovingNeverTrips) {
    auto state = std::make_shared<Meltdowns>();
    auto dog = start(state);
    const auto end = steady_clock::now() + 3 * kThreshold;
    std::uint64_t n = 0;
    while (steady_clock::now() < end) {
        ASSERT_FALSE(dog->on_work_start(0, "/f" + std::to_string(n++)));
        std::this_thread::sleep_for(kThreshold / 4);
        if (n % 2 == 0) dog->on_work_end(0);
    }
    EXPECT_TRUE(dog->is_accepting());
    std::lock_guard lock(state->mutex);
    EXPECT_TRUE(state->calls.empty());
}

// Entries are reused (the same id registered again, or a removed entry kept for the next id): each
// registration still counts its age from itself and names its own id and event.
TEST(VornWatchdog, ReusedEntriesCountFromTheirOwnRegistration) {
    auto state = std::make_shared<Meltdowns>();
    auto dog = start(state);
    EXPECT_FALSE(dog->on_work_start(0, "/first"));
    std::this_thread::sleep_for(kThreshold * 6 / 10);
    EXPECT_FALSE(dog->on_work_start(0, "/second"));  // the same id again: its age starts over
    std::this_thread::sleep_for(kThreshold * 6 / 10);
    EXPECT_TRUE(dog->is_accepting());

    dog->on_work_end(0);
    EXPECT_EQ(dog->entry_count(), 0u);
    const auto registered = steady_clock::now();
    EXPECT_FALSE(dog->on_work_start(7, "/third"));  // takes the removed entry over
    EXPECT_EQ(dog->entry_count(), 1u);

    std::unique_lock lock(state->mutex);
    ASSERT_TRUE(state->cv.wait_for(lock, 2s, [&] { return !state->calls.empty(); }));
    EXPECT_GE(steady_clock::now() - registered, 2 * kThreshold);
    ASSERT_EQ(state->calls.size(), 1u);
    EXPECT_EQ(state->calls[0], (std::vector<std::pair<std::uint64_t, std::string>>{{7, "/third"}}));
}
