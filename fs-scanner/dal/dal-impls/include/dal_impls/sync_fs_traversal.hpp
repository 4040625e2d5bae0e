#pragma once
// Synchronous depth-first traversal: each root walked in turn (a root that is a symbolic link is
// followed, links below it never are), every directory reported before its contents, entries in
// listing order. Excluded entries are counted and not yielded, but the walk still descends below
// them. Directories, and links to directories, are not yielded; everything else is.

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dal_impls/exclusions.hpp"
#include "dal_traits/dal_traits.hpp"

namespace dal_impls {

class SyncFsTraversalDal final : public dal_traits::FilesystemTraversal {
public:
    // Compiles the exclusions; the first that does not compile gives a DalInstantiationError.
    // Nothing is read from the file system.
    static std::expected<std::unique_ptr<SyncFsTraversalDal>, dal_traits::Error> create(
        std::vector<std::string> roots, const std::vector<std::string>& excluded_path_regexes);

    dal_traits::PathStream traverse_filesystem() const override;
    const dal_traits::FilesystemTraversalMetrics& metrics() const override { return metrics_; }
    bool is_excluded(std::string_view text) const { return exclusions_.is_excluded(text); }

    SyncFsTraversalDal(std::vector<std::string> roots, Exclusions exclusions)
        : roots_(std::move(roots)), exclusions_(std::move(exclusions)) {}

private:
    std::vector<std::string> roots_;
    Exclusions exclusions_;
    mutable dal_traits::FilesystemTraversalMetrics metrics_;
};

}  // namespace dal_impls
