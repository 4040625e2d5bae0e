/*
 * Shared base of the traversals, holding their roots, their compiled exclusions and their
 * counters. A derived traversal is made through `create_with`, which compiles the exclusion
 * expressions before the object exists, so a traversal never holds an uncompiled list. The
 * counters are `mutable`, so the const traversal methods can move them.
 */
#pragma once
// What both stateless traversals hold: their roots, their compiled exclusions and their counters.

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dal_impls/exclusions.hpp"
#include "dal_traits/dal_traits.hpp"

namespace dal_impls {

class StatelessFsTraversal : public dal_traits::FilesystemTraversal {
public:
    const dal_traits::FilesystemTraversalMetrics& metrics() const override { return metrics_; }
    // traverse_entries' items as paths.
    dal_traits::PathStream traverse_filesystem() const override;
    bool is_excluded(std::string_view text) const { return exclusions_.is_excluded(text); }

protected:
    StatelessFsTraversal(std::vector<std::string> roots, Exclusions exclusions)
        : roots_(std::move(roots)), exclusions_(std::move(exclusions)) {}

    // The `create` of each traversal.
    template <class Traversal>
    static std::expected<std::unique_ptr<Traversal>, dal_traits::Error> create_with(
        std::vector<std::string> roots, const std::vector<std::string>& excluded_path_regexes) {
        auto exclusions = Exclusions::compile(excluded_path_regexes);
        // The first expression that fails to compile ends creation here, and its compile error
        // becomes the `dal_traits::Error` through `instantiation_error`; no traversal is built.
        if (!exclusions) return std::unexpected(instantiation_error(exclusions.error()));
        return std::make_unique<Traversal>(std::move(roots), std::move(*exclusions));
    }

    std::vector<std::string> roots_;
    Exclusions exclusions_;
    // Read through `metrics()` while the walk moves them.
    mutable dal_traits::FilesystemTraversalMetrics metrics_;

private:
    static dal_traits::Error instantiation_error(const ExclusionCompileError& e);
};

}  // namespace dal_impls
