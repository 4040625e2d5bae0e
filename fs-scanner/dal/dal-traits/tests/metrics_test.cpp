/*
 * Tests the error dump format and the traversal metrics: report lines from a recorded duration,
 * the chronometer before and after a second stop, a refusing writer cutting the report short, and
 * increments from several threads.
 */
#include "dal_traits/dal_traits.hpp"

#include <gtest/gtest.h>

#include <thread>

using dal_traits::FilesystemTraversalMetrics;
using namespace std::chrono_literals;

TEST(DalError, DumpListsCauseBeforeMessage) {
    EXPECT_EQ(dal_traits::Error(dal_traits::DalInstantiationError{std::nullopt, "x"}).to_string(),
              "DalInstantiationError { cause: None, message: \"x\" }");
    EXPECT_EQ(dal_traits::Error(dal_traits::DalInstantiationError{model_types::AnyError("bad regex"), "y"}).to_string(),
              "DalInstantiationError { cause: Some(\"bad regex\"), message: \"y\" }");
    EXPECT_EQ(dal_traits::Error(dal_traits::TraversalError{model_types::AnyError("boom"), "a\"b"}).to_string(),
              "TraversalError { cause: \"boom\", message: \"a\\\"b\" }");
}

TEST(TraversalMetrics, ReportLinesUseTheRecordedDuration) {
    // Starting 8 s in the past and stopping at once records a little over 8 s, so 100 entries give
    // 100 / 8 = 12.50/s after rounding.
    FilesystemTraversalMetrics m(FilesystemTraversalMetrics::Clock::now() - 8s);
    for (int i = 0; i < 100; ++i) m.inc_traversed_entries_count();
    m.inc_excluded_entries_count();
    m.inc_errors_count();
    m.inc_errors_count();
    m.stop_chronometer();
    std::string out;
    m.inner_fmt(out);
    EXPECT_EQ(out,
              "  traversed_entries_count: 100 -- 12.50/s\n"
              "  excluded_entries_count: 1\n"
              "  traversal_errors_count: 2\n");
    EXPECT_EQ(m.get_traversed_entries_count(), 100u);
}

TEST(TraversalMetrics, ElapsedTimeBeforeStopAndAfterRestop) {
    FilesystemTraversalMetrics fresh;
    std::string out;
    fresh.inner_fmt(out);
    // A fresh object reports 0 entries at 0.00/s; the 40th character is the next line's leading
    // blank.
    EXPECT_EQ(out.substr(0, 40), "  traversed_entries_count: 0 -- 0.00/s\n ");

    FilesystemTraversalMetrics m(FilesystemTraversalMetrics::Clock::now() - 10s);
    m.stop_chronometer();
    const auto first = m.elapsed();
    std::this_thread::sleep_for(20ms);
    // The recorded duration stays fixed through the 20 ms sleep, since elapsed returns it, not the
    // live time.
    EXPECT_EQ(m.elapsed(), first) << "the recorded duration is used";
    m.stop_chronometer();
    // The second stop measures from the same start, now 20 ms later, and replaces the first
    // record.
    EXPECT_GT(m.elapsed(), first) << "a later stop replaces it";
}

TEST(TraversalMetrics, WriterFailureStopsTheReport) {
    FilesystemTraversalMetrics m;
    int lines = 0;
    // The writer accepts the first line and refuses the second, so the third is never asked for
    // and inner_fmt answers false.
    EXPECT_FALSE(m.inner_fmt([&lines](std::string_view) { return ++lines < 2; }));
    EXPECT_EQ(lines, 2);
}

TEST(TraversalMetrics, CountersAreSafeAcrossThreads) {
    FilesystemTraversalMetrics m;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&m] {
            for (int i = 0; i < 10000; ++i) m.inc_traversed_entries_count();
        });
    for (auto& t : threads) t.join();
    // Four threads of 10000 atomic increments each must all land: 40000.
    EXPECT_EQ(m.get_traversed_entries_count(), 40000u);
}
