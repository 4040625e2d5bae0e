#pragma once
// Breadth-first traversal across all roots together. Roots are listed whatever they are and never
// tested or counted; an excluded entry is skipped together with everything below it; an entry's
// type is its own (links are yielded, never followed). A few worker threads read the listings of
// the next queued directories ahead; the order, the counters and the messages are decided as the
// consumer asks for items. The listing threads are three, or as many as the CPUs the process may run on when
// fewer, and fewer still under a small memory limit.

#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dal_impls/stateless_fs_traversal.hpp"

namespace dal_impls {

class AsyncFsTraversalDal final : public StatelessFsTraversal {
public:
    // Compiles the exclusions; the first that does not compile gives a DalInstantiationError.
    // Nothing is read from the file system.
    static std::expected<std::unique_ptr<AsyncFsTraversalDal>, dal_traits::Error> create(
        std::vector<std::string> roots, const std::vector<std::string>& excluded_path_regexes) {
        return create_with<AsyncFsTraversalDal>(std::move(roots), excluded_path_regexes);
    }

    dal_traits::EntryStream traverse_entries() const override;

    AsyncFsTraversalDal(std::vector<std::string> roots, Exclusions exclusions)
        : StatelessFsTraversal(std::move(roots), std::move(exclusions)) {}
};

}  // namespace dal_impls
