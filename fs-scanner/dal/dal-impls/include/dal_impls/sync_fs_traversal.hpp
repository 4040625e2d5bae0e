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

#include "dal_impls/stateless_fs_traversal.hpp"

namespace dal_impls {

class SyncFsTraversalDal final : public StatelessFsTraversal {
public:
    // Compiles the exclusions; the first that does not compile gives a DalInstantiationError.
    // Nothing is read from the file system.
    static std::expected<std::unique_ptr<SyncFsTraversalDal>, dal_traits::Error> create(
        std::vector<std::string> roots, const std::vector<std::string>& excluded_path_regexes) {
        return create_with<SyncFsTraversalDal>(std::move(roots), excluded_path_regexes);
    }

    dal_traits::EntryStream traverse_entries() const override;

    SyncFsTraversalDal(std::vector<std::string> roots, Exclusions exclusions)
        : StatelessFsTraversal(std::move(roots), std::move(exclusions)) {}
};

}  // namespace dal_impls
