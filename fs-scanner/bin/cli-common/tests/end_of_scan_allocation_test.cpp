// Memory that runs out on the scan's own thread at the end of a scan and while its records are written. The report
// is made once more before the completion line, or the scan fails without that line. A record or an error item is
// written once more, whole and once, or gives way to its one error line; either way the report's counts are those
// of the lines.

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "allocation_scan.hpp"
#include "cli_common/cli_scanner.hpp"
#include "dal_impls/sync_fs_traversal.hpp"
#include "model_types/memory_relief.hpp"
#include "model_types/stream.hpp"
#include "scanner_core_common_impls/content_readers/local_file_readers.hpp"
#include "scanner_core_common_impls/extractors/extractor_list.hpp"
#include "scanner_core_posix_impls/local_file_readers.hpp"
#include "sink_impls/stdout_sink.hpp"
#include "test_accumulator_process.hpp"
#include "test_support/failing_allocations.hpp"
#include "test_support/temp_dir.hpp"

using namespace std::chrono_literals;

namespace {

namespace fs = std::filesystem;
using scan_pipeline::local_fs_pipeline::PipelineOptions;

constexpr const char* kScanThread = "scan-main";


// Standard output goes to a file of the test's folder while the object lives.
class CapturedStdout {
public:
    explicit CapturedStdout(fs::path file) : file_(std::move(file)) {
        std::fflush(stdout);
        saved_ = ::dup(1);
        out_ = std::fopen(file_.c_str(), "w");
        ::dup2(fileno(out_), 1);
    }
    ~CapturedStdout() { restore(); }
    std::string take() {
        restore();
        return test_support::read_file(file_);
    }

private:
    void restore() {
        if (saved_ < 0) return;
        std::fflush(stdout);
        ::dup2(saved_, 1);
        ::close(saved_);
        std::fclose(out_);
        saved_ = -1;
    }
    fs::path file_;
    FILE* out_ = nullptr;
    int saved_ = -1;
};

using allocation_scan::posix_reader;

// A tree of three certificate files.
class EndOfScan : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir_ / "tree");
        const std::string cert = test_support::read_file(fs::path(CERT_FIXTURE));
        for (const char* name : {"a.pem", "b.pem", "c.pem"}) std::ofstream(dir_ / "tree" / name) << cert;
    }

    static PipelineOptions quiet_options() {
        PipelineOptions options;
        options.watchdog_timings = {std::chrono::hours(1), std::chrono::hours(1)};
        options.progress = {10ms, [](std::string_view) { return true; }};
        options.read_ahead = {};
        return options;
    }

    test_support::TempDir dir_{"cli_common_end_"};
};

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace

// The report is made once the progress line is closed; memory that runs out for it from there on, once or for good.
TEST_F(EndOfScan, AReportThatRunsOutOfMemoryIsMadeOnceMoreOrTheScanFailsWithoutTheCompletionLine) {
    struct Case {
        const char* name;
        std::function<void()> arm;
        bool completes;
    };
    const Case cases[] = {
        {"once", [] { failing_allocations::fail_nth(kScanThread, 1); }, true},
        {"for good", [] { failing_allocations::fail_from(kScanThread, 1); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cli_configs::config::ScannerConfig config;
        config.config_file_path = (dir_ / "c.yaml").string();
        config.dal.common_options.included_root_paths = {(dir_ / "tree").string()};
        config.dal.dal_impl = cli_configs::config::DalImpl::SyncStatelessFilesystemTraversal;
        config.sink.send_to_stdout = true;
        config.sink.send_to_accumulator_server.reset();
        PipelineOptions options = quiet_options();
        // The progress line's closing line is the last thing the scan writes before its end.
        options.progress.write = [&c](std::string_view text) {
            if (text == scan_pipeline::metrics::progress_closing_line()) c.arm();
            return true;
        };
        CapturedStdout out(dir_ / "out.txt");
        const std::size_t waits_before = model_types::memory_relief::waits();
        std::optional<std::expected<scan_pipeline::metrics::ScanMetrics, cli_common::cli_scanner::ScanFailure>> result;
        const char* failure = "";
        {
            failing_allocations::ThreadNamed name(kScanThread);
            try {
                result.emplace(cli_common::cli_scanner::scan(std::move(config),
                                                             fs_scan_models::HostInfo{"m", "h", {}, "Linux"},
                                                             posix_reader, std::move(options)));
            } catch (const model_types::memory_relief::OutOfMemoryAt& e) {
                failure = e.what();  // a text of static storage
            }
        }
        const bool failed_allocation = failing_allocations::failed();
        const std::size_t waits = model_types::memory_relief::waits() - waits_before;
        const std::string text = out.take();
        EXPECT_TRUE(failed_allocation);
        // Memory was waited for before the second try.
        EXPECT_GE(waits, 1u);
        if (c.completes) {
            ASSERT_TRUE(result && result->has_value()) << failure;
            const std::size_t end = text.find("  ... scanning completed!\n\nScanMetrics: \n");
            ASSERT_NE(end, std::string::npos) << text;
            EXPECT_NE(text.find("\n  extracted_metadata_count: 3 -- ", end), std::string::npos) << text;
            EXPECT_TRUE(text.ends_with("\n  sink_errors_count: 0\n\n")) << text;
        } else {
            EXPECT_FALSE(result) << "the scan ended as it would have completed";
            EXPECT_STREQ(failure, "Out of memory while making the scan's report");
            EXPECT_EQ(text.find("scanning completed"), std::string::npos) << text;
            EXPECT_EQ(text.find("ScanMetrics"), std::string::npos) << text;
        }
        // Every record was out before the end.
        int records = 0;
        for (const std::string& line : lines_of(text)) records += line.starts_with("Ok(");
        EXPECT_EQ(records, 3);
    }
}

// With the accumulator sink, a scan whose completion report the accumulator answered is a completed scan: memory
// that does not come back for the report afterwards costs only the report, said on standard error.
TEST_F(EndOfScan, AScanTheAccumulatorTookAsCompleteCompletesWhenMemoryDoesNotComeBackForTheReport) {
    fs_accumulator_test::TestAccumulator accumulator;
    cli_configs::config::ScannerConfig config;
    config.config_file_path = (dir_ / "c.yaml").string();
    config.dal.common_options.included_root_paths = {(dir_ / "tree").string()};
    config.dal.dal_impl = cli_configs::config::DalImpl::SyncStatelessFilesystemTraversal;
    config.sink.send_to_stdout = false;
    config.sink.send_to_accumulator_server = cli_configs::config::AccumulatorSinkConfig{};
    config.sink.send_to_accumulator_server->tls.reset();
    config.sink.send_to_accumulator_server->port = accumulator.port();
    PipelineOptions options = quiet_options();
    options.progress.write = [](std::string_view text) {
        if (text == scan_pipeline::metrics::progress_closing_line()) failing_allocations::fail_from(kScanThread, 1);
        return true;
    };
    CapturedStdout out(dir_ / "out.txt");
    std::optional<std::expected<scan_pipeline::metrics::ScanMetrics, cli_common::cli_scanner::ScanFailure>> result;
    const char* failure = "";
    {
        failing_allocations::ThreadNamed name(kScanThread);
        try {
            result.emplace(cli_common::cli_scanner::scan(std::move(config), fs_scan_models::HostInfo{"m", "h", {}, "Linux"},
                                                         posix_reader, std::move(options)));
        } catch (const model_types::memory_relief::OutOfMemoryAt& e) {
            failure = e.what();
        }
    }
    EXPECT_TRUE(failing_allocations::failed());
    const std::string text = out.take();
    ASSERT_TRUE(result && result->has_value()) << failure;
    EXPECT_NE(text.find("  ... scanning completed!\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("ScanMetrics"), std::string::npos) << text;
    int records = 0, completions = 0;
    for (const auto& request : accumulator.requests()) {
        records += request.value("path", "") == "/v1/accumulate_metadata";
        completions += request.value("path", "") == "/v1/report_scan_completed";
    }
    EXPECT_EQ(records, 3);
    EXPECT_EQ(completions, 1);
}

namespace {

// The standard-output sink, with allocations on the scan's thread made to fail from when the item the test aims at
// is handed to it until the sink asks for the next one.
class SinkRunningOut final : public sink_traits::MetadataSink {
public:
    SinkRunningOut(std::function<bool(const sink_traits::ScanItem&)> aimed_at, std::function<void()> arm)
        : aimed_at_(std::move(aimed_at)), arm_(std::move(arm)) {}

    std::expected<void, sink_traits::types::Error> consume_scanned_metadata(
        fs_scan_models::HostInfo host_info, sink_traits::ItemStream items,
        const sink_traits::CountUndelivered& count) const override {
        auto aimed = model_types::stream_from_fn<sink_traits::ScanItem>(
            [this, &items]() -> std::optional<sink_traits::ScanItem> {
                failing_allocations::off();
                std::optional<sink_traits::ScanItem> item = items->next();
                if (item && aimed_at_(*item)) arm_();
                return item;
            });
        return sink_impls::stdout_sink::StdoutSink().consume_scanned_metadata(std::move(host_info), std::move(aimed),
                                                                             count);
    }

private:
    std::function<bool(const sink_traits::ScanItem&)> aimed_at_;
    std::function<void()> arm_;
};

struct Scanned {
    std::string out;
    std::uint32_t extracted = 0, errors = 0;
};

}  // namespace

// Three certificate files and a root that does not exist (an error item after the records). The item aimed at runs
// out of memory at each allocation the sink makes for it in turn, once, or from there on.
TEST_F(EndOfScan, AnItemThatRunsOutOfMemoryWhileWrittenIsWrittenOnceMoreAndTheCountsAreThoseOfTheLines) {
    const auto scan = [&](std::function<bool(const sink_traits::ScanItem&)> aimed_at, std::function<void()> arm) {
        auto traversal = dal_impls::SyncFsTraversalDal::create(
            {(dir_ / "tree").string(), (dir_ / "missing").string()}, {});
        EXPECT_TRUE(traversal.has_value());
        CapturedStdout out(dir_ / "out.txt");
        std::expected<std::shared_ptr<scan_pipeline::metrics::ScanMetrics>, scanner_core_traits::types::Error> result;
        {
            failing_allocations::ThreadNamed name(kScanThread);
            result = scan_pipeline::local_fs_pipeline::perform_local_fs_scan(
                (dir_ / "c.yaml").string(), (*traversal)->metrics(), (*traversal)->traverse_entries(), posix_reader,
                scanner_core_common_impls::extractors::make_file_extractor_list(),
                std::make_unique<SinkRunningOut>(std::move(aimed_at), std::move(arm)),
                fs_scan_models::HostInfo{"m", "h", {}, "Linux"}, quiet_options());
        }
        Scanned s;
        s.out = out.take();
        EXPECT_TRUE(result.has_value());
        if (!result) return s;
        s.extracted = (*result)->get_extracted_metadata_count();
        s.errors = (*result)->get_extraction_errors_count() + (*traversal)->metrics().get_errors_count();
        return s;
    };
    const Scanned plain = scan([](const sink_traits::ScanItem&) { return false; }, [] {});
    const std::vector<std::string> plain_lines = lines_of(plain.out);
    ASSERT_EQ(plain.extracted, 3u) << plain.out;
    ASSERT_EQ(plain.errors, 1u) << plain.out;
    ASSERT_TRUE(plain_lines.back().starts_with("Err(DalError")) << plain.out;
    // The first record written: the sink's buffer grows for it.
    std::string first_record;
    for (const char* name : {"a.pem", "b.pem", "c.pem"}) {
        const std::string path = (dir_ / "tree" / name).string();
        for (const std::string& line : plain_lines) {
            if (!line.starts_with("Ok(")) continue;
            if (line.find('"' + path + '"') != std::string::npos) first_record = path;
            break;
        }
    }
    ASSERT_FALSE(first_record.empty()) << plain.out;

    struct Case {
        const char* name;
        std::function<bool(const sink_traits::ScanItem&)> aimed_at;
        std::function<bool(const std::string&)> its_line;
        std::string lost_line;
    };
    const Case cases[] = {
        {"the first record",
         [&](const sink_traits::ScanItem& item) { return item && item->file_info().file_path == first_record; },
         [&](const std::string& line) {
             return line.starts_with("Ok(") && line.find('"' + first_record + '"') != std::string::npos;
         },
         "Err(MiscError { message: \"Out of memory while writing the record of file \\\"" + first_record +
             "\\\"\" })"},
        {"the error item", [](const sink_traits::ScanItem& item) { return !item; },
         [](const std::string& line) { return line.starts_with("Err(DalError"); },
         "Err(MiscError { message: \"Out of memory while writing an error item\" })"},
    };
    for (const Case& c : cases) {
        for (const bool for_good : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (for_good ? ", for good" : ", once"));
            const int failing = failing_allocations::each_allocation([&](long nth) {
                SCOPED_TRACE("allocation " + std::to_string(nth));
                const Scanned s =
                    scan(c.aimed_at, [nth, for_good] { failing_allocations::fail_at(kScanThread, nth, for_good); });
                if (!failing_allocations::failed()) return;
                // Once: every line as without the failure. For good: the item's line gives way to its error line.
                std::vector<std::string> expected = plain_lines;
                if (for_good) std::replace_if(expected.begin(), expected.end(), c.its_line, c.lost_line);
                const std::vector<std::string> lines = lines_of(s.out);
                EXPECT_EQ(lines, expected);
                std::uint32_t ok = 0, err = 0;
                for (const std::string& line : lines) {
                    ok += line.starts_with("Ok(");
                    err += line.starts_with("Err(");
                }
                EXPECT_EQ(s.extracted, ok);
                EXPECT_EQ(s.errors, err);
            });
            EXPECT_GT(failing, 0);
        }
    }
}
