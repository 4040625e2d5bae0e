#pragma once
// The lazy chain of stages between the traversal's path stream and the sink: one path, one
// extractor and one scanned object at a time, nothing computed before the sink asks for it.
//
// Per path item: a traversal error becomes a DalError item; a path is dropped when dead-listed, and
// otherwise gets a fresh reader and storage map and is offered to each extractor in list order. A
// finding becomes one scanned object (a network finding one per record), filled with the file's size,
// permissions and modification time (looked up once per file); a failed lookup turns the object into
// a ContentReaderError item.
//
// The watchdog entry (key 0) names the file exactly while the chain works inside it: registered when
// the chain takes the file and again each time it resumes the file after one of its items left,
// removed when an item leaves and when the file is done. Nothing is registered while the chain waits
// for the traversal nor once the stream has ended. Once the watchdog has decided on a meltdown, the
// stream neither takes another file nor ends before the meltdown has ended the process; only an exit
// action that returns (a test's) gets the refusal, which ends the stream. The traversal reports its own
// blocking calls to its watch (dal_traits::WalkWatch), which the chain binds for its life: they are
// registered by the path they are made for (its bytes) and the dead letters are the paths the walk skips.
//
// Read-ahead (ReadAheadOptions): the chain may take the next few items of the traversal before the sink asks
// for them, make the readers of those files and have worker threads run the extractors' `prepare` on them
// (for the framework: the match phase, the 1024-byte head read), and, when every extractor answers ahead, the
// `extract` calls of those that matched, within a budget of whole-file bytes, so that the file is ready when
// its turn comes. Everything the sink sees is still decided in traversal order, as the sink asks: the watchdog
// registration (made before the chain waits for a worker inside the file), the items and their counters.
// Dead-listed paths are never prepared. The files ahead are bounded, and dropped with the chain (workers still
// inside a file finish it unwatched).
// With read-ahead the walk runs on a thread of its own, so that a call that hangs in the walk never keeps the
// chain from delivering the files found before it; the chain waits for the walk, holding no entry, only when
// it has nothing else to hand out. A call of the walk is watched (under a key of its own, 1) only from then,
// as the scan would have made it without read-ahead: the watchdog's trips, lines and meltdowns come as they
// would without it.
// A path stream paced by the scan command must not be read ahead: the scan command turns it off then.
//
// Memory that runs out while a file is inspected (std::bad_alloc) costs that file at most: it is tried once more
// alone, after everything it and the files read ahead hold has been let go of (the workers wait meanwhile) and
// the allocator has given back what is free; the items its first try gave are not given again. Only when that
// try runs out too does the file get its one error item, "Out of memory while inspecting file ...".

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <type_traits>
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

// Makes the content reader of one file from its entry: what the traversal knows of it (its directory, name
// and type), or, for a factory of paths, from its path alone. Called on the scan's thread only.
class ReaderFactory {
public:
    using Reader = std::unique_ptr<scanner_core_traits::ContentReader>;

    ReaderFactory() = default;
    template <class F>
        requires std::is_invocable_r_v<Reader, F&, const dal_traits::FsEntry&>
    ReaderFactory(F make) : make_(std::move(make)) {}
    template <class F>
        requires(!std::is_invocable_r_v<Reader, F&, const dal_traits::FsEntry&> &&
                 std::is_invocable_r_v<Reader, F&, const std::filesystem::path&>)
    ReaderFactory(F make)
        : make_([make = std::move(make)](const dal_traits::FsEntry& entry) mutable {
              return make(std::filesystem::path(entry.path));
          }) {}

    Reader operator()(const dal_traits::FsEntry& entry) const { return make_(entry); }

private:
    std::function<Reader(const dal_traits::FsEntry&)> make_;
};

// The extractors in the order they are asked.
using Extractors = std::vector<std::shared_ptr<const scanner_core_traits::MatchAndExtract>>;

// How far the chain reads ahead: at most `files` items of the traversal taken before their turn, prepared by
// `workers` threads (and up to twice as many more found by the walk ahead of them). Each file holds its
// reader, its storage and its 1024-byte head; a file some extractor matched is also read whole and extracted
// by the worker, as long as the whole files so held stay within `bytes` (a file longer than that is read and
// extracted at its turn, on the chain's thread). 0 files: no read-ahead, the chain takes each path when the
// sink asks; 0 bytes: the workers extract nothing.
struct ReadAheadOptions {
    std::size_t files = 0;
    std::size_t workers = 0;
    std::uint64_t bytes = 0;
};

// The read-ahead the scan uses unless told otherwise: 128 files (fewer when the process may open few
// descriptors), as many workers as there are CPUs beyond two, at most five (none on a machine of one or two
// CPUs, or with fewer than 8 files' worth of descriptors), 2 MiB of whole files.
ReadAheadOptions default_read_ahead();

// `options` within what the memory limit found at start leaves the scan (model_types::process_limits::scan_room):
// each figure at most the room's, and no read-ahead without a worker. The chain reads ahead within it.
ReadAheadOptions within_room(ReadAheadOptions options);

// `walk_watch`: the watch the entries' traversal reports to (dal_traits::FilesystemTraversal::walk_watch), or
// none for a stream of other origin. `entries` is taken only once the chain is built: when memory runs out while
// it is built (std::bad_alloc), the stream is still the caller's, and the building can be done again.
ScanStream build_scan_chain(dal_traits::EntryStream&& entries, ReaderFactory reader_factory, Extractors extractors,
                            std::shared_ptr<watchdog::ScanWatchdog> watchdog,
                            std::shared_ptr<const watchdog::DeadLetterManager> dead_letters,
                            std::shared_ptr<metrics::ScanMetrics> metrics, ReadAheadOptions read_ahead = {},
                            std::shared_ptr<dal_traits::WalkWatch> walk_watch = nullptr);

// The same over a stream of paths, as entries known by their path alone.
ScanStream build_scan_chain(dal_traits::PathStream paths, ReaderFactory reader_factory, Extractors extractors,
                            std::shared_ptr<watchdog::ScanWatchdog> watchdog,
                            std::shared_ptr<const watchdog::DeadLetterManager> dead_letters,
                            std::shared_ptr<metrics::ScanMetrics> metrics, ReadAheadOptions read_ahead = {},
                            std::shared_ptr<dal_traits::WalkWatch> walk_watch = nullptr);

}  // namespace scan_pipeline
