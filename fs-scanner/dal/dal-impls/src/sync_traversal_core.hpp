#pragma once
// The depth-first traversal over the depth-first walker (sync_walker.hpp); what both traversals share is told in
// traversal_cores.hpp.

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>

#include <algorithm>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "dal_impls/exclusions.hpp"
#include "model_types/memory_relief.hpp"
#include "spare_failure.hpp"
#include "sync_walker.hpp"
#include "walk_item.hpp"

namespace dal_impls::detail {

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

}  // namespace dal_impls::detail
