#include "scan_pipeline/local_fs_pipeline.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "fakes.hpp"
#include "test_support/temp_dir.hpp"

using namespace std::chrono_literals;
using namespace scan_pipeline_test;
using test_support::TempDir;
using scan_pipeline::local_fs_pipeline::perform_local_fs_scan;
using scan_pipeline::local_fs_pipeline::PipelineOptions;

namespace {

struct Writes {
    std::mutex mutex;
    std::vector<std::string> lines;
    std::vector<std::string> snapshot() {
        std::lock_guard lock(mutex);
        return lines;
    }
};

// Takes every item, counts its first `undelivered` objects as undelivered; answers the given result.
struct FakeSink final : sink_traits::MetadataSink {
    std::shared_ptr<std::vector<std::string>> seen = std::make_shared<std::vector<std::string>>();
    std::shared_ptr<Writes> progress;
    std::optional<sink_traits::types::Error> fail;
    int undelivered = 0;
    std::shared_ptr<std::vector<std::string>> progress_at_return = std::make_shared<std::vector<std::string>>();

    std::expected<void, sink_traits::types::Error> consume_scanned_metadata(
        fs_scan_models::HostInfo host, sink_traits::ItemStream items,
        const sink_traits::CountUndelivered& count_undelivered) const override {
        seen->push_back("host:" + host.hostname);
        int lost = 0;
        while (auto item = items->next()) {
            seen->push_back(item->has_value() ? "ok" : "err");
            if (item->has_value() && lost++ < undelivered) count_undelivered();
        }
        if (fail) return std::unexpected(*fail);
        return {};
    }
};

PipelineOptions options_with(const std::shared_ptr<Writes>& writes) {
    PipelineOptions o;
    o.watchdog_timings = {std::chrono::hours(1), std::chrono::hours(1)};
    o.progress = {5ms, [writes](std::string_view s) {
                      std::lock_guard lock(writes->mutex);
                      writes->lines.emplace_back(s);
                      return true;
                  }};
    return o;
}

scan_pipeline::ReaderFactory fake_readers() {
    auto calls = std::make_shared<ReaderCalls>();
    return [calls](const std::filesystem::path&) -> std::unique_ptr<scanner_core_traits::ContentReader> {
        auto r = std::make_unique<FakeReader>();
        r->calls = calls;
        return r;
    };
}

scan_pipeline::Extractors one_finding_each() {
    auto e = std::make_shared<FakeExtractor>();
    e->name = "x";
    e->log = std::make_shared<std::vector<std::string>>();
    e->match = [](const std::string&) { return true; };
    e->found = [](const std::string&) -> scanner_core_traits::ExtractResult {
        return scanner_core_traits::OptionalFinding{a_file_finding()};
    };
    return {e};
}

}  // namespace

TEST(PerformLocalFsScan, DeliversToTheSinkAndClosesTheProgressLine) {
    TempDir dir;
    dal_traits::FilesystemTraversalMetrics traversal;
    auto writes = std::make_shared<Writes>();
    auto sink = std::make_unique<FakeSink>();
    sink->undelivered = 1;
    auto seen = sink->seen;
    auto paths = model_types::stream_from_vector<dal_traits::PathItem>(
        {std::filesystem::path("/a"),
         std::unexpected(dal_traits::Error{dal_traits::TraversalError{model_types::AnyError("x"), "m"}}),
         std::filesystem::path("/b")});
    auto result = perform_local_fs_scan((dir / "c.yaml").string(), traversal, std::move(paths), fake_readers(),
                                        one_finding_each(), std::move(sink),
                                        fs_scan_models::HostInfo{"id", "host", {}, "os"}, options_with(writes));
    ASSERT_TRUE(result.has_value()) << result.error().to_string();
    EXPECT_EQ(*seen, (std::vector<std::string>{"host:host", "ok", "err", "ok"}));
    EXPECT_EQ((*result)->get_extracted_metadata_count(), 2u);
    // What the sink could not deliver is counted in the scan's metrics.
    EXPECT_EQ((*result)->get_sink_errors_count(), 1u);
    EXPECT_TRUE((*result)->report().ends_with("\n  sink_errors_count: 1\n")) << (*result)->report();
    EXPECT_EQ((*result)->traversal_metrics(), &traversal);
    const auto lines = writes->snapshot();  // the task has ended: nothing is written after the return
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), scan_pipeline::metrics::progress_closing_line());
    EXPECT_EQ(std::count(lines.begin(), lines.end(), scan_pipeline::metrics::progress_closing_line()), 1);
}

TEST(PerformLocalFsScan, SinkFailureStillStopsTheProgressTask) {
    TempDir dir;
    dal_traits::FilesystemTraversalMetrics traversal;
    auto writes = std::make_shared<Writes>();
    auto sink = std::make_unique<FakeSink>();
    sink->fail = sink_traits::types::Error{sink_traits::types::AccumulatorClientError{"no", model_types::AnyError("down")}};
    auto result = perform_local_fs_scan((dir / "c.yaml").string(), traversal,
                                        model_types::empty_stream<dal_traits::PathItem>(), fake_readers(), {},
                                        std::move(sink), {}, options_with(writes));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().to_string(),
              "SinkError { message: \"`perform_local_fs_scan()`: Sink error while scanning filesystem\", cause: "
              "AccumulatorClientError { message: \"no\", cause: \"down\" } }");
    const auto lines = writes->snapshot();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), scan_pipeline::metrics::progress_closing_line());
}

TEST(PerformLocalFsScan, UnreadableDeadLetterListFailsBeforeAnythingStarts) {
    TempDir dir;
    dal_traits::FilesystemTraversalMetrics traversal;
    auto writes = std::make_shared<Writes>();
    auto sink = std::make_unique<FakeSink>();
    auto seen = sink->seen;
    auto result = perform_local_fs_scan(dir.path(), traversal, model_types::empty_stream<dal_traits::PathItem>(),
                                        fake_readers(), {}, std::move(sink), {}, options_with(writes));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().to_string().rfind("DeadLetterError { message: \"Can't load the dead-letter list:\", cause: Os { code: 21", 0), 0u);
    EXPECT_TRUE(seen->empty());
    EXPECT_TRUE(writes->snapshot().empty());
}

// A file whose first result comes after the threshold but before the grace period ends: the
// watchdog trips quietly, the scan ends after that file and is reported as completed.
TEST(PerformLocalFsScan, QuietWatchdogTripEndsTheScanEarly) {
    TempDir dir;
    dal_traits::FilesystemTraversalMetrics traversal;
    auto writes = std::make_shared<Writes>();
    auto sink = std::make_unique<FakeSink>();
    auto seen = sink->seen;
    auto slow = std::make_shared<FakeExtractor>();
    slow->name = "slow";
    slow->log = std::make_shared<std::vector<std::string>>();
    slow->match = [](const std::string&) { return true; };
    slow->found = [](const std::string& p) -> scanner_core_traits::ExtractResult {
        if (p == "/slow") std::this_thread::sleep_for(150ms);
        return scanner_core_traits::OptionalFinding{a_file_finding()};
    };
    auto log = slow->log;
    PipelineOptions options = options_with(writes);
    options.watchdog_timings = {100ms, 5ms};
    std::atomic<int> exit_status{-1};
    options.watchdog_exit = [&](int s) { exit_status = s; };
    auto paths = model_types::stream_from_vector<dal_traits::PathItem>(
        {std::filesystem::path("/slow"), std::filesystem::path("/next"), std::filesystem::path("/last")});
    auto result = perform_local_fs_scan((dir / "c.yaml").string(), traversal, std::move(paths), fake_readers(), {slow},
                                        std::move(sink), {}, options);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*seen, (std::vector<std::string>{"host:", "ok"}));
    EXPECT_EQ(std::count(log->begin(), log->end(), "slow.matches:/next"), 0);
    std::this_thread::sleep_for(150ms);  // past the grace period: no meltdown
    EXPECT_EQ(exit_status, -1);
}
