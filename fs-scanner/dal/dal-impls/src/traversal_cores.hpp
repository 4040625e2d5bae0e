#pragma once
// The two traversal algorithms over the walkers, independent of the item types of the
// traversal contract. `Metrics` needs inc_traversed_entries_count, inc_excluded_entries_count and
// inc_errors_count.
//
// Both report their blocking calls to the walk watch (may be null) and take its dead letters as
// exact-path exclusions, tested where the exclusion patterns are and before any status query: a
// dead-listed path is counted as traversed (not as excluded), never yielded, queried or entered. A path
// that an older letter names only by its text is skipped alike once its type (the listing's, else its
// status) shows it is not a directory; such a directory is entered.
//
// Memory that runs out is waited for and the step done again (model_types/memory_relief.hpp): the walkers'
// own steps in the walkers, and here the making of each item, which is all or nothing (the counters move once it
// is made). A step that runs out again becomes one error item, counted with the errors, that names what was
// lost: the entry, the directory not entered or listed, the root. Its room is made ahead (SpareFailure); when
// memory has run out for that too, the walk can't go on without losing what it can't name, and throws
// OutOfMemoryAt.

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <limits.h>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "bfs_lister.hpp"
#include "dal_impls/exclusions.hpp"
#include "model_types/memory_relief.hpp"
#include "spare_failure.hpp"
#include "sync_walker.hpp"
#include "walk_item.hpp"

namespace dal_impls::detail {

// The fixed part of a message that names a path (besides the root, and the path itself).
inline constexpr std::size_t kMessageRoom = 96;

// The spare item ready, when memory allows, for naming a path of `path` bytes; without it when not.
inline void prepare_spare(SpareFailure& spare, std::size_t fixed, std::size_t path) noexcept {
    try {
        model_types::memory_relief::second_try([&] { spare.prepare(fixed, path); });
    } catch (const std::bad_alloc&) {
        // Made again at the next item.
    }
}

inline bool may_be_directory(unsigned char type) {
    return type != DT_REG && type != DT_FIFO && type != DT_SOCK && type != DT_CHR && type != DT_BLK;
}

// Depth-first, synchronous: roots one after another, no pruning below excluded directories,
// directories (and links to them) not yielded.
template <class Metrics>
class SyncTraversalCore {
public:
    SyncTraversalCore(const std::vector<std::string>& roots, const Exclusions& exclusions, Metrics& metrics,
                      const dal_traits::WalkWatch* watch = nullptr)
        : roots_(roots), exclusions_(exclusions), metrics_(metrics), watch_(watch) {
        for (const std::string& root : roots_) longest_root_ = std::max(longest_root_, root.size());
    }

    std::optional<dal_traits::EntryItem> next() {
        for (;;) {
            prepare_spare(spare_, kMessageRoom + longest_root_,
                          walker_ ? walker_->stuck_room() : longest_root_ + 1 + NAME_MAX);
            if (!walker_) {
                if (root_index_ >= roots_.size()) return std::nullopt;
                current_root_ = &roots_[root_index_];
                try {
                    model_types::memory_relief::second_try([&] { walker_.emplace(*current_root_, 16, watch_); });
                } catch (const std::bad_alloc&) {
                    ++root_index_;
                    return out_of_memory_item(*current_root_);
                }
                ++root_index_;
            }
            if (!held_) {
                held_ = walker_->next();
                if (!held_) {
                    walker_.reset();
                    continue;
                }
            }
            if (const auto* lost = std::get_if<WalkerOutOfMemory>(&*held_)) {
                const std::string_view path = lost->path;
                held_.reset();  // (the path lives in the walker)
                return out_of_memory_item(path);
            }
            try {
                std::optional<dal_traits::EntryItem> item =
                    model_types::memory_relief::second_try([&] { return take(*held_); });
                held_.reset();
                if (item) return item;
            } catch (const std::bad_alloc&) {
                dal_traits::EntryItem item = out_of_memory_item(named(*held_));
                held_.reset();
                return item;
            }
        }
    }

private:
    // The item of `event`, or nothing for an entry that is not yielded; the counters move only once it is had.
    std::optional<dal_traits::EntryItem> take(WalkerEvent& event) {
        if (auto* err = std::get_if<WalkerError>(&event)) {
            dal_traits::EntryItem item =
                failure_item("Error traversing through path '" + *current_root_ + "': " + err->text(), err->os_error);
            metrics_.inc_errors_count();
            return item;
        }
        WalkerEntry& entry = std::get<WalkerEntry>(event);
        if (exclusions_.is_excluded_path(entry.path)) {
            metrics_.inc_excluded_entries_count();
            return std::nullopt;
        }
        if (entry.dead) {
            metrics_.inc_traversed_entries_count();
            return std::nullopt;
        }
        // Directories and links to them are not yielded. An entry the listing knows to be a regular file,
        // FIFO, socket or device is neither; the others (the root, directories, links, unknown types) are
        // asked, following links, and yielded when the question fails (a directory without search
        // permission, for one).
        bool is_dir = false;
        if (may_be_directory(entry.type)) {
            const bool relative = entry.dir && entry.dir->fd() >= 0;
            struct stat st {};
            int rc;
            {
                const dal_traits::WalkWatch::Call call(watch_, entry.path);
                rc = ::fstatat(relative ? entry.dir->fd() : AT_FDCWD,
                               entry.path.c_str() + (relative ? entry.name_offset : 0), &st, 0);
            }
            is_dir = rc == 0 && S_ISDIR(st.st_mode);
        }
        metrics_.inc_traversed_entries_count();
        if (is_dir) return std::nullopt;
        return WalkPath{std::move(entry.path), std::move(entry.dir), entry.name_offset, entry.type};
    }

    // The path an event that memory ran out for is about.
    std::string_view named(const WalkerEvent& event) const {
        if (const auto* err = std::get_if<WalkerError>(&event)) return err->path ? *err->path : *current_root_;
        return std::get<WalkerEntry>(event).path;
    }

    // "Error traversing through path '<root>': IO error for operation on <path>: Cannot allocate memory (os error 12)"
    dal_traits::EntryItem out_of_memory_item(std::string_view path) {
        if (!spare_.ready()) throw model_types::memory_relief::OutOfMemoryAt(kWalkOutOfMemory);
        spare_.start();
        spare_.raw("Error traversing through path '");
        spare_.raw(*current_root_);
        spare_.raw("': IO error for operation on ");
        spare_.lossy(path);
        spare_.raw(": ");
        spare_.os_text();
        metrics_.inc_errors_count();
        return spare_.take();
    }

    const std::vector<std::string>& roots_;
    const Exclusions& exclusions_;
    Metrics& metrics_;
    const dal_traits::WalkWatch* watch_;
    std::size_t root_index_ = 0;
    std::size_t longest_root_ = 0;
    const std::string* current_root_ = nullptr;
    std::optional<SyncWalker> walker_;
    // The walker's event being made into an item: kept until it is, so that a step done again finds it.
    std::optional<WalkerEvent> held_;
    SpareFailure spare_;
};

// Breadth-first across all roots: roots are listed whatever they are and never tested or
// counted (a root dead-listed by its bytes is not listed); excluded entries are pruned; every non-directory
// entry (links of any kind included) is yielded.
template <class Metrics>
class AsyncTraversalCore {
public:
    AsyncTraversalCore(const std::vector<std::string>& roots, const Exclusions& exclusions, Metrics& metrics,
                       std::size_t workers, const dal_traits::WalkWatch* watch = nullptr)
        : exclusions_(exclusions), metrics_(metrics), watch_(watch), roots_(&roots), workers_(workers) {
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
        lister_.emplace(std::move(roots), workers_, 1024, watch_);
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
    std::size_t workers_;
    std::size_t first_root_ = 0;  // the roots before it were named for want of memory, and are not listed
    std::size_t longest_dir_ = 0;  // of the roots and the directories queued
    std::optional<BfsLister> lister_;
    // The lister's event being made into an item: kept until it is, so that a step done again finds it.
    std::optional<ListingEvent> held_;
    bool queueing_ = false;  // the item being made is a directory's, being queued
    SpareFailure spare_;
};

}  // namespace dal_impls::detail
