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

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "bfs_lister.hpp"
#include "dal_impls/exclusions.hpp"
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
        : roots_(roots), exclusions_(exclusions), metrics_(metrics), watch_(watch) {}

    std::optional<WalkItem> next() {
        for (;;) {
            if (!walker_) {
                if (root_index_ >= roots_.size()) return std::nullopt;
                walker_.emplace(roots_[root_index_], 16, watch_);
                current_root_ = &roots_[root_index_];
                ++root_index_;
            }
            std::optional<WalkerEvent> event = walker_->next();
            if (!event) {
                walker_.reset();
                continue;
            }
            if (auto* err = std::get_if<WalkerError>(&*event)) {
                metrics_.inc_errors_count();
                return WalkFailure{"Error traversing through path '" + *current_root_ + "': " + err->text(),
                                   err->os_error, {}};
            }
            WalkerEntry& entry = std::get<WalkerEntry>(*event);
            if (exclusions_.is_excluded_path(entry.path)) {
                metrics_.inc_excluded_entries_count();
                continue;
            }
            metrics_.inc_traversed_entries_count();
            if (entry.dead) continue;
            WalkPath out{std::move(entry.path), std::move(entry.dir), entry.name_offset, entry.type};
            // Directories and links to them are not yielded. An entry the listing knows to be a regular file,
            // FIFO, socket or device is neither; the others (the root, directories, links, unknown types) are
            // asked, following links, and yielded when the question fails (a directory without search
            // permission, for one).
            if (may_be_directory(out.type)) {
                struct stat st {};
                int rc;
                {
                    const dal_traits::WalkWatch::Call call(watch_, out.path);
                    rc = ::fstatat(out.at_fd(), out.at_name(), &st, 0);
                }
                if (rc == 0 && S_ISDIR(st.st_mode)) continue;
            }
            return out;
        }
    }

private:
    const std::vector<std::string>& roots_;
    const Exclusions& exclusions_;
    Metrics& metrics_;
    const dal_traits::WalkWatch* watch_;
    std::size_t root_index_ = 0;
    const std::string* current_root_ = nullptr;
    std::optional<SyncWalker> walker_;
};

// Breadth-first across all roots: roots are listed whatever they are and never tested or
// counted (a root dead-listed by its bytes is not listed); excluded entries are pruned; every non-directory
// entry (links of any kind included) is yielded.
template <class Metrics>
class AsyncTraversalCore {
public:
    AsyncTraversalCore(const std::vector<std::string>& roots, const Exclusions& exclusions, Metrics& metrics,
                       std::size_t workers, const dal_traits::WalkWatch* watch = nullptr)
        : exclusions_(exclusions), metrics_(metrics), watch_(watch), roots_(&roots), workers_(workers) {}

    std::optional<WalkItem> next() {
        if (!lister_) {
            // Made at the first item, once the watch knows the dead letters.
            std::vector<std::string> roots;
            for (const std::string& root : *roots_)
                if (!watch_ || watch_->dead_listing(root) != dal_traits::DeadListing::Yes) roots.push_back(root);
            lister_.emplace(std::move(roots), workers_, 1024, watch_);
        }
        for (;;) {
            std::optional<ListingEvent> ev = lister_->next_event();
            if (!ev) return std::nullopt;
            switch (ev->kind) {
                case ListingEvent::Kind::End:
                    continue;
                case ListingEvent::Kind::OpenFailed:
                    metrics_.inc_errors_count();
                    return WalkFailure{"Error traversing through directory '" + quoted_path(*ev->dir) +
                                           "': " + os_error_text(ev->os_error),
                                       ev->os_error, {}};
                case ListingEvent::Kind::ReadFailed:
                case ListingEvent::Kind::Lost:  // the listing goes on
                    metrics_.inc_errors_count();
                    return WalkFailure{"Error reading entries of '" + quoted_path(*ev->dir) + "': " +
                                           os_error_text(ev->os_error),
                                       ev->os_error, {}};
                case ListingEvent::Kind::Entry:
                    break;
            }
            std::string path = join_path(*ev->dir, ev->name.c_str());
            if (exclusions_.is_excluded_path(path)) {
                metrics_.inc_excluded_entries_count();
                continue;
            }
            metrics_.inc_traversed_entries_count();
            const dal_traits::DeadListing dead = watch_ ? watch_->dead_listing(path) : dal_traits::DeadListing::No;
            if (skipped_as_dead(dead, ev->type)) continue;
            WalkPath out{std::move(path), std::move(ev->handle), 0, ev->type};
            out.name_offset = out.path.size() - ev->name.size();
            bool is_dir = out.type == DT_DIR;
            if (out.type == DT_UNKNOWN) {
                struct stat st {};
                int rc;
                {
                    const dal_traits::WalkWatch::Call call(watch_, out.path);
                    rc = ::fstatat(out.at_fd(), out.at_name(), &st, AT_SYMLINK_NOFOLLOW);
                }
                if (rc != 0) {
                    const int err = errno;
                    metrics_.inc_errors_count();
                    return WalkFailure{"Error reading entry's " + quoted_path(out.path) + " metadata: " +
                                           os_error_text(err),
                                       err, {}};
                }
                is_dir = (st.st_mode & 0170000) == 0040000;
                out.type = static_cast<unsigned char>(IFTODT(st.st_mode));
                if (skipped_as_dead(dead, out.type)) continue;
            }
            if (is_dir) {
                lister_->enqueue(std::move(out.path));
                continue;
            }
            return out;
        }
    }

private:
    const Exclusions& exclusions_;
    Metrics& metrics_;
    const dal_traits::WalkWatch* watch_;
    const std::vector<std::string>* roots_;
    std::size_t workers_;
    std::optional<BfsLister> lister_;
};

}  // namespace dal_impls::detail
