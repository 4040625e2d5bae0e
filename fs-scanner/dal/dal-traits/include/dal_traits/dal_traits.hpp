#pragma once
// The traversal contract: the scan command asks a traversal object for its stream of paths and reads its
// counters for the progress line and the final report.

#include <expected>
#include <filesystem>

#include "dal_traits/error.hpp"
#include "dal_traits/metrics.hpp"
#include "model_types/stream.hpp"

namespace dal_traits {

// One item of a traversal: a path, or one failure met during the traversal.
using PathItem = std::expected<std::filesystem::path, Error>;
using PathStream = model_types::BoxStream<PathItem>;

class FilesystemTraversal {
public:
    virtual ~FilesystemTraversal() = default;
    // The traversal's stream of paths. The stream refers to this object and its counters: the object must
    // outlive it.
    virtual PathStream traverse_filesystem() const = 0;
    // The traversal's counters, valid as long as the object.
    virtual const FilesystemTraversalMetrics& metrics() const = 0;
};

}  // namespace dal_traits
