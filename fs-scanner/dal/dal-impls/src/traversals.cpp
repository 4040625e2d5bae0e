#include <memory>
#include <utility>

#include "dal_impls/async_fs_traversal.hpp"
#include "dal_impls/sync_fs_traversal.hpp"
#include "traversal_cores.hpp"
#include "vorn_stream_ext/finalization_callbacks_ext.hpp"

namespace dal_impls {

namespace {

using dal_traits::EntryItem;

// The stream of a traversal core's items. Memory that runs out in the walk is the core's to handle (each of its
// steps is done again, and at worst named in an error item); what comes out of it is only OutOfMemoryAt, when the
// walk can't go on.
template <class Core>
class CoreStream final : public model_types::Stream<EntryItem> {
public:
    template <class... Args>
    explicit CoreStream(Args&&... args) : core_(std::forward<Args>(args)...) {}
    std::optional<EntryItem> next() override {
        if (done_) return std::nullopt;
        std::optional<EntryItem> item = core_.next();
        if (!item) done_ = true;
        return item;
    }

private:
    Core core_;
    bool done_ = false;
};

dal_traits::EntryStream finalised(dal_traits::EntryStream inner, dal_traits::FilesystemTraversalMetrics& metrics) {
    return vorn_stream_ext::with_finalization_callbacks<EntryItem>(
        std::move(inner), [&metrics] { metrics.stop_chronometer(); }, [] {});
}

}  // namespace

dal_traits::Error StatelessFsTraversal::instantiation_error(const ExclusionCompileError& e) {
    return dal_traits::DalInstantiationError{model_types::AnyError(e.engine_text), e.message()};
}

dal_traits::PathStream StatelessFsTraversal::traverse_filesystem() const { return dal_traits::paths_of(traverse_entries()); }

dal_traits::EntryStream SyncFsTraversalDal::traverse_entries() const {
    using Core = detail::SyncTraversalCore<dal_traits::FilesystemTraversalMetrics>;
    return finalised(std::make_unique<CoreStream<Core>>(roots_, exclusions_, metrics_, walk_watch().get()), metrics_);
}

dal_traits::EntryStream AsyncFsTraversalDal::traverse_entries() const {
    using Core = detail::AsyncTraversalCore<dal_traits::FilesystemTraversalMetrics>;
    return finalised(std::make_unique<CoreStream<Core>>(roots_, exclusions_, metrics_, detail::listing_shape(),
                                                          walk_watch().get()),
                     metrics_);
}

}  // namespace dal_impls
