#include "cli_common/cli_scanner.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "scanner_core_common_impls/content_readers/local_file_readers.hpp"
#include "scanner_core_posix_impls/local_file_readers.hpp"
#include "test_support/temp_dir.hpp"

using namespace std::chrono_literals;
using cli_common::cli_scanner::scan;
using cli_configs::config::DalImpl;
using cli_configs::config::ScannerConfig;

namespace {

class ScanCommand : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = tmp_.path().string();
        std::filesystem::create_directories(dir_ + "/tree/sub");
        std::ofstream(dir_ + "/tree/empty");
        std::ofstream(dir_ + "/tree/sub/notes.txt") << "nothing to see here\n";
    }

    // A configuration that scans the temporary tree into the standard-output sink.
    ScannerConfig config() const {
        ScannerConfig c;
        c.config_file_path = dir_ + "/c.yaml";
        c.dal.common_options.included_root_paths = {dir_ + "/tree"};
        c.sink.send_to_stdout = true;
        c.sink.send_to_accumulator_server.reset();
        return c;
    }

    struct Outcome {
        std::expected<scan_pipeline::metrics::ScanMetrics, std::string> result;
        std::string out;
    };

    Outcome run(ScannerConfig c) {
        const std::string file = dir_ + "/stdout.txt";
        std::fflush(stdout);
        const int saved = dup(1);
        FILE* f = std::fopen(file.c_str(), "w");
        dup2(fileno(f), 1);
        scan_pipeline::local_fs_pipeline::PipelineOptions options;
        options.watchdog_timings = {std::chrono::hours(1), std::chrono::hours(1)};
        options.progress = {10ms, [](std::string_view) { return true; }};
        auto factory = [](const std::filesystem::path& p) -> std::unique_ptr<scanner_core_traits::ContentReader> {
            return std::make_unique<
                scanner_core_common_impls::CachedFileReader<scanner_core_posix_impls::PosixUncachedFileReader>>(
                scanner_core_posix_impls::PosixUncachedFileReader(p));
        };
        auto result = scan(std::move(c), fs_scan_models::HostInfo{"machine", "hosty", {"10.0.0.1"}, "Linux 6"},
                           factory, options);
        std::fflush(stdout);
        dup2(saved, 1);
        close(saved);
        std::fclose(f);
        std::ifstream in(file);
        std::stringstream ss;
        ss << in.rdbuf();
        return Outcome{std::move(result), ss.str()};
    }

    test_support::TempDir tmp_{"cli_common_test_"};
    std::string dir_;
};

bool starts_with(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

TEST_F(ScanCommand, FailuresBeforeAndAfterTheBanners) {
    const std::string banners = "  ... now scanning [\"" + dir_ + "/tree\"] -- excluding all paths that match []\n"
                                "      at a unlimited filesystem traversal speed\n";
    struct Case {
        const char* name;
        std::function<void(ScannerConfig&)> change;
        std::string error_prefix;
        bool whole_error;  // the error text is exactly error_prefix
        std::string out;
    };
    const std::vector<Case> cases = {
        {"stateful", [](ScannerConfig& c) { c.dal.dal_impl = DalImpl::StatefulFilesystemTraversal; },
         "Error while scanning the filesystem: MiscError { message: \"`StatefulFilesystemTraversal` is not yet implemented\" }",
         true, ""},
        {"long runner", [](ScannerConfig& c) { c.dal.dal_impl = DalImpl::LongRunnerFsNotify; },
         "Error while scanning the filesystem: MiscError { message: \"`LongRunnerFsNotify` is not yet implemented\" }", true,
         ""},
        {"bad exclusion", [](ScannerConfig& c) { c.dal.common_options.excluded_path_regexes = {"ok", "("}; },
         "Error while scanning the filesystem: DalError { message: \"While scanning roots [\\\"" + dir_ +
             "/tree\\\"] but excluding [\\\"ok\\\", \\\"(\\\"]\", cause: DalInstantiationError { cause: Some(",
         false, ""},
        {"sink cannot be built",
         [](ScannerConfig& c) { c.sink.send_to_accumulator_server = cli_configs::config::AccumulatorSinkConfig{}; },
         "Couldn't instantiate a sink: SinkError { message: \"Error instantiating sink\", cause: AccumulatorClientError {",
         false, ""},
        {"no sink",
         [](ScannerConfig& c) {
             c.sink.send_to_stdout = false;
             c.sink.send_to_local_file = "/tmp/o";
         },
         "No sinks have been configured", true,
         "NOTE: The LocalFileWriter sink is not yet implemented -- not writing to '/tmp/o'\n"},
        {"both scans off",
         [](ScannerConfig& c) {
             c.logic.enabled_scans.filesystem_scan_enabled = false;
             c.logic.enabled_scans.network_scan_enabled = false;
         },
         "Filesystem and Network scans are both disabled, enable one", true, banners},
    };
    for (const Case& c : cases) {
        ScannerConfig cfg = config();
        c.change(cfg);
        Outcome o = run(std::move(cfg));
        ASSERT_FALSE(o.result.has_value()) << c.name;
        if (c.whole_error)
            EXPECT_EQ(o.result.error(), c.error_prefix) << c.name;
        else
            EXPECT_TRUE(starts_with(o.result.error(), c.error_prefix)) << c.name << "\n" << o.result.error();
        EXPECT_EQ(o.out, c.out) << c.name;
    }
}

TEST_F(ScanCommand, SuccessfulScanPrintsBannersSinkOutputCompletionAndReport) {
    for (DalImpl impl : {DalImpl::SyncStatelessFilesystemTraversal, DalImpl::AsyncStatelessFilesystemTraversal}) {
        ScannerConfig cfg = config();
        cfg.dal.dal_impl = impl;
        Outcome o = run(std::move(cfg));
        ASSERT_TRUE(o.result.has_value()) << o.result.error();
        EXPECT_EQ(o.result->traversal_metrics(), nullptr);
        const std::string head = "  ... now scanning [\"" + dir_ + "/tree\"] -- excluding all paths that match []\n"
                                 "      at a unlimited filesystem traversal speed\n"
                                 "Hostname: \"hosty\"\n";
        EXPECT_TRUE(starts_with(o.out, head)) << o.out;
        const std::size_t done = o.out.find("  ... scanning completed!\n\nScanMetrics: \n  running time: ");
        ASSERT_NE(done, std::string::npos) << o.out;
        // sync counts the root and the directory too: tree, sub, empty, notes.txt
        const std::string traversed = impl == DalImpl::SyncStatelessFilesystemTraversal ? "4" : "3";
        EXPECT_NE(o.out.find("\n  traversed_entries_count: " + traversed + " -- ", done), std::string::npos) << o.out;
        EXPECT_NE(o.out.find("\n  excluded_entries_count: 0\n  traversal_errors_count: 0\n", done), std::string::npos);
        const std::string tail = "  sink_errors_count: 0\n\n";
        EXPECT_EQ(o.out.substr(o.out.size() - tail.size()), tail);
    }
}

TEST_F(ScanCommand, PacedScanAnnouncesItsRate) {
    ScannerConfig cfg = config();
    cfg.dal.common_options.included_root_paths = {dir_ + "/tree/sub"};
    cfg.logic.throttling_options.maximum_traversed_files_per_second = 20;
    const auto t0 = std::chrono::steady_clock::now();
    Outcome o = run(std::move(cfg));
    ASSERT_TRUE(o.result.has_value()) << o.result.error();
    EXPECT_NE(o.out.find("\n      at a maximum rate of 20 files per second\n"), std::string::npos) << o.out;
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 50ms);  // one path, one tick of 50 ms
}

TEST_F(ScanCommand, OnlyTheLastSinkBuiltReceivesTheScan) {
    // A port nobody listens on: the accumulator's registration fails before anything is scanned.
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    close(s);

    ScannerConfig cfg = config();  // the standard-output sink is on
    cli_configs::config::AccumulatorSinkConfig acc;
    acc.tls.reset();
    acc.host = "127.0.0.1";
    acc.port = ntohs(addr.sin_port);
    cfg.sink.send_to_accumulator_server = acc;
    Outcome o = run(std::move(cfg));
    ASSERT_FALSE(o.result.has_value());
    EXPECT_TRUE(starts_with(o.result.error(),
                            "Error in `perform_local_fs_scan()`: SinkError { message: \"`perform_local_fs_scan()`: Sink "
                            "error while scanning filesystem\", cause: AccumulatorClientError {"))
        << o.result.error();
    EXPECT_NE(o.out.find("      at a unlimited filesystem traversal speed\n"), std::string::npos);
    EXPECT_EQ(o.out.find("Hostname:"), std::string::npos);  // the standard-output sink was never called
}

TEST_F(ScanCommand, ACertificateBecomesOneScannedObject) {
    const std::string cert = dir_ + "/tree/sub/cert.pem";
    const std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + dir_ +
                            "/key.pem -out " + cert + " -subj /CN=scan-test -days 2 >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    Outcome o = run(config());
    ASSERT_TRUE(o.result.has_value()) << o.result.error();
    const std::size_t at = o.out.find("Ok(Filesystem(FilesystemScannedObject { file_info: FileInfo { file_path: \"" + cert + "\"");
    EXPECT_NE(at, std::string::npos) << o.out;
    EXPECT_EQ(o.result->get_extracted_metadata_count(), 1u) << o.out;
}

TEST(ScanCommandTexts, PaceAndLists) {
    using cli_common::cli_scanner::dump_text_list;
    using cli_common::cli_scanner::pace_text;
    EXPECT_EQ(pace_text(1u), "a maximum rate of 1 file per second");
    EXPECT_EQ(pace_text(5u), "a maximum rate of 5 files per second");
    EXPECT_EQ(pace_text(std::nullopt), "a unlimited filesystem traversal speed");
    EXPECT_EQ(dump_text_list({}), "[]");
    EXPECT_EQ(dump_text_list({"/etc"}), "[\"/etc\"]");
    EXPECT_EQ(dump_text_list({"a\"b", "c\nd"}), "[\"a\\\"b\", \"c\\nd\"]");
}
