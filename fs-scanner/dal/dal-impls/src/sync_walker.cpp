#include "sync_walker.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <type_traits>

#include "model_types/memory_relief.hpp"
#include "walk_item.hpp"

namespace dal_impls::detail {

namespace memory_relief = model_types::memory_relief;

// A frame is pushed whole, into room made first: moving one must not throw.
static_assert(std::is_nothrow_move_constructible_v<std::string> && std::is_nothrow_move_constructible_v<std::vector<int>>);

std::string WalkerError::text() const {
    if (!path) return os_error_text(os_error);
    return "IO error for operation on " + lossy_utf8(*path) + ": " + os_error_text(os_error);
}

SyncWalker::SyncWalker(std::string root, std::size_t max_open, const dal_traits::WalkWatch* watch)
    : root_(std::move(root)), max_open_(max_open ? max_open : 1), watch_(watch) {
    stuck_.reserve(root_.size() + 1 + NAME_MAX);
}

SyncWalker::~SyncWalker() = default;

std::string_view SyncWalker::name_stuck(std::string_view dir, std::string_view name) noexcept {
    const bool separator = !name.empty() && !dir.empty() && dir.back() != '/';
    const std::size_t length = dir.size() + separator + name.size();
    if (length > stuck_.capacity()) {
        name = {};
        if (dir.size() > stuck_.capacity()) return root_;  // (a directory always fits: room was made for it)
    }
    stuck_.assign(dir);
    if (!name.empty()) {
        if (separator) stuck_.push_back('/');
        stuck_.append(name);
    }
    return stuck_;
}

SyncWalker::Peeked SyncWalker::peek_reader(Frame& frame, const dal_traits::WalkWatch* watch) {
    if (!frame.reader) return {};
    auto ent = frame.reader->peek(watch, frame.dir);
    if (!ent) return Peeked{false, true, ent.error(), {}, DT_UNKNOWN};
    if (!*ent) return {};
    return Peeked{false, false, 0, (*ent)->name, (*ent)->type};
}

SyncWalker::Peeked SyncWalker::peek(Frame& frame) {
    if (frame.rest_index < frame.rest.size()) {
        const Listed& l = frame.rest[frame.rest_index];
        return Peeked{false, l.is_error, l.os_error, l.name, l.type};
    }
    return peek_reader(frame, watch_);
}

void SyncWalker::consume(Frame& frame) noexcept {
    if (frame.rest_index < frame.rest.size()) {
        ++frame.rest_index;
    } else if (frame.reader) {
        frame.reader->skip();
    }
}

void SyncWalker::close_oldest_open() {
    std::size_t open = 0;
    for (auto& f : stack_) open += f.handle != nullptr;
    if (open < max_open_) return;
    for (auto& f : stack_) {
        if (!f.handle) continue;
        // The rest of this listing is read into memory and its handle released. Memory that runs out meanwhile
        // keeps what was read, ahead of what the reader still has: done again, this goes on from there.
        for (;;) {
            const Peeked p = peek_reader(f, watch_);
            if (p.end) break;
            f.rest.push_back(Listed{p.is_error, std::string(p.name), p.type, p.os_error});
            f.reader->skip();
        }
        f.handle.reset();
        f.reader.reset();
        return;
    }
}

void SyncWalker::push_dir(const std::string& path) {
    close_oldest_open();
    // Everything the frame needs is had before the directory is opened, and the frame is then pushed into room
    // made for it: a failure leaves no frame and no descriptor behind.
    if (stack_.size() == stack_.capacity()) stack_.reserve(std::max<std::size_t>(8, 2 * stack_.size()));
    if (stuck_.capacity() < path.size() + 1 + NAME_MAX) stuck_.reserve(path.size() + 1 + NAME_MAX + 64);
    Frame frame;
    frame.dir = path;
    frame.handle = std::make_shared<dal_traits::DirHandle>();
    frame.reader = std::make_unique<DirReader>();
    int fd;
    {
        const dal_traits::WalkWatch::Call call(watch_, path);
        fd = open_directory(path.c_str());
    }
    if (fd < 0) {
        frame.open_failed = true;
        frame.open_error = errno;
        frame.handle.reset();
        frame.reader.reset();
    } else {
        frame.handle->adopt(fd);
        frame.reader->reset(fd);
    }
    stack_.push_back(std::move(frame));
}

// Enters the directory just listed; when memory runs out for that twice, the next event names it.
void SyncWalker::enter(const std::string& path) {
    try {
        memory_relief::second_try([&] { push_dir(path); });
    } catch (const std::bad_alloc&) {
        name_stuck(path);
        stuck_pending_ = true;
    }
}

std::optional<WalkerEvent> SyncWalker::start() {
    // Only a letter of its bytes keeps the root from a look (the scan drops a file an older letter names by its text).
    if (watch_ && watch_->dead_listing(root_) == dal_traits::DeadListing::Yes) {
        WalkerEntry entry{root_, DT_UNKNOWN, nullptr, 0, true};
        started_ = true;
        return entry;
    }
    struct stat st {};
    int rc;
    {
        const dal_traits::WalkWatch::Call call(watch_, root_);
        rc = stat(root_.c_str(), &st);
    }
    if (rc != 0) {
        const int err = errno;
        WalkerError error{root_, err};
        started_ = true;
        return error;
    }
    WalkerEntry entry{root_, DT_UNKNOWN, nullptr, 0};
    if (S_ISDIR(st.st_mode)) push_dir(root_);
    started_ = true;
    return entry;
}

// The entry `item` of `frame`'s listing, made without moving past it.
WalkerEvent SyncWalker::make_entry(const Frame& frame, const Peeked& item) {
    std::string path = join_path(frame.dir, item.name);
    const std::size_t name_offset = path.size() - item.name.size();
    std::shared_ptr<const dal_traits::DirHandle> dir = frame.handle;
    unsigned char type = item.type;
    const dal_traits::DeadListing dead = watch_ ? watch_->dead_listing(path) : dal_traits::DeadListing::No;
    if (skipped_as_dead(dead, type)) return WalkerEntry{std::move(path), type, std::move(dir), name_offset, true};
    if (type == DT_UNKNOWN) {
        struct stat st {};
        int rc;
        {
            const dal_traits::WalkWatch::Call call(watch_, path);
            rc = dir ? fstatat(dir->fd(), path.c_str() + name_offset, &st, AT_SYMLINK_NOFOLLOW) : lstat(path.c_str(), &st);
        }
        if (rc != 0) return WalkerError{std::move(path), errno};
        type = static_cast<unsigned char>(IFTODT(st.st_mode));
        if (skipped_as_dead(dead, type)) return WalkerEntry{std::move(path), type, std::move(dir), name_offset, true};
    }
    return WalkerEntry{std::move(path), type, std::move(dir), name_offset};
}

std::optional<WalkerEvent> SyncWalker::next() {
    if (stuck_pending_) {
        stuck_pending_ = false;
        return WalkerOutOfMemory{stuck_};
    }
    if (!started_) {
        try {
            return memory_relief::second_try([&] { return start(); });
        } catch (const std::bad_alloc&) {
            started_ = true;
            return WalkerOutOfMemory{root_};
        }
    }
    while (!stack_.empty()) {
        Frame& top = stack_.back();
        if (top.open_failed) {
            WalkerError err{std::move(top.dir), top.open_error};
            stack_.pop_back();
            return err;
        }
        Peeked item;
        try {
            item = memory_relief::second_try([&] { return peek(top); });
        } catch (const std::bad_alloc&) {
            // The listing can't be read on: the rest of it is named by its directory.
            const std::string_view named = name_stuck(top.dir);
            stack_.pop_back();
            return WalkerOutOfMemory{named};
        }
        if (item.end) {
            stack_.pop_back();
            continue;
        }
        if (item.is_error) {
            consume(top);
            return WalkerError{std::nullopt, item.os_error};
        }
        std::optional<WalkerEvent> event;
        try {
            event.emplace(memory_relief::second_try([&] { return make_entry(top, item); }));
        } catch (const std::bad_alloc&) {
            const std::string_view named = name_stuck(top.dir, item.name);
            consume(top);
            return WalkerOutOfMemory{named};
        }
        consume(top);  // before the directory is entered, which may read the rest of this listing ahead
        const auto* entry = std::get_if<WalkerEntry>(&*event);
        if (entry && !entry->dead && entry->type == DT_DIR) enter(entry->path);  // `top` may dangle from here on
        return event;
    }
    return std::nullopt;
}

}  // namespace dal_impls::detail
