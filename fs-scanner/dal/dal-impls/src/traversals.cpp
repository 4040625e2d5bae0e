#include <cerrno>
#include <chrono>
#include <filesystem>
#include <new>
#include <thread>
#include <memory>
#include <utility>

#include "dal_impls/async_fs_traversal.hpp"
#include "dal_impls/sync_fs_traversal.hpp"
#include "model_types/io_error.hpp"
#include "traversal_cores.hpp"
#include "vorn_stream_ext/finalization_callbacks_ext.hpp"

namespace dal_impls {

namespace {

using dal_traits::EntryItem;

EntryItem to_item(detail::WalkItem item) {
    if (auto* p = std::get_if<detail::WalkPath>(&item)) return std::move(*p);
    auto& f = std::get<detail::WalkFailure>(item);
    model_types::AnyError cause =
        f.os_error != 0 ? model_types::AnyError::from(model_types::IoError::from_errno(f.os_error))
                        : model_types::AnyError(f.custom_text);
    return std::unexpected(dal_traits::Error{dal_traits::TraversalError{std::move(cause), std::move(f.message)}});
}

// The item of an entry that memory ran out for while it was being read (and so was passed over).
EntryItem out_of_memory_item() {
    return std::unexpected(dal_traits::Error{dal_traits::TraversalError{
        model_types::AnyError::from(model_types::IoError::from_errno(ENOMEM)),
        "Error traversing the filesystem: out of memory while reading an entry, which is passed over"}});
}

// Memory that runs out while the core produces an item costs that item only: it becomes an error item, counted
// with the traversal's errors, and the walk goes on with the next entry. That item is made ahead of need, so
// that handing it out takes no memory; when memory ran out for making it too, it is made again as soon as there
// is memory (the scan lets go of a file that ran out), and only a walk that finds none for seconds gives up.
template <class Core>
class CoreStream final : public model_types::Stream<EntryItem> {
public:
    template <class... Args>
    explicit CoreStream(dal_traits::FilesystemTraversalMetrics& metrics, Args&&... args)
        : metrics_(metrics), core_(std::forward<Args>(args)...) {}
    std::optional<EntryItem> next() override {
        if (done_) return std::nullopt;
        try {
            if (!spare_) spare_ = out_of_memory_item();
        } catch (const std::bad_alloc&) {
            // Made again at the next item.
        }
        try {
            auto item = core_.next();
            if (!item) {
                done_ = true;
                return std::nullopt;
            }
            return to_item(std::move(*item));
        } catch (const std::bad_alloc&) {
            for (int tries = 0; !spare_; ++tries) {
                try {
                    spare_ = out_of_memory_item();
                } catch (const std::bad_alloc&) {
                    if (tries == kSpareTries) throw;
                    std::this_thread::sleep_for(kSpareWait);
                }
            }
            metrics_.inc_errors_count();
            return std::exchange(spare_, std::nullopt);
        }
    }

private:
    static constexpr int kSpareTries = 1000;
    static constexpr std::chrono::milliseconds kSpareWait{10};

    dal_traits::FilesystemTraversalMetrics& metrics_;
    Core core_;
    std::optional<EntryItem> spare_;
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
    return finalised(std::make_unique<CoreStream<Core>>(metrics_, roots_, exclusions_, metrics_, walk_watch().get()), metrics_);
}

dal_traits::EntryStream AsyncFsTraversalDal::traverse_entries() const {
    using Core = detail::AsyncTraversalCore<dal_traits::FilesystemTraversalMetrics>;
    return finalised(std::make_unique<CoreStream<Core>>(metrics_, roots_, exclusions_, metrics_, kListingWorkers,
                                                          walk_watch().get()),
                     metrics_);
}

}  // namespace dal_impls
