/*
 * Checks the rounding of period_for_rate and the timing of ThrottledStream: a first deadline
 * counted from creation, one item per period, no catch-up burst after a late request, an end that
 * passes at once, and an inner stream fetched only on request.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "vorn_stream_ext/rate_manager_ext.hpp"

using namespace std::chrono;
using model_types::stream_from_fn;
using model_types::stream_from_vector;
using vorn_stream_ext::period_for_rate;
using vorn_stream_ext::throttle_stream;

TEST(ThrottlePeriod, RoundsToNearestNanosecondTiesToEven) {
    struct Case {
        double rate;
        std::int64_t ns;
    };
    // 1.5 per second gives 666666666.67 ns, rounded up to 666666667; 2e9 gives 0.5 and 4e8 gives
    // 2.5, the ties going to the even 0 and 2.
    for (const Case& c : {Case{1, 1'000'000'000}, Case{3, 333'333'333}, Case{100, 10'000'000},
                          Case{1.5, 666'666'667}, Case{2e9, 0}, Case{3e9, 0}, Case{4e8, 2},
                          Case{1e9 / 6.0, 6}}) {
        EXPECT_EQ(period_for_rate(c.rate).count(), c.ns) << c.rate;
    }
}

TEST(Throttle, FirstItemWaitsOnePeriodFromCreationThenOnePerPeriod) {
    const auto made = steady_clock::now();
    auto s = throttle_stream(stream_from_vector<int>({1, 2, 3}), 20.0);  // 50 ms
    std::vector<steady_clock::time_point> at;
    while (auto item = s->next()) at.push_back(steady_clock::now());
    ASSERT_EQ(at.size(), 3u);
    EXPECT_GE(at[0] - made, 50ms);
    EXPECT_GE(at[1] - at[0], 50ms);
    EXPECT_GE(at[2] - at[1], 50ms);
}

TEST(Throttle, LateConsumerGetsOneItemAtOnceNoBurst) {
    // After 200 ms the first deadline has long passed, so item 1 comes at once and the next
    // deadline counts from that moment; item 2 still waits about 50 ms, and 45 ms leaves a margin
    // below the period.
    auto s = throttle_stream(stream_from_vector<int>({1, 2}), 20.0);  // 50 ms
    std::this_thread::sleep_for(200ms);
    auto t0 = steady_clock::now();
    EXPECT_EQ(s->next(), 1);
    EXPECT_LT(steady_clock::now() - t0, 40ms);
    auto t1 = steady_clock::now();
    EXPECT_EQ(s->next(), 2);
    EXPECT_GE(steady_clock::now() - t1, 45ms);  // a full period after the last tick, not caught up
}

TEST(Throttle, EndPassesWithoutWaiting) {
    auto s = throttle_stream(stream_from_vector<int>({}), 1.0);
    auto t0 = steady_clock::now();
    EXPECT_EQ(s->next(), std::nullopt);
    // The second request is answered from inner_ended_ without asking the inner stream again.
    EXPECT_EQ(s->next(), std::nullopt);
    EXPECT_LT(steady_clock::now() - t0, 100ms);
}

TEST(Throttle, InnerAskedBeforeTheTickSoItRunsAtMostOneAhead) {
    int fetched = 0;
    auto inner = stream_from_fn<int>([&]() -> std::optional<int> {
        if (fetched == 3) return std::nullopt;
        return ++fetched;
    });
    // 1e9 / 1e12 is 0.001 ns, which rounds to 0.
    auto s = throttle_stream(std::move(inner), 1e12);  // zero period
    EXPECT_EQ(fetched, 0);  // nothing is fetched before the first request
    EXPECT_EQ(s->next(), 1);
    EXPECT_EQ(fetched, 1);
    EXPECT_EQ(s->next(), 2);
    EXPECT_EQ(fetched, 2);
}
