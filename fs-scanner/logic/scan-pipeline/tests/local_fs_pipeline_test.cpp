#include "scan_pipeline/local_fs_pipeline.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

#include "dal_traits/walk_watch.hpp"
#include "fakes.hpp"
#include "model_types/console.hpp"
#include "model_types/stream.hpp"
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

// Takes every item, counts its first `undelivered` objects as undelivered; answers the given result. With
// `echo`, each object's path is written to standard error too ("item <path>"), as a sink writes its own lines.
struct FakeSink final : sink_traits::MetadataSink {
    std::shared_ptr<std::vector<std::string>> seen = std::make_shared<std::vector<std::string>>();
    std::shared_ptr<Writes> progress;
    std::optional<sink_traits::types::Error> fail;
    int undelivered = 0;
    bool echo = false;
    std::shared_ptr<std::vector<std::string>> progress_at_return = std::make_shared<std::vector<std::string>>();

    std::expected<void, sink_traits::types::Error> consume_scanned_metadata(
        fs_scan_models::HostInfo host, sink_traits::ItemStream items,
        const sink_traits::CountUndelivered& count_undelivered) const override {
        seen->push_back("host:" + host.hostname);
        int lost = 0;
        while (auto item = items->next()) {
            seen->push_back(item->has_value() ? "ok" : "err");
            if (echo && item->has_value())
                model_types::console::write_line("item " + (*item)->file_info().file_path + "\n");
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

// Standard error, written by `body`, as a text.
template <class F>
std::string stderr_of(F body) {
    testing::internal::CaptureStderr();
    body();
    return testing::internal::GetCapturedStderr();
}

// Every "## watchdog" line starts a line of its own, whatever the progress line left.
void expect_own_lines(const std::string& err) {
    for (std::size_t at = err.find("## "); at != std::string::npos; at = err.find("## ", at + 1))
        EXPECT_TRUE(at == 0 || err[at - 1] == '\n') << testing::PrintToString(err);
}

// A file whose first result comes after the threshold but before the grace period ends: the watchdog says so on
// a line of its own, goes back to watching, and the scan goes on to the end of the paths (the line comes before
// anything of the next file).
TEST(PerformLocalFsScan, ASlowFileLeavesTheScanGoingToTheEnd) {
    TempDir dir;
    dal_traits::FilesystemTraversalMetrics traversal;
    auto sink = std::make_unique<FakeSink>();
    sink->echo = true;
    auto seen = sink->seen;
    auto slow = std::make_shared<FakeExtractor>();
    slow->name = "slow";
    slow->log = std::make_shared<std::vector<std::string>>();
    slow->match = [](const std::string&) { return true; };
    slow->found = [](const std::string& p) -> scanner_core_traits::ExtractResult {
        if (p == "/slow") std::this_thread::sleep_for(600ms);
        return scanner_core_traits::OptionalFinding{a_file_finding()};
    };
    PipelineOptions options;  // the default progress writer, every 5 ms
    options.progress.interval = 5ms;
    options.read_ahead = {};
    options.watchdog_timings = {400ms, 5ms};
    std::atomic<int> exit_status{-1};
    options.watchdog_exit = [&](int s) { exit_status = s; };
    auto paths = model_types::stream_from_vector<dal_traits::PathItem>(
        {std::filesystem::path("/first"), std::filesystem::path("/slow"), std::filesystem::path("/next"),
         std::filesystem::path("/last")});
    std::expected<std::shared_ptr<scan_pipeline::metrics::ScanMetrics>, scanner_core_traits::types::Error> result;
    const std::string err = stderr_of([&] {
        result = perform_local_fs_scan((dir / "c.yaml").string(), traversal, std::move(paths), fake_readers(), {slow},
                                       std::move(sink), {}, options);
    });
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*seen, (std::vector<std::string>{"host:", "ok", "ok", "ok", "ok"}));
    const std::size_t line = err.find("## watchdog: scanning [\"/slow\"] took longer than 400 ms; it has finished and "
                                      "the scan goes on\n");
    EXPECT_NE(line, std::string::npos) << err;
    EXPECT_LT(line, err.find("item /next\n")) << err;
    expect_own_lines(err);
    EXPECT_EQ(exit_status, -1);
    EXPECT_FALSE(std::filesystem::exists(dir / "c.yaml"));  // nothing dead-listed
}

// A meltdown's lines start on a line of their own after the progress line, and a call the traversal reports
// names its path: the path is dead-listed, and the next scan skips it before asking anything of it.
TEST(PerformLocalFsScan, AHungTraversalCallIsNamedDeadListedAndSkippedNextTime) {
    TempDir dir;
    dir.write("c.yaml", "a: 1\n");
    const std::string config = (dir / "c.yaml").string();
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        dal_traits::FilesystemTraversalMetrics traversal;
        auto watch = std::make_shared<dal_traits::WalkWatch>();
        std::atomic<int> exit_status{-1};
        bool touched = false;
        int step = 0;
        // A traversal whose status query of "/mnt/hung" blocks until the watchdog has given up on it.
        auto paths = model_types::stream_from_fn<dal_traits::PathItem>([&]() -> std::optional<dal_traits::PathItem> {
            if (step++ == 0) return std::filesystem::path("/before");
            if (step > 2) return std::nullopt;
            if (watch->dead_listing("/mnt/hung") != dal_traits::DeadListing::No) return std::filesystem::path("/after");
            touched = true;
            const dal_traits::WalkWatch::Call call(watch.get(), "/mnt/hung");
            for (int i = 0; i < 400 && exit_status == -1; ++i) std::this_thread::sleep_for(5ms);
            return std::filesystem::path("/after");
        });
        PipelineOptions options;
        options.progress.interval = 5ms;
        options.read_ahead = {};
        options.watchdog_timings = {100ms, 5ms};
        options.watchdog_exit = [&](int s) { exit_status = s; };
        options.walk_watch = watch;
        auto sink = std::make_unique<FakeSink>();
        auto seen = sink->seen;
        const std::string err = stderr_of([&] {
            auto result = perform_local_fs_scan(config, traversal, std::move(paths), fake_readers(), one_finding_each(),
                                                std::move(sink), {}, options);
            EXPECT_EQ(result.has_value(), run == 1);  // the meltdown's run never completes
        });
        expect_own_lines(err);
        if (run == 0) {
            EXPECT_TRUE(touched);
            EXPECT_EQ(exit_status, 17);
            EXPECT_NE(err.find("## watchdog kicked in after failing to scan files [\"/mnt/hung\"]\n"), std::string::npos)
                << err;
            EXPECT_EQ(test_support::read_file(dir / "c.yaml"), "a: 1\n\n# dl:/mnt/hung");
        } else {
            EXPECT_FALSE(touched);
            EXPECT_EQ(exit_status, -1);
            EXPECT_EQ(*seen, (std::vector<std::string>{"host:", "ok", "ok"}));
        }
    }
}

// With read-ahead the walk runs ahead of the files: a traversal call that hangs doesn't keep the files it
// gave before from being delivered. Their records come before the meltdown's line, and the meltdown names the
// hung path alone (the scan's thread, waiting for the walk, holds no entry).
TEST(PerformLocalFsScan, WithReadAheadTheFilesBeforeAHungTraversalCallAreDeliveredFirst) {
    TempDir dir;
    dir.write("c.yaml", "a: 1\n");
    dal_traits::FilesystemTraversalMetrics traversal;
    auto watch = std::make_shared<dal_traits::WalkWatch>();
    auto exit_status = std::make_shared<std::atomic<int>>(-1);
    auto step = std::make_shared<int>(0);
    // A traversal whose status query of "/mnt/hung" blocks until the watchdog has given up on it.
    auto paths = model_types::stream_from_fn<dal_traits::PathItem>([=]() -> std::optional<dal_traits::PathItem> {
        switch ((*step)++) {
            case 0: return std::filesystem::path("/first");
            case 1: return std::filesystem::path("/second");
            case 2: {
                const dal_traits::WalkWatch::Call call(watch.get(), "/mnt/hung");
                for (int i = 0; i < 400 && *exit_status == -1; ++i) std::this_thread::sleep_for(5ms);
                return std::filesystem::path("/after");
            }
            default: return std::nullopt;
        }
    });
    PipelineOptions options;
    options.progress.interval = 5ms;
    options.read_ahead = {8, 2};
    options.watchdog_timings = {100ms, 5ms};
    options.watchdog_exit = [exit_status](int s) { *exit_status = s; };
    options.walk_watch = watch;
    auto sink = std::make_unique<FakeSink>();
    sink->echo = true;
    const std::string err = stderr_of([&] {
        auto result = perform_local_fs_scan((dir / "c.yaml").string(), traversal, std::move(paths), fake_readers(),
                                            one_finding_each(), std::move(sink), {}, options);
        // The exit action returns here: the scan that melted down fails instead of completing.
        EXPECT_FALSE(result.has_value());
    });
    expect_own_lines(err);
    EXPECT_EQ(*exit_status, 17);
    const std::size_t meltdown = err.find("## watchdog kicked in after failing to scan files [\"/mnt/hung\"]\n");
    ASSERT_NE(meltdown, std::string::npos) << err;
    EXPECT_LT(err.find("item /first\n"), err.find("item /second\n")) << err;
    EXPECT_LT(err.find("item /second\n"), meltdown) << err;
    EXPECT_EQ(test_support::read_file(dir / "c.yaml"), "a: 1\n\n# dl:/mnt/hung");
}

namespace {

// A scan over `files` (each extracted in its own time on the scan's thread, in multiples of the watchdog's
// threshold) whose traversal then hangs in a status query of "/mnt/hung" until the watchdog has given up.
struct HangAfterFiles {
    std::vector<std::pair<std::string, double>> files;
    // What the scan wrote to standard error (the sink echoes each item there), and when it melted down.
    std::string err;
    int exit_status = -1;
    std::chrono::steady_clock::duration meltdown_after{};
    std::string letters;
};

constexpr auto kHangThreshold = 200ms;

void run_hang_after_files(HangAfterFiles& run, scan_pipeline::ReadAheadOptions read_ahead) {
    TempDir dir;
    dir.write("c.yaml", "a: 1\n");
    dal_traits::FilesystemTraversalMetrics traversal;
    auto watch = std::make_shared<dal_traits::WalkWatch>();
    auto exit_status = std::make_shared<std::atomic<int>>(-1);
    auto step = std::make_shared<std::size_t>(0);
    auto names = std::make_shared<std::vector<std::string>>();
    for (const auto& [name, cost] : run.files) names->push_back(name);
    auto paths = model_types::stream_from_fn<dal_traits::PathItem>([=]() -> std::optional<dal_traits::PathItem> {
        const std::size_t at = (*step)++;
        if (at < names->size()) return std::filesystem::path((*names)[at]);
        if (at > names->size()) return std::nullopt;
        const dal_traits::WalkWatch::Call call(watch.get(), "/mnt/hung");
        for (int i = 0; i < 800 && *exit_status == -1; ++i) std::this_thread::sleep_for(5ms);
        return std::filesystem::path("/after");
    });
    auto slow = std::make_shared<FakeExtractor>();
    slow->name = "x";
    slow->log = std::make_shared<std::vector<std::string>>();
    slow->match = [](const std::string&) { return true; };
    slow->found = [files = run.files](const std::string& p) -> scanner_core_traits::ExtractResult {
        for (const auto& [name, cost] : files)
            if (name == p) std::this_thread::sleep_for(std::chrono::duration_cast<std::chrono::milliseconds>(cost * kHangThreshold));
        return scanner_core_traits::OptionalFinding{a_file_finding()};
    };
    PipelineOptions options;
    options.progress = {5ms, [](std::string_view) { return true; }};
    options.read_ahead = read_ahead;
    options.watchdog_timings = {kHangThreshold, 5ms};
    const auto start = std::chrono::steady_clock::now();
    options.watchdog_exit = [exit_status, &run, start](int s) {
        run.meltdown_after = std::chrono::steady_clock::now() - start;
        *exit_status = s;
    };
    options.walk_watch = watch;
    auto sink = std::make_unique<FakeSink>();
    sink->echo = true;
    run.err = stderr_of([&] {
        auto result = perform_local_fs_scan((dir / "c.yaml").string(), traversal, std::move(paths), fake_readers(),
                                            {slow}, std::move(sink), {}, options);
        EXPECT_FALSE(result.has_value());
    });
    run.exit_status = *exit_status;
    run.letters = test_support::read_file(dir / "c.yaml");
}

const scan_pipeline::ReadAheadOptions kReadAheadSettings[] = {{}, {8, 2}};

}  // namespace

// Files that are slow but finish, before a traversal call that hangs: each gives its record and the line that
// it finished, in the run that melts down, and only the hung call is named and dead-listed. With read-ahead the
// walk reached the call long before, while the scan was busy with those files; the call counts only from when
// the scan has nothing left but to wait for it, so the watchdog's lines, its records and the moment it melts
// down are those of the scan without read-ahead.
TEST(PerformLocalFsScan, FilesBusyBeforeAHungTraversalCallFinishAndTheCallAloneIsNamed) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, double>> files;
        const char* finished;  // the file named in the line that it took longer and finished
    };
    const Case cases[] = {
        // The last file is in flight past the threshold when a walk call made at the start would have melted down.
        {"short files, then one in flight past the threshold", {{"/s1", 0.6}, {"/s2", 0.6}, {"/s3", 0.6}, {"/f", 1.5}}, "/f"},
        // The scan is busy past the threshold with a file handed over before the call, then takes the next one.
        {"a slow file and a quick one after it", {{"/a_slow", 1.3}, {"/b000", 0}}, "/a_slow"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::chrono::steady_clock::duration moments[2];
        for (int r = 0; r < 2; ++r) {
            SCOPED_TRACE(r == 0 ? "without read-ahead" : "with read-ahead");
            HangAfterFiles run;
            run.files = c.files;
            run_hang_after_files(run, kReadAheadSettings[r]);
            moments[r] = run.meltdown_after;
            expect_own_lines(run.err);
            EXPECT_EQ(run.exit_status, 17);
            const std::size_t meltdown = run.err.find("## watchdog kicked in after failing to scan files [\"/mnt/hung\"]\n");
            ASSERT_NE(meltdown, std::string::npos) << run.err;
            std::size_t at = 0;
            for (const auto& [name, cost] : c.files) {
                const std::size_t item = run.err.find("item " + name + "\n");
                EXPECT_TRUE(item != std::string::npos && item >= at && item < meltdown) << name << "\n" << run.err;
                at = item;
            }
            const std::string finished = std::string("## watchdog: scanning [\"") + c.finished +
                                         "\"] took longer than 200 ms; it has finished and the scan goes on\n";
            EXPECT_LT(run.err.find(finished), meltdown) << run.err;
            EXPECT_EQ(run.letters, "a: 1\n\n# dl:/mnt/hung");
            // The call counts from when the scan waited for it: the files' time, then the threshold and the grace.
            double busy = 0;
            for (const auto& [name, cost] : c.files) busy += cost;
            EXPECT_GE(run.meltdown_after, std::chrono::duration_cast<std::chrono::milliseconds>((busy + 2) * kHangThreshold));
        }
        const auto apart = moments[1] > moments[0] ? moments[1] - moments[0] : moments[0] - moments[1];
        EXPECT_LT(apart, kHangThreshold / 2);
    }
}

// When the path stream has ended nothing stays registered: a completion step slower than the grace period
// dead-lists nothing, even after a last path that yielded nothing.
TEST(PerformLocalFsScan, ASlowCompletionStepLeavesNothingToDeadList) {
    struct SlowCompletionSink final : sink_traits::MetadataSink {
        std::expected<void, sink_traits::types::Error> consume_scanned_metadata(
            fs_scan_models::HostInfo, sink_traits::ItemStream items, const sink_traits::CountUndelivered&) const override {
            while (items->next()) {
            }
            std::this_thread::sleep_for(400ms);  // the completion report
            return {};
        }
    };
    TempDir dir;
    dal_traits::FilesystemTraversalMetrics traversal;
    auto writes = std::make_shared<Writes>();
    PipelineOptions options = options_with(writes);
    options.read_ahead = {};
    options.watchdog_timings = {100ms, 5ms};
    std::atomic<int> exit_status{-1};
    options.watchdog_exit = [&](int s) { exit_status = s; };
    auto quiet = std::make_shared<FakeExtractor>();
    quiet->name = "quiet";
    quiet->log = std::make_shared<std::vector<std::string>>();
    quiet->match = [](const std::string&) { return false; };
    quiet->found = [](const std::string&) -> scanner_core_traits::ExtractResult { return scanner_core_traits::OptionalFinding{}; };
    auto paths = model_types::stream_from_vector<dal_traits::PathItem>({std::filesystem::path("/plain.txt")});
    const std::string err = stderr_of([&] {
        auto result = perform_local_fs_scan((dir / "c.yaml").string(), traversal, std::move(paths), fake_readers(), {quiet},
                                            std::make_unique<SlowCompletionSink>(), {}, options);
        EXPECT_TRUE(result.has_value());
    });
    EXPECT_EQ(exit_status, -1);
    EXPECT_EQ(err, "");
    EXPECT_FALSE(std::filesystem::exists(dir / "c.yaml"));
}

namespace {

// What the test's sink and exit action did, in order.
struct Events {
    std::mutex mutex;
    std::vector<std::string> seen;
    void add(std::string what) {
        std::lock_guard lock(mutex);
        seen.push_back(std::move(what));
    }
};

// Takes every item, then notes the end of its stream: the point at which a sink reports the scan as completed.
struct EndNotingSink final : sink_traits::MetadataSink {
    std::shared_ptr<Events> events;
    std::expected<void, sink_traits::types::Error> consume_scanned_metadata(
        fs_scan_models::HostInfo, sink_traits::ItemStream items, const sink_traits::CountUndelivered&) const override {
        while (auto item = items->next()) events->add(item->has_value() ? "item" : "error item");
        events->add("completion step");
        return {};
    }
};

// A file ("/hung") whose extraction returns only once the watchdog, having given up on it, is ending the process:
// the exit action is under way and takes a while, as appending the dead letters and ending the process can.
struct RaceAtTheEndOfTheGracePeriod {
    bool hung_file_finds;  // its extraction then gives an item, and the chain's next registration is refused
    std::vector<dal_traits::PathItem> paths;
};

const RaceAtTheEndOfTheGracePeriod kRaces[] = {
    {true, {std::filesystem::path("/before"), std::filesystem::path("/hung"), std::filesystem::path("/after")}},
    {false, {std::filesystem::path("/before"), std::filesystem::path("/hung")}},  // the walk then ends
};

scan_pipeline::Extractors hanging_until(const std::atomic<bool>& exiting, bool hung_file_finds) {
    auto e = std::make_shared<FakeExtractor>();
    e->name = "x";
    e->log = std::make_shared<std::vector<std::string>>();
    e->match = [](const std::string&) { return true; };
    e->found = [&exiting, hung_file_finds](const std::string& p) -> scanner_core_traits::ExtractResult {
        if (p != "/hung") return scanner_core_traits::OptionalFinding{a_file_finding()};
        for (int i = 0; i < 1000 && !exiting; ++i) std::this_thread::sleep_for(5ms);
        if (!hung_file_finds) return scanner_core_traits::OptionalFinding{};
        return scanner_core_traits::OptionalFinding{a_file_finding()};
    };
    return {e};
}

PipelineOptions racing_options(std::atomic<bool>& exiting, std::function<void(int)> then) {
    PipelineOptions options;
    options.progress = {5ms, [](std::string_view) { return true; }};
    options.read_ahead = {};
    options.watchdog_timings = {100ms, 5ms};
    options.watchdog_exit = [&exiting, then = std::move(then)](int status) {
        exiting = true;
        std::this_thread::sleep_for(300ms);
        then(status);
    };
    return options;
}

// Runs the race with the process's own exit; a sink that completes ends the process with status 0.
[[noreturn]] void race_to_the_real_exit(const RaceAtTheEndOfTheGracePeriod& race, const std::string& config) {
    struct ExitAtTheEnd final : sink_traits::MetadataSink {
        std::expected<void, sink_traits::types::Error> consume_scanned_metadata(
            fs_scan_models::HostInfo, sink_traits::ItemStream items, const sink_traits::CountUndelivered&) const override {
            while (items->next()) {
            }
            std::_Exit(0);  // the completion step
        }
    };
    dal_traits::FilesystemTraversalMetrics traversal;
    std::atomic<bool> exiting{false};
    const PipelineOptions options = racing_options(exiting, scan_pipeline::watchdog::exit_process);
    (void)perform_local_fs_scan(config, traversal, model_types::stream_from_vector(race.paths), fake_readers(),
                                hanging_until(exiting, race.hung_file_finds), std::make_unique<ExitAtTheEnd>(), {},
                                options);
    std::_Exit(0);
}

}  // namespace

// A hung call that returns just after the watchdog decided on a meltdown: its item, the scan's next registration
// and the end of its paths wait for the meltdown, so the file it names is still in flight when it is dead-listed,
// and nothing reports the scan as completed before the process ends. Where the exit action returns (as here), the
// item and the end of the stream come only after it, and the scan fails.
TEST(PerformLocalFsScan, AFileThatReturnsAfterTheMeltdownDecisionNeverCompletesTheScan) {
    for (const auto& race : kRaces) {
        SCOPED_TRACE(race.hung_file_finds ? "a refused registration" : "the end of the paths");
        TempDir dir;
        dal_traits::FilesystemTraversalMetrics traversal;
        auto events = std::make_shared<Events>();
        auto sink = std::make_unique<EndNotingSink>();
        sink->events = events;
        std::atomic<bool> exiting{false};
        const PipelineOptions options =
            racing_options(exiting, [events](int status) { events->add("exit " + std::to_string(status)); });
        std::expected<std::shared_ptr<scan_pipeline::metrics::ScanMetrics>, scanner_core_traits::types::Error> result;
        const std::string err = stderr_of([&] {
            result = perform_local_fs_scan((dir / "c.yaml").string(), traversal,
                                           model_types::stream_from_vector(race.paths), fake_readers(),
                                           hanging_until(exiting, race.hung_file_finds), std::move(sink), {}, options);
        });
        std::vector<std::string> expected = {"item", "exit 17"};
        if (race.hung_file_finds) expected.push_back("item");
        expected.push_back("completion step");
        EXPECT_EQ(events->seen, expected);
        EXPECT_FALSE(result.has_value());
        if (!result) {
            EXPECT_EQ(result.error().to_string(),
                      "MiscError { message: \"`perform_local_fs_scan()`: The watchdog gave up while scanning filesystem\" }");
        }
        EXPECT_NE(err.find("## watchdog kicked in after failing to scan files [\"/hung\"]\n"), std::string::npos) << err;
        EXPECT_EQ(test_support::read_file(dir / "c.yaml"), "\n# dl:/hung");
    }
}

// The same race with the process's own exit: it ends with status 17, and the sink never completes.
TEST(PerformLocalFsScanDeathTest, AFileThatReturnsAfterTheMeltdownDecisionEndsTheProcessWith17) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const auto& race : kRaces) {
        SCOPED_TRACE(race.hung_file_finds ? "a refused registration" : "the end of the paths");
        TempDir dir;  // the death test's child makes its own
        EXPECT_EXIT(race_to_the_real_exit(race, (dir / "c.yaml").string()), ::testing::ExitedWithCode(17),
                    "watchdog kicked in after failing to scan files \\[\"/hung\"\\]");
    }
}
