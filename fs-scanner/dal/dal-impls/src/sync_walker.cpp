#include "sync_walker.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "walk_item.hpp"

namespace dal_impls::detail {

std::string WalkerError::text() const {
    if (!path) return os_error_text(os_error);
    return "IO error for operation on " + lossy_utf8(*path) + ": " + os_error_text(os_error);
}

SyncWalker::SyncWalker(std::string root, std::size_t max_open) : root_(std::move(root)), max_open_(max_open ? max_open : 1) {}

SyncWalker::~SyncWalker() {
    for (auto& f : stack_)
        if (f.handle) closedir(f.handle);
}

void SyncWalker::close_oldest_open() {
    std::size_t open = 0;
    for (auto& f : stack_) open += f.handle != nullptr;
    if (open < max_open_) return;
    for (auto& f : stack_) {
        if (!f.handle) continue;
        // Read the rest of this listing into memory and release its handle.
        std::vector<Listed> rest;
        while (auto l = read_one(f)) rest.push_back(std::move(*l));
        if (f.handle) {
            closedir(f.handle);
            f.handle = nullptr;
        }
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
    frame.handle = opendir(path.c_str());
    if (!frame.handle) {
        frame.open_failed = true;
        frame.open_error = errno;
    }
    stack_.push_back(std::move(frame));
}

// Next raw listing item of `frame` from its open handle; nullopt at the end. A read failure is
// reported once and ends the listing.
std::optional<SyncWalker::Listed> SyncWalker::read_one(Frame& frame) {
    if (!frame.handle || frame.ended) return std::nullopt;
    for (;;) {
        errno = 0;
        dirent* ent = readdir(frame.handle);
        if (!ent) {
            frame.ended = true;
            if (errno != 0) return Listed{true, {}, DT_UNKNOWN, errno};
            return std::nullopt;
        }
        const char* n = ent->d_name;
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
        return Listed{false, n, ent->d_type, 0};
    }
}

std::optional<WalkerEvent> SyncWalker::next() {
    if (!started_) {
        started_ = true;
        struct stat st {};
        if (stat(root_.c_str(), &st) != 0) return WalkerError{root_, errno};
        if (S_ISDIR(st.st_mode)) push_dir(root_);
        return WalkerEntry{root_};
    }
    while (!stack_.empty()) {
        Frame& top = stack_.back();
        if (top.open_failed) {
            WalkerError err{top.dir, top.open_error};
            stack_.pop_back();
            return err;
        }
        std::optional<Listed> item;
        if (top.handle) {
            item = read_one(top);
        } else if (top.rest_index < top.rest.size()) {
            item = std::move(top.rest[top.rest_index++]);
        }
        if (!item) {
            if (top.handle) closedir(top.handle);
            top.handle = nullptr;
            stack_.pop_back();
            continue;
        }
        if (item->is_error) return WalkerError{std::nullopt, item->os_error};
        std::string path = join_path(top.dir, item->name.c_str());
        unsigned char type = item->type;
        if (type == DT_UNKNOWN) {
            struct stat st {};
            if (lstat(path.c_str(), &st) != 0) return WalkerError{path, errno};
            type = static_cast<unsigned char>(IFTODT(st.st_mode));
        }
        if (type == DT_DIR) push_dir(path);  // `top` may dangle from here on
        return WalkerEntry{std::move(path), type};
    }
    return std::nullopt;
}

}  // namespace dal_impls::detail
