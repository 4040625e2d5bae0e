/*
 * Exercises the scan metrics text helpers, the multi-line report and the ProgressTask background
 * writer. Report tests bump counters on a FilesystemTraversalMetrics and a ScanMetrics linked to
 * it, then match the report with regexes, because running time and rates vary from run to run.
 * ProgressTask tests pass a write callback that records or counts each string. They check that
 * stopping ends the rewrites with one closing line, that it doesn't wait out a long interval, and
 * that a failed write ends the task with no closing line.
 */
#include "scan_pipeline/metrics.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <regex>
#include <thread>
#include <vector>

using namespace std::chrono;
using namespace std::chrono_literals;
using namespace scan_pipeline::metrics;

TEST(ScanMetricsText, DurationsAndRates) {
    struct D {
        nanoseconds d;
        const char* text;
    };
    // The cases straddle each unit boundary: 999ns stays in nanoseconds, 1500ns becomes 1.5
    // microseconds, and 3s + 1ns keeps all nine fractional digits. So trailing zeros are trimmed
    // but no precision is dropped.
    for (const D& c : {D{90s + 500ms, "90.5s"}, D{2s, "2s"}, D{3s + 1ns, "3.000000001s"}, D{1500ms, "1.5s"},
                       D{850ms, "850ms"}, D{1250us, "1.25ms"}, D{250ms, "250ms"}, D{1500ns, "1.5\xC2\xB5s"},
                       D{1us, "1\xC2\xB5s"}, D{999ns, "999ns"}, D{0ns, "0ns"}})
        EXPECT_EQ(duration_text(c.d), c.text);
    // Rates always show two decimals, so 1/3 gives 0.33; infinity and NaN come out as the words
    // inf and NaN.
    EXPECT_EQ(rate_text(2.5), "2.50");
    EXPECT_EQ(rate_text(0.0), "0.00");
    EXPECT_EQ(rate_text(12.5), "12.50");
    EXPECT_EQ(rate_text(1.0 / 3.0), "0.33");
    EXPECT_EQ(rate_text(1.0 / 0.0), "inf");
    EXPECT_EQ(rate_text(0.0 / 0.0), "NaN");
}

TEST(ScanMetricsText, ProgressBytes) {
    // The line starts with a carriage return so each rewrite overwrites the previous one; the
    // trailing spaces and backspaces are part of the exact expected bytes.
    EXPECT_EQ(progress_line(3, 2.5, 1), "\rProgress: 3 files @ 2.50/s -- 1 entries found...      \b\b\b\b\b");
    EXPECT_EQ(progress_line(0, 0.0, 0), "\rProgress: 0 files @ 0.00/s -- 0 entries found...      \b\b\b\b\b");
    // The closing line blanks 81 columns, returns to the line start and only then ends the line.
    EXPECT_EQ(progress_closing_line(), "\r" + std::string(81, ' ') + "\r\n");
}

TEST(ScanMetricsReport, LinesWithAndWithoutTheTraversalLink) {
    dal_traits::FilesystemTraversalMetrics traversal;
    for (int i = 0; i < 7; ++i) traversal.inc_traversed_entries_count();
    traversal.inc_excluded_entries_count();
    traversal.inc_errors_count();
    traversal.inc_errors_count();
    ScanMetrics m(&traversal);
    for (int i = 0; i < 4; ++i) m.inc_inspected_entries_count();
    for (int i = 0; i < 3; ++i) m.inc_extracted_metadata_count();
    m.inc_extraction_errors_count();
    m.inc_sink_errors_count();
    m.inc_sink_errors_count();
    // Lets some running time pass before the report is built; rates are checked only by shape, not
    // value.
    std::this_thread::sleep_for(2ms);

    // Matches rate_text output: digits, a dot, exactly two decimals, then /s.
    const std::string rate = "[0-9]+\\.[0-9]{2}/s";
    // With a linked traversal, three extra lines appear: traversed entries with a rate, excluded
    // entries and traversal errors. The regex fixes the line order.
    const std::regex linked("ScanMetrics: \n"
                            "  running time: [0-9.]+(s|ms|\xC2\xB5s|ns)\n"
                            "  inspected_entries_count: 4 -- " + rate + "\n"
                            "  extracted_metadata_count: 3 -- " + rate + "\n"
                            "  traversed_entries_count: 7 -- " + rate + "\n"
                            "  excluded_entries_count: 1\n"
                            "  traversal_errors_count: 2\n"
                            "  inspection_errors_count: 0\n"
                            "  extraction_errors_count: 1\n"
                            "  sink_errors_count: 2\n");
    EXPECT_TRUE(std::regex_match(m.report(), linked)) << m.report();

    // A copy keeps the start and counters but has no traversal lines, and keeps running.
    const ScanMetrics copy(m);
    // The copy shares the start time but carries no traversal pointer.
    EXPECT_EQ(copy.start(), m.start());
    EXPECT_EQ(copy.traversal_metrics(), nullptr);
    const std::regex unlinked("ScanMetrics: \n"
                              "  running time: [0-9.]+(s|ms|\xC2\xB5s|ns)\n"
                              "  inspected_entries_count: 4 -- " + rate + "\n"
                              "  extracted_metadata_count: 3 -- " + rate + "\n"
                              "  inspection_errors_count: 0\n"
                              "  extraction_errors_count: 1\n"
                              "  sink_errors_count: 2\n");
    EXPECT_TRUE(std::regex_match(copy.report(), unlinked)) << copy.report();
    const auto t1 = copy.running_time();
    std::this_thread::sleep_for(2ms);
    // The copy's running time still grows, so it is measured from the kept start rather than
    // frozen at copy time.
    EXPECT_GT(copy.running_time(), t1);

    // Nothing found: a zero rate.
    ScanMetrics empty;
    // With no entries, the rate prints as 0.00/s rather than a division result.
    EXPECT_NE(empty.report().find("  extracted_metadata_count: 0 -- 0.00/s\n"), std::string::npos);
}

TEST(ScanMetricsReport, AFailedWriteEndsTheReport) {
    dal_traits::FilesystemTraversalMetrics traversal;
    ScanMetrics m(&traversal);
    // The callback fails on call number fail_at, counting from 0. Exactly fail_at + 1 calls show
    // that write_report stops at the first failed write and returns false.
    for (int fail_at : {0, 3, 5, 8}) {
        int calls = 0;
        const bool ok = m.write_report([&](std::string_view) { return calls++ != fail_at; });
        EXPECT_FALSE(ok) << fail_at;
        EXPECT_EQ(calls, fail_at + 1) << fail_at;
    }
}

namespace {

// The mutex guards writes because the callback runs on the task's thread while the test reads the
// count.
struct Collected {
    std::mutex mutex;
    std::vector<std::string> writes;
};

}  // namespace

TEST(ProgressTask, RewritesTheLineUntilStoppedThenClosesItOnce) {
    dal_traits::FilesystemTraversalMetrics traversal;
    auto metrics = std::make_shared<ScanMetrics>(&traversal);
    Collected out;
    // A 20ms interval; every write is recorded and reported as successful.
    ProgressTask::Options options{20ms, [&](std::string_view s) {
                                      std::lock_guard lock(out.mutex);
                                      out.writes.emplace_back(s);
                                      return true;
                                  }};
    const auto writes = [&] {
        std::lock_guard lock(out.mutex);
        return out.writes.size();
    };
    {
        ProgressTask task(steady_clock::now(), traversal, metrics, options);
        traversal.inc_traversed_entries_count();
        metrics->inc_extracted_metadata_count();
        // A few rewrites, however slowly a loaded machine schedules the task.
        const auto deadline = steady_clock::now() + 10s;
        while (writes() < 3 && steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
        // Stopping ends the rewrites and emits the closing line.
        task.stop();
        task.stop();  // a second stop changes nothing
    }
    std::lock_guard lock(out.mutex);
    // At least three progress lines plus the closing line.
    ASSERT_GE(out.writes.size(), 4u);
    EXPECT_EQ(out.writes.back(), progress_closing_line());
    // Counts may read 0 or 1, since the increments can land before or after any given rewrite.
    for (std::size_t i = 0; i + 1 < out.writes.size(); ++i)
        EXPECT_TRUE(std::regex_match(out.writes[i], std::regex("\rProgress: [01] files @ [0-9.]+/s -- [01] entries found\\.\\.\\.      \b\b\b\b\b")))
            << out.writes[i];
    // The last rewrite before closing already shows the increment made before the wait.
    EXPECT_NE(out.writes[out.writes.size() - 2].find(": 1 files @ "), std::string::npos);
}

TEST(ProgressTask, StoppingDoesNotWaitOutTheInterval) {
    dal_traits::FilesystemTraversalMetrics traversal;
    auto metrics = std::make_shared<ScanMetrics>(&traversal);
    std::atomic<int> writes{0};
    const auto started = steady_clock::now();
    {
        // With a 60s interval, the first line is written at once on start, and the loop waits only
        // for that.
        ProgressTask task(steady_clock::now(), traversal, metrics, {60s, [&](std::string_view) {
                                                                       ++writes;
                                                                       return true;
                                                                   }});
        while (writes.load() == 0 && steady_clock::now() - started < 10s) std::this_thread::sleep_for(5ms);
        task.stop();
    }
    // Finishing well under the 60s interval shows stop interrupts the wait.
    EXPECT_LT(steady_clock::now() - started, 30s);
    EXPECT_EQ(writes.load(), 2);  // the first line, then the closing line at once
}

TEST(ProgressTask, AFailedWriteEndsTheTaskWithoutTheClosingLine) {
    dal_traits::FilesystemTraversalMetrics traversal;
    auto metrics = std::make_shared<ScanMetrics>(&traversal);
    int writes = 0;
    // Every write fails.
    ProgressTask task(steady_clock::now(), traversal, metrics, {10ms, [&](std::string_view) {
                                                                    ++writes;
                                                                    return false;
                                                                }});
    // 40ms spans four intervals, which gives the task chances to write again if a failure didn't
    // end it.
    std::this_thread::sleep_for(40ms);
    task.stop();
    // Only the first line was attempted: the failure ended the task, and stop wrote no closing
    // line.
    EXPECT_EQ(writes, 1);
}
