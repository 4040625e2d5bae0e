// A whole scan whose walk's thread runs out of memory: the entry it was reading becomes one error item, counted
// with the traversal's errors, every other file gives its record, and the scan ends as completed. Tried at every
// allocation of the walk's thread (the read-ahead's walk, which runs on a thread of its own).

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "cli_common/cli_scanner.hpp"
#include "scanner_core_common_impls/content_readers/local_file_readers.hpp"
#include "scanner_core_posix_impls/local_file_readers.hpp"
#include "test_support/failing_allocations.hpp"
#include "test_support/temp_dir.hpp"

using namespace std::chrono_literals;

namespace {

namespace fs = std::filesystem;

constexpr int kFiles = 30;
constexpr long kAllocations = 250;  // more than the walk's thread makes for the tree

struct Counts {
    bool scanned = false;
    int records = 0, walk_errors = 0, other_errors = 0;
    unsigned counted_walk_errors = 0;
};

Counts scan_with_failure(const test_support::TempDir& dir, cli_configs::config::DalImpl walker, long nth) {
    cli_configs::config::ScannerConfig c;
    c.config_file_path = (dir / "c.yaml").string();
    c.dal.common_options.included_root_paths = {(dir / "tree").string()};
    c.dal.dal_impl = walker;
    c.sink.send_to_stdout = true;
    c.sink.send_to_accumulator_server.reset();
    scan_pipeline::local_fs_pipeline::PipelineOptions options;
    options.watchdog_timings = {std::chrono::hours(1), std::chrono::hours(1)};
    options.progress = {10ms, [](std::string_view) { return true; }};
    options.read_ahead = {8, 2, 1 << 20};
    auto factory = [](const fs::path& p) -> std::unique_ptr<scanner_core_traits::ContentReader> {
        return std::make_unique<scanner_core_common_impls::CachedFileReader<scanner_core_posix_impls::PosixUncachedFileReader>>(
            scanner_core_posix_impls::PosixUncachedFileReader(p));
    };
    const std::string out_file = (dir / "out.txt").string();
    std::fflush(stdout);
    const int saved = ::dup(1);
    FILE* f = std::fopen(out_file.c_str(), "w");
    ::dup2(fileno(f), 1);
    failing_allocations::fail_nth("scan-walk", nth);
    auto result = cli_common::cli_scanner::scan(std::move(c), fs_scan_models::HostInfo{"m", "h", {}, "Linux"}, factory,
                                                options);
    failing_allocations::fail_nth("scan-walk", 0);
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(saved);
    std::fclose(f);
    Counts n;
    n.scanned = result.has_value();
    std::ifstream in(out_file);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("Ok(")) ++n.records;
        if (line.starts_with("Err(DalError")) ++n.walk_errors;
        else if (line.starts_with("Err(")) ++n.other_errors;
        // The report's counter of the traversal's errors.
        if (line.starts_with("  traversal_errors_count: ")) n.counted_walk_errors = std::stoul(line.substr(26));
    }
    return n;
}

}  // namespace

TEST(WalkAllocationFailures, TheEntryBeingReadIsOneCountedErrorItemAndTheScanCompletes) {
    test_support::TempDir dir{"cli_common_alloc_"};
    fs::create_directories(dir / "tree");
    const std::string cert = test_support::read_file(fs::path(CERT_FIXTURE));
    for (int i = 0; i < kFiles; ++i)
        std::ofstream(dir / "tree" / ("a-certificate-with-a-long-name-" + std::to_string(i) + ".pem")) << cert;
    for (const auto walker : {cli_configs::config::DalImpl::AsyncStatelessFilesystemTraversal,
                              cli_configs::config::DalImpl::SyncStatelessFilesystemTraversal}) {
        int failures = 0;
        for (long nth = 1; nth <= kAllocations; ++nth) {
            SCOPED_TRACE("allocation " + std::to_string(nth));
            const Counts n = scan_with_failure(dir, walker, nth);
            const bool failed = failing_allocations::failed();
            failures += failed;
            ASSERT_TRUE(n.scanned);
            EXPECT_EQ(n.other_errors, 0);
            EXPECT_EQ(static_cast<unsigned>(n.walk_errors), n.counted_walk_errors);
            EXPECT_LE(n.walk_errors, failed ? 1 : 0);
            // A depth-first walk that runs out while entering the root passes over the root, and all below it.
            EXPECT_TRUE(n.records + n.walk_errors >= kFiles || (n.records == 0 && n.walk_errors == 1))
                << n.records << " records, " << n.walk_errors << " walk errors";
        }
        EXPECT_GT(failures, kFiles);
    }
}
