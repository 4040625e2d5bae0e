#pragma once
// What the whole-scan tests under failing allocations share: the scan's configuration over a tree, its options
// (watchdog out of the way, read-ahead as small as the tree), the readers of the real program, and standard
// output sent to a file for a while.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "cli_common/cli_scanner.hpp"
#include "scanner_core_common_impls/content_readers/local_file_readers.hpp"
#include "scanner_core_posix_impls/local_file_readers.hpp"

namespace allocation_scan {

// The configuration of a scan of `root` with `walker`, printing to standard output; its file in `dir`.
inline cli_configs::config::ScannerConfig config(const std::filesystem::path& dir, const std::filesystem::path& root,
                                                 cli_configs::config::DalImpl walker) {
    cli_configs::config::ScannerConfig c;
    c.config_file_path = (dir / "c.yaml").string();
    c.dal.common_options.included_root_paths = {root.string()};
    c.dal.dal_impl = walker;
    c.sink.send_to_stdout = true;
    c.sink.send_to_accumulator_server.reset();
    return c;
}

// A watchdog that never gives up, quiet progress, and a read-ahead window of 8 files with 2 workers (or none).
inline scan_pipeline::local_fs_pipeline::PipelineOptions options(bool read_ahead) {
    using namespace std::chrono_literals;
    scan_pipeline::local_fs_pipeline::PipelineOptions o;
    o.watchdog_timings = {std::chrono::hours(1), std::chrono::hours(1)};
    o.progress = {10ms, [](std::string_view) { return true; }};
    o.read_ahead = read_ahead ? scan_pipeline::ReadAheadOptions{8, 2, 1 << 20} : scan_pipeline::ReadAheadOptions{};
    return o;
}

inline std::unique_ptr<scanner_core_traits::ContentReader> posix_reader(const std::filesystem::path& p) {
    return std::make_unique<
        scanner_core_common_impls::CachedFileReader<scanner_core_posix_impls::PosixUncachedFileReader>>(
        scanner_core_posix_impls::PosixUncachedFileReader(p));
}

inline fs_scan_models::HostInfo host() { return fs_scan_models::HostInfo{"m", "h", {}, "Linux"}; }

// Standard output goes to `file` for the object's life.
class StdoutTo {
public:
    explicit StdoutTo(const std::string& file) : saved_(::dup(1)), file_(std::fopen(file.c_str(), "w")) {
        std::fflush(stdout);
        ::dup2(fileno(file_), 1);
    }
    ~StdoutTo() {
        std::fflush(stdout);
        ::dup2(saved_, 1);
        ::close(saved_);
        std::fclose(file_);
    }
    StdoutTo(const StdoutTo&) = delete;
    StdoutTo& operator=(const StdoutTo&) = delete;

private:
    int saved_;
    std::FILE* file_;
};

}  // namespace allocation_scan
