#include "sync_walker.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "walk_item.hpp"

namespace dal_impls::detail {

std::string WalkerError::text() const {
    if (!path) return os_error_text(os_error);
    return "IO error for operation on " + lossy_utf8(*path) + ": " + os_error_text(os_error);
}

SyncWalker::SyncWalker(std::string root, std::size_t max_open, const dal_traits::WalkWatch* watch)
    : root_(std::move(root)), max_open_(max_open ? max_open : 1), watch_(watch) {}

SyncWalker::~SyncWalker() = default;

void SyncWalker::close_oldest_open() {
    std::size_t open = 0;
    for (auto& f : stack_) open += f.handle != nullptr;
    if (open < max_open_) return;
    for (auto& f : stack_) {
        if (!f.handle) continue;
        // Read the rest of this listing into memory and release its handle.
        std::vector<Listed> rest;
        while (auto l = read_one(f)) rest.push_back(std::move(*l));
        f.handle.reset();
        f.reader.reset();
        f.rest = std::move(rest);
        f.rest_index = 0;
        f.ended = false;
        return;
    }
}

void SyncWalker::push_dir(const std::string& path) {
    close_oldest_open();
    Frame frame;
    frame.dir = path;
    int fd;
    {
        const dal_traits::WalkWatch::Call call(watch_, path);
        fd = open_directory(path.c_str());
    }
    if (fd < 0) {
        frame.open_failed = true;
        frame.open_error = errno;
    } else {
        frame.handle = std::make_shared<dal_traits::DirHandle>(fd);
        frame.reader = std::make_unique<DirReader>();
        frame.reader->reset(fd);
    }
    stack_.push_back(std::move(frame));
}

// Next raw listing item of `frame` from its open handle; nullopt at the end. A read failure is
// reported once and ends the listing.
std::optional<SyncWalker::Listed> SyncWalker::read_one(Frame& frame) {
    if (!frame.reader || frame.ended) return std::nullopt;
    auto ent = frame.reader->next(watch_, frame.dir);
    if (!ent || !*ent) {
        frame.ended = true;
        if (!ent) return Listed{true, {}, DT_UNKNOWN, ent.error()};
        return std::nullopt;
    }
    return Listed{false, std::string((*ent)->name), (*ent)->type, 0};
}

std::optional<WalkerEvent> SyncWalker::next() {
    if (!started_) {
        started_ = true;
        // Only a letter of its bytes keeps the root from a look (the scan drops a file an older letter names by its text).
        if (watch_ && watch_->dead_listing(root_) == dal_traits::DeadListing::Yes)
            return WalkerEntry{root_, DT_UNKNOWN, nullptr, 0, true};
        struct stat st {};
        int rc;
        {
            const dal_traits::WalkWatch::Call call(watch_, root_);
            rc = stat(root_.c_str(), &st);
        }
        if (rc != 0) return WalkerError{root_, errno};
        if (S_ISDIR(st.st_mode)) push_dir(root_);
        return WalkerEntry{root_, DT_UNKNOWN, nullptr, 0};
    }
    while (!stack_.empty()) {
        Frame& top = stack_.back();
        if (top.open_failed) {
            WalkerError err{top.dir, top.open_error};
            stack_.pop_back();
            return err;
        }
        std::optional<Listed> item;
        if (top.reader) {
            item = read_one(top);
        } else if (top.rest_index < top.rest.size()) {
            item = std::move(top.rest[top.rest_index++]);
        }
        if (!item) {
            stack_.pop_back();
            continue;
        }
        if (item->is_error) return WalkerError{std::nullopt, item->os_error};
        std::string path = join_path(top.dir, item->name.c_str());
        const std::size_t name_offset = path.size() - item->name.size();
        std::shared_ptr<const dal_traits::DirHandle> dir = top.handle;
        unsigned char type = item->type;
        const dal_traits::DeadListing dead = watch_ ? watch_->dead_listing(path) : dal_traits::DeadListing::No;
        if (skipped_as_dead(dead, type)) return WalkerEntry{std::move(path), type, std::move(dir), name_offset, true};
        if (type == DT_UNKNOWN) {
            struct stat st {};
            int rc;
            {
                const dal_traits::WalkWatch::Call call(watch_, path);
                rc = dir ? fstatat(dir->fd(), path.c_str() + name_offset, &st, AT_SYMLINK_NOFOLLOW)
                         : lstat(path.c_str(), &st);
            }
            if (rc != 0) return WalkerError{path, errno};
            type = static_cast<unsigned char>(IFTODT(st.st_mode));
            if (skipped_as_dead(dead, type)) return WalkerEntry{std::move(path), type, std::move(dir), name_offset, true};
        }
        if (type == DT_DIR) push_dir(path);  // `top` may dangle from here on
        return WalkerEntry{std::move(path), type, std::move(dir), name_offset};
    }
    return std::nullopt;
}

}  // namespace dal_impls::detail
