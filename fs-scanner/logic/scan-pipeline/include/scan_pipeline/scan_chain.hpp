#pragma once
// The lazy chain of stages between the traversal's path stream and the sink: one path, one
// extractor and one scanned object at a time, nothing computed before the sink asks for it.
//
// Per path item: a traversal error becomes a DalError item; a path is registered with the
// watchdog under key 0 (a refusal ends the stream), dropped when dead-listed, and otherwise gets
// a fresh reader and storage map and is offered to each extractor in list order. A finding
// becomes one scanned object (a network finding one per record), filled with the file's size,
// permissions and modification time (looked up once per file); a failed lookup turns the object
// into a ContentReaderError item. Every item leaving the chain removes the watchdog entry.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "dal_traits/dal_traits.hpp"
#include "fs_scan_models/scanned_object.hpp"
#include "model_types/stream.hpp"
#include "scan_pipeline/metrics.hpp"
#include "scan_pipeline/watchdog.hpp"
#include "scanner_core_traits/content_reader.hpp"
#include "scanner_core_traits/match_extract.hpp"
#include "scanner_core_traits/types/error.hpp"

namespace scan_pipeline {

using ScanItem = std::expected<fs_scan_models::OnPremAgentScannedObject, scanner_core_traits::types::Error>;
using ScanStream = model_types::BoxStream<ScanItem>;

// Makes the content reader of one path.
using ReaderFactory = std::function<std::unique_ptr<scanner_core_traits::ContentReader>(const std::filesystem::path&)>;

// The extractors in the order they are asked.
using Extractors = std::vector<std::shared_ptr<const scanner_core_traits::MatchAndExtract>>;

ScanStream build_scan_chain(dal_traits::PathStream paths, ReaderFactory reader_factory, Extractors extractors,
                            std::shared_ptr<watchdog::ScanWatchdog> watchdog,
                            std::shared_ptr<const watchdog::DeadLetterManager> dead_letters,
                            std::shared_ptr<metrics::ScanMetrics> metrics);

}  // namespace scan_pipeline
