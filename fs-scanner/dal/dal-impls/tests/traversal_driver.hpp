/*
 * Builds a depth-first (sync) or breadth-first (async) traversal by Order, drains its path stream
 * to the end, then reads its counters. The counters are read only after the stream is exhausted,
 * while the traversal object is still alive, as the traversal contract requires.
 */
#pragma once
// Runs a traversal to its end and records its items ("P:<path>" / "E:<message>") and counters.

#include <memory>
#include <string>
#include <vector>

#include "dal_impls/async_fs_traversal.hpp"
#include "dal_impls/sync_fs_traversal.hpp"

namespace dal_impls_test {

enum class Order { Sync, Async };

struct Outcome {
    std::vector<std::string> items;
    unsigned traversed = 0, excluded = 0, errors = 0;
};

// Returns null when create fails, such as for an exclusion that does not compile; the error itself
// is dropped.
inline std::unique_ptr<dal_traits::FilesystemTraversal> make_traversal(Order order, const std::vector<std::string>& roots,
                                                                      const std::vector<std::string>& exclusions) {
    if (order == Order::Sync) {
        auto t = dal_impls::SyncFsTraversalDal::create(roots, exclusions);
        return t ? std::move(*t) : nullptr;
    }
    auto t = dal_impls::AsyncFsTraversalDal::create(roots, exclusions);
    return t ? std::move(*t) : nullptr;
}

inline Outcome run_traversal(Order order, const std::vector<std::string>& roots, const std::vector<std::string>& exclusions) {
    Outcome run;
    auto traversal = make_traversal(order, roots, exclusions);
    if (!traversal) {
        // A traversal that could not be built shows up as the single item "BAD" with all counters
        // at zero.
        run.items.push_back("BAD");
        return run;
    }
    auto stream = traversal->traverse_filesystem();
    while (auto item = stream->next()) {
        if (item->has_value())
            run.items.push_back("P:" + (*item)->native());
        else
            run.items.push_back("E:" + item->error().get_if<dal_traits::TraversalError>()->message);
    }
    run.traversed = traversal->metrics().get_traversed_entries_count();
    run.excluded = traversal->metrics().get_excluded_entries_count();
    run.errors = traversal->metrics().get_errors_count();
    return run;
}

}  // namespace dal_impls_test
