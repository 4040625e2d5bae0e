/*
 * Checks that the finalisation wrapper runs the completion callback once when the inner stream
 * ends, the cancellation callback once when it is dropped before the end, and never both.
 */
#include <gtest/gtest.h>

#include "vorn_stream_ext/finalization_callbacks_ext.hpp"

using model_types::stream_from_vector;
using vorn_stream_ext::with_finalization_callbacks;

namespace {

struct Calls {
    int complete = 0;
    int cancel = 0;
};

// The callbacks hold calls by reference, so each test declares calls before the stream, and calls
// outlives it.
model_types::BoxStream<int> wrapped(std::vector<int> items, Calls& calls) {
    return with_finalization_callbacks<int>(
        stream_from_vector(std::move(items)), [&calls] { ++calls.complete; }, [&calls] { ++calls.cancel; });
}

}  // namespace

TEST(FinalizationCallbacks, EndRunsCompletionOnceAndDropRunsNothing) {
    Calls calls;
    {
        auto s = wrapped({1, 2}, calls);
        EXPECT_EQ(s->next(), 1);
        EXPECT_EQ(s->next(), 2);
        EXPECT_EQ(calls.complete, 0);
        EXPECT_EQ(s->next(), std::nullopt);
        EXPECT_EQ(s->next(), std::nullopt);  // asking again after the end runs nothing more
        EXPECT_EQ(calls.complete, 1);
    }
    EXPECT_EQ(calls.complete, 1);
    EXPECT_EQ(calls.cancel, 0);
}

TEST(FinalizationCallbacks, DropBeforeEndRunsCancellationOnly) {
    // 0 drops the stream before any request, 1 after one item; both are before the end, which only
    // a request answering nullopt reaches.
    for (int taken : {0, 1}) {
        Calls calls;
        {
            auto s = wrapped({1, 2}, calls);
            for (int i = 0; i < taken; ++i) s->next();
        }
        EXPECT_EQ(calls.cancel, 1) << taken;
        EXPECT_EQ(calls.complete, 0) << taken;
    }
}

TEST(FinalizationCallbacks, EmptyInnerCompletesAtFirstRequest) {
    Calls calls;
    auto s = wrapped({}, calls);
    EXPECT_EQ(s->next(), std::nullopt);
    EXPECT_EQ(calls.complete, 1);
    // The completion already set finalised_, so the destructor takes the cancellation callback but
    // does not run it.
    s.reset();
    EXPECT_EQ(calls.cancel, 0);
}
