#pragma once
// Module `local_fs_pipeline`: one scan from the traversal's path stream to the sink.
//
// perform_local_fs_scan starts the watchdog services (its failure is returned as is, before
// anything else exists), creates the scan's metrics, builds the lazy chain of stages (scan_chain.hpp),
// which binds the traversal's watch to them, starts the progress task, hands the chain and the host to
// the sink and, on every way out, stops the progress task (its closing line written) before it returns.
// A scan the watchdog melted down never returns its metrics: the meltdown ends the process, and where
// its exit action returns (tests) the scan fails.

#include <expected>
#include <memory>
#include <string>

#include "dal_traits/dal_traits.hpp"
#include "fs_scan_models/host_info.hpp"
#include "scan_pipeline/metrics.hpp"
#include "scan_pipeline/scan_chain.hpp"
#include "scan_pipeline/watchdog.hpp"
#include "scanner_core_traits/types/error.hpp"
#include "sink_traits/metadata_sink.hpp"

namespace scan_pipeline::local_fs_pipeline {

// Timings, outputs and read-ahead of the scan's helpers; the defaults are the production ones.
struct PipelineOptions {
    watchdog::WatchdogTimings watchdog_timings{};
    watchdog::ExitAction watchdog_exit = watchdog::exit_process;
    // The progress line goes to standard error through the console (model_types/console.hpp).
    metrics::ProgressTask::Options progress{};
    ReadAheadOptions read_ahead = default_read_ahead();
    // The traversal's watch (dal_traits::FilesystemTraversal::walk_watch), bound to the scan's watchdog and
    // dead letters for the time of the scan; none for a path stream of other origin.
    std::shared_ptr<dal_traits::WalkWatch> walk_watch;
};

// What memory that runs out for good while a scan is set up, before its first file, is said to have stopped
// (model_types::memory_relief::OutOfMemoryAt).
inline constexpr const char* kOutOfMemoryStartingTheScan = "Out of memory while starting the scan";

std::expected<std::shared_ptr<metrics::ScanMetrics>, scanner_core_traits::types::Error> perform_local_fs_scan(
    std::string config_file_path, const dal_traits::FilesystemTraversalMetrics& traversal_metrics,
    dal_traits::EntryStream entries, ReaderFactory reader_factory, Extractors extractors,
    sink_traits::BoxMetadataSink sink, fs_scan_models::HostInfo host_info, PipelineOptions options = {});

// The same over a stream of paths, as entries known by their path alone.
std::expected<std::shared_ptr<metrics::ScanMetrics>, scanner_core_traits::types::Error> perform_local_fs_scan(
    std::string config_file_path, const dal_traits::FilesystemTraversalMetrics& traversal_metrics,
    dal_traits::PathStream paths, ReaderFactory reader_factory, Extractors extractors,
    sink_traits::BoxMetadataSink sink, fs_scan_models::HostInfo host_info, PipelineOptions options = {});

}  // namespace scan_pipeline::local_fs_pipeline
