#pragma once
// The traversal contract: the scan command asks a traversal object for its stream of paths and reads its
// counters for the progress line and the final report. The scan takes the same walk as a stream of entries,
// each path with what the traversal knows of it (fs_entry.hpp).

#include <expected>
#include <filesystem>
#include <memory>

#include "dal_traits/error.hpp"
#include "dal_traits/fs_entry.hpp"
#include "dal_traits/metrics.hpp"
#include "dal_traits/walk_watch.hpp"
#include "model_types/stream.hpp"

namespace dal_traits {

// One item of a traversal: a path, or one failure met during the traversal.
using PathItem = std::expected<std::filesystem::path, Error>;
using PathStream = model_types::BoxStream<PathItem>;

// The same as an entry.
using EntryItem = std::expected<FsEntry, Error>;
using EntryStream = model_types::BoxStream<EntryItem>;

class FilesystemTraversal {
public:
    virtual ~FilesystemTraversal() = default;
    // The traversal's stream of paths. The stream refers to this object and its counters: the object must
    // outlive it.
    virtual PathStream traverse_filesystem() const = 0;
    // The same walk, items and counters as traverse_filesystem, as entries. The default takes
    // traverse_filesystem's paths as entries known by their path alone.
    virtual EntryStream traverse_entries() const;
    // The traversal's counters, valid as long as the object.
    virtual const FilesystemTraversalMetrics& metrics() const = 0;
    // The watch the traversal's streams report their blocking calls to (walk_watch.hpp); a traversal that
    // makes no such calls of its own ignores it.
    const std::shared_ptr<WalkWatch>& walk_watch() const { return walk_watch_; }

private:
    std::shared_ptr<WalkWatch> walk_watch_ = std::make_shared<WalkWatch>();
};

// A path stream as entries known by their path alone, and an entry stream as its paths; items pass one for one.
EntryStream entries_of(PathStream paths);
PathStream paths_of(EntryStream entries);

}  // namespace dal_traits
