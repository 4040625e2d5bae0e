#include "scan_pipeline/local_fs_pipeline.hpp"

#include <chrono>
#include <optional>
#include <utility>

#include "model_types/memory_relief.hpp"

namespace scan_pipeline::local_fs_pipeline {

namespace {

using model_types::memory_relief::second_try_or;

constexpr const char* kStarting = kOutOfMemoryStartingTheScan;

}  // namespace

std::expected<std::shared_ptr<metrics::ScanMetrics>, scanner_core_traits::types::Error> perform_local_fs_scan(
    std::string config_file_path, const dal_traits::FilesystemTraversalMetrics& traversal_metrics,
    dal_traits::PathStream paths, ReaderFactory reader_factory, Extractors extractors,
    sink_traits::BoxMetadataSink sink, fs_scan_models::HostInfo host_info, PipelineOptions options) {
    return perform_local_fs_scan(std::move(config_file_path), traversal_metrics, dal_traits::entries_of(std::move(paths)),
                                 std::move(reader_factory), std::move(extractors), std::move(sink), std::move(host_info),
                                 std::move(options));
}

std::expected<std::shared_ptr<metrics::ScanMetrics>, scanner_core_traits::types::Error> perform_local_fs_scan(
    std::string config_file_path, const dal_traits::FilesystemTraversalMetrics& traversal_metrics,
    dal_traits::EntryStream entries, ReaderFactory reader_factory, Extractors extractors,
    sink_traits::BoxMetadataSink sink, fs_scan_models::HostInfo host_info, PipelineOptions options) {
    auto services = watchdog::start_watchdog_services(config_file_path, options.watchdog_timings,
                                                      std::move(options.watchdog_exit));
    if (!services) return std::unexpected(std::move(services.error()));

    // Nothing of the scan has begun before its metrics, its chain and its progress line are made: each is made once
    // more after a wait for memory when memory runs out while it is made (the chain leaves the stream of entries
    // as it was then).
    const auto progress_start = std::chrono::steady_clock::now();
    auto scan_metrics = second_try_or(kStarting, [&] { return std::make_shared<metrics::ScanMetrics>(&traversal_metrics); });
    // The traversal reports its own blocking calls from the first item on, and skips the dead letters.
    ScanStream chain = second_try_or(kStarting, [&] {
        return build_scan_chain(std::move(entries), reader_factory, extractors, services->watchdog, services->manager,
                                scan_metrics, options.read_ahead, options.walk_watch);
    });

    std::expected<void, sink_traits::types::Error> consumed;
    {
        std::optional<metrics::ProgressTask> progress;
        second_try_or(kStarting,
                      [&] { progress.emplace(progress_start, traversal_metrics, scan_metrics, options.progress); });
        // A record the sink could not write for want of memory is its file's error, like one the chain gives, and
        // no longer one of its records.
        consumed = sink->consume_scanned_metadata(
            std::move(host_info), std::move(chain),
            sink_traits::CountUndelivered([m = scan_metrics.get()] { m->inc_sink_errors_count(); },
                                          [m = scan_metrics.get()] { m->record_lost_to_memory(); }));
        progress->stop();
    }
    // A meltdown ends the process; only an exit action that returns (a test's) lets the scan get here after one,
    // and the scan did not complete.
    if (services->watchdog->melted_down())
        return std::unexpected(scanner_core_traits::types::misc_error(
            "`perform_local_fs_scan()`: The watchdog gave up while scanning filesystem"));
    if (!consumed)
        return std::unexpected(scanner_core_traits::types::Error{scanner_core_traits::types::SinkError{
            "`perform_local_fs_scan()`: Sink error while scanning filesystem",
            model_types::AnyError::from(std::move(consumed.error()))}});
    return scan_metrics;
}

}  // namespace scan_pipeline::local_fs_pipeline
