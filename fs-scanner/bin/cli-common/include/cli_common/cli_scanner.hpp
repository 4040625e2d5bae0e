#pragma once
// Module `cli_scanner`: the scan command. One whole scan from the effective configuration: the
// traversal chosen by `dal_impl`, its path stream (paced when a maximum rate is set), the
// extractor list, the sinks (only the last one built is used), the two scan banners, the
// extractors chosen by the scan switches, the per-file pipeline and, on success, the completion
// line and the metrics report on standard output. The banners, the completion line and the report are let go
// of when standard output does not take them; what the standard-output sink can't write fails the scan.
// The report is made before the completion line is written, so that a scan that says it completed has: memory
// that runs out while it is made is waited for and it is made once more; when that fails too, the scan throws
// model_types::memory_relief::OutOfMemoryAt("Out of memory while making the scan's report"), before the
// completion line. A sink for which memory does not come back even for the few bytes of its own lines throws its
// own OutOfMemoryAt the same way (sink_impls/stdout_sink.hpp, accumulator_sink.hpp).

#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli_configs/config/scanner_config.hpp"
#include "fs_scan_models/host_info.hpp"
#include "model_types/io_error.hpp"
#include "scan_pipeline/local_fs_pipeline.hpp"
#include "scan_pipeline/metrics.hpp"
#include "scan_pipeline/scan_chain.hpp"
#include "scanner_core_traits/types/error.hpp"
#include "sink_traits/metadata_sink.hpp"

namespace cli_common::cli_scanner {

// Why a scan ended without completing: the error text the program ends with, and, when standard output did not
// take the scan's records (the standard-output sink's failure), the write's error (a closed pipe is
// `BrokenPipe`); the program then ends with a line of its own for it, or with none for a closed pipe.
struct ScanFailure {
    ScanFailure(std::string text) : text(std::move(text)) {}  // NOLINT: implicit on purpose
    std::string text;
    std::optional<model_types::IoError> unwritten_records;
};

// Makes the content reader of one file from its entry, or from its path (the program passes
// CachedFileReader over PosixUncachedFileReader of the entry).
using ReaderFactory = scan_pipeline::ReaderFactory;

// Runs the scan. The result is a copy of the scan's metrics (without the link to the traversal's
// counters), or why it failed.
std::expected<scan_pipeline::metrics::ScanMetrics, ScanFailure> scan(cli_configs::config::ScannerConfig config,
                                                                     fs_scan_models::HostInfo host_info,
                                                                     ReaderFactory reader_factory);

// The same, with the pipeline's timings, outputs and read-ahead given (tests, the benchmark). When the
// traversal is paced, the read-ahead is off whatever is given.
std::expected<scan_pipeline::metrics::ScanMetrics, ScanFailure> scan(
    cli_configs::config::ScannerConfig config, fs_scan_models::HostInfo host_info, ReaderFactory reader_factory,
    scan_pipeline::local_fs_pipeline::PipelineOptions options);

// The sinks of the configuration, in the order standard output, (local-file notice), accumulator.
std::expected<std::vector<sink_traits::BoxMetadataSink>, scanner_core_traits::types::Error> sink_factory(
    const cli_configs::config::SinkConfig& sink_config);

// ["a", "b"] — a list of texts in the structure-dump form.
std::string dump_text_list(const std::vector<std::string>& texts);

// "a maximum rate of 1 file per second", "a maximum rate of N files per second",
// "a unlimited filesystem traversal speed".
std::string pace_text(const std::optional<std::uint32_t>& maximum_traversed_files_per_second);

}  // namespace cli_common::cli_scanner
