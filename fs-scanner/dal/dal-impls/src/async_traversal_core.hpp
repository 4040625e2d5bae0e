#pragma once
// The breadth-first traversal over the breadth-first lister (bfs_lister.hpp); what both traversals share is told
// in traversal_cores.hpp.

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bfs_lister.hpp"
#include "dal_impls/exclusions.hpp"
#include "model_types/memory_relief.hpp"
#include "spare_failure.hpp"
#include "walk_item.hpp"

namespace dal_impls::detail {

// Breadth-first across all roots: roots are listed whatever they are and never tested or
// counted (a root dead-listed by its bytes is not listed); excluded entries are pruned; every non-directory
// entry (links of any kind included) is yielded.
template <class Metrics>
class AsyncTraversalCore {
public:
    AsyncTraversalCore(const std::vector<std::string>& roots, const Exclusions& exclusions, Metrics& metrics,
                       ListingShape shape, const dal_traits::WalkWatch* watch = nullptr)
        : exclusions_(exclusions), metrics_(metrics), watch_(watch), roots_(&roots), shape_(shape) {
        for (const std::string& root : roots) longest_dir_ = std::max(longest_dir_, root.size());
    }

    std::optional<dal_traits::EntryItem> next() {
        namespace memory_relief = model_types::memory_relief;
        using What = BfsLister::Passed::What;
        for (;;) {
            prepare_spare(spare_, kMessageRoom, longest_dir_ + 1 + NAME_MAX);
            if (!lister_) {
                // Made at the first item, once the watch knows the dead letters. When memory runs out for it twice,
                // the first root is named and the lister made of the others.
                try {
                    memory_relief::second_try([&] { make_lister(); });
                } catch (const std::bad_alloc&) {
                    if (first_root_ >= roots_->size()) return std::nullopt;
                    return out_of_memory_item(What::Directory, (*roots_)[first_root_++], {});
                }
            }
            if (!held_) {
                try {
                    held_ = memory_relief::second_try([&] { return lister_->next_event(); });
                } catch (const std::bad_alloc&) {
                    const BfsLister::Passed passed = lister_->pass_over();
                    return out_of_memory_item(passed.what, passed.dir, passed.name);
                }
                if (!held_) return std::nullopt;
            }
            try {
                std::optional<dal_traits::EntryItem> item = memory_relief::second_try([&] { return take(*held_); });
                held_.reset();
                if (item) return item;
            } catch (const std::bad_alloc&) {
                // Named as what it is: a directory not listed, an entry (a directory that could not be queued
                // among them), or the entries of a listing.
                const ListingEvent& ev = *held_;
                const What what = ev.kind == ListingEvent::Kind::OpenFailed ? What::Directory
                                  : ev.kind == ListingEvent::Kind::Entry ||
                                          (ev.kind == ListingEvent::Kind::Lost && !ev.name.empty())
                                      ? (queueing_ ? What::Directory : What::Entry)
                                      : What::Listing;
                dal_traits::EntryItem item =
                    what == What::Directory && ev.kind != ListingEvent::Kind::OpenFailed
                        ? out_of_memory_item(What::Directory, spare_.join(*ev.dir, ev.name), {})
                        : out_of_memory_item(what, *ev.dir, ev.name);
                held_.reset();
                return item;
            }
        }
    }

private:
    void make_lister() {
        std::vector<std::string> roots;
        for (std::size_t i = first_root_; i < roots_->size(); ++i) {
            const std::string& root = (*roots_)[i];
            if (!watch_ || watch_->dead_listing(root) != dal_traits::DeadListing::Yes) roots.push_back(root);
        }
        lister_.emplace(std::move(roots), shape_.workers, shape_.buffer_cap, watch_, shape_.listed_ahead);
    }

    // The item of `ev`, or nothing for an entry that is not yielded; the counters move only once it is had.
    std::optional<dal_traits::EntryItem> take(ListingEvent& ev) {
        queueing_ = false;
        switch (ev.kind) {
            case ListingEvent::Kind::End:
                return std::nullopt;
            case ListingEvent::Kind::OpenFailed:
                return counted_failure("Error traversing through directory '" + quoted_path(*ev.dir) + "': " +
                                           os_error_text(ev.os_error),
                                       ev.os_error);
            case ListingEvent::Kind::Lost:  // the listing goes on
                if (!ev.name.empty())
                    return counted_failure("Error reading entry's " + quoted_path(join_path(*ev.dir, ev.name)) +
                                               " metadata: " + os_error_text(ev.os_error),
                                           ev.os_error);
                [[fallthrough]];
            case ListingEvent::Kind::ReadFailed:
                return counted_failure("Error reading entries of '" + quoted_path(*ev.dir) + "': " +
                                           os_error_text(ev.os_error),
                                       ev.os_error);
            case ListingEvent::Kind::Entry:
                break;
        }
        std::string path = join_path(*ev.dir, ev.name);
        if (exclusions_.is_excluded_path(path)) {
            metrics_.inc_excluded_entries_count();
            return std::nullopt;
        }
        const dal_traits::DeadListing dead = watch_ ? watch_->dead_listing(path) : dal_traits::DeadListing::No;
        if (skipped_as_dead(dead, ev.type)) {
            metrics_.inc_traversed_entries_count();
            return std::nullopt;
        }
        const std::size_t name_offset = path.size() - ev.name.size();
        unsigned char type = ev.type;
        bool is_dir = type == DT_DIR;
        if (type == DT_UNKNOWN) {
            const bool relative = ev.handle && ev.handle->fd() >= 0;
            struct stat st {};
            int rc;
            {
                const dal_traits::WalkWatch::Call call(watch_, path);
                rc = ::fstatat(relative ? ev.handle->fd() : AT_FDCWD, path.c_str() + (relative ? name_offset : 0),
                               &st, AT_SYMLINK_NOFOLLOW);
            }
            if (rc != 0) {
                const int err = errno;
                dal_traits::EntryItem item =
                    failure_item("Error reading entry's " + quoted_path(path) + " metadata: " + os_error_text(err), err);
                metrics_.inc_traversed_entries_count();
                metrics_.inc_errors_count();
                return item;
            }
            is_dir = (st.st_mode & 0170000) == 0040000;
            type = static_cast<unsigned char>(IFTODT(st.st_mode));
            if (skipped_as_dead(dead, type)) {
                metrics_.inc_traversed_entries_count();
                return std::nullopt;
            }
        }
        if (is_dir) {
            queueing_ = true;
            const std::size_t length = path.size();
            lister_->enqueue(std::move(path));
            longest_dir_ = std::max(longest_dir_, length);
            metrics_.inc_traversed_entries_count();
            return std::nullopt;
        }
        metrics_.inc_traversed_entries_count();
        return WalkPath{std::move(path), std::move(ev.handle), name_offset, type};
    }

    std::optional<dal_traits::EntryItem> counted_failure(std::string message, int os_error) {
        dal_traits::EntryItem item = failure_item(std::move(message), os_error);
        metrics_.inc_errors_count();
        return item;
    }

    // The item naming what memory ran out for:
    //   a directory  "Error traversing through directory '\"<dir>\"': Cannot allocate memory (os error 12)"
    //   a listing    "Error reading entries of '\"<dir>\"': Cannot allocate memory (os error 12)"
    //   an entry     "Error reading entry's \"<dir>/<name>\" metadata: Cannot allocate memory (os error 12)"
    dal_traits::EntryItem out_of_memory_item(BfsLister::Passed::What what, std::string_view dir, std::string_view name) {
        using What = BfsLister::Passed::What;
        if (!spare_.ready()) throw model_types::memory_relief::OutOfMemoryAt(kWalkOutOfMemory);
        spare_.start();
        switch (what) {
            case What::Directory:
                spare_.raw("Error traversing through directory '");
                spare_.quoted(dir);
                spare_.raw("': ");
                break;
            case What::Listing:
                spare_.raw("Error reading entries of '");
                spare_.quoted(dir);
                spare_.raw("': ");
                break;
            case What::Entry:
                spare_.raw("Error reading entry's ");
                spare_.quoted(spare_.join(dir, name));
                spare_.raw(" metadata: ");
                break;
        }
        spare_.os_text();
        metrics_.inc_errors_count();
        return spare_.take();
    }

    const Exclusions& exclusions_;
    Metrics& metrics_;
    const dal_traits::WalkWatch* watch_;
    const std::vector<std::string>* roots_;
    ListingShape shape_;
    std::size_t first_root_ = 0;  // the roots before it were named for want of memory, and are not listed
    std::size_t longest_dir_ = 0;  // of the roots and the directories queued
    std::optional<BfsLister> lister_;
    // The lister's event being made into an item: kept until it is, so that a step done again finds it.
    std::optional<ListingEvent> held_;
    bool queueing_ = false;  // the item being made is a directory's, being queued
    SpareFailure spare_;
};

}  // namespace dal_impls::detail
