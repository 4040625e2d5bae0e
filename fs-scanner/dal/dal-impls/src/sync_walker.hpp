#pragma once
// Depth-first directory walker: the root first (a root that is a symbolic link is followed),
// every directory before its contents, entries in listing order, symbolic links below the root
// never followed, no depth limit, failures reported as items and the walk going on.
//
// Every call that may block for a path (the root's stat, a directory's open and reads, an entry's
// lstat) is reported to the walk watch, and a dead-listed path is neither queried nor entered (a path
// that an older letter names only by its text: once it is known not to be a directory).
//
// An entry carries its directory's open descriptor while the listing is held open, so that it can be
// queried and opened relative to it; entries of a listing released early (see max_open) have none.

#include <dirent.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "dal_traits/fs_entry.hpp"
#include "dal_traits/walk_watch.hpp"
#include "dir_reader.hpp"

namespace dal_impls::detail {

struct WalkerEntry {
    std::string path;
    // The entry's type as the listing (or, when it did not know, lstat) gave it; DT_UNKNOWN for the root.
    unsigned char type = DT_UNKNOWN;
    // The directory it was listed in, and where its name starts in `path`; null for the root.
    std::shared_ptr<const dal_traits::DirHandle> dir;
    std::size_t name_offset = 0;
    // Dead-listed: neither queried nor entered (`type` is the listing's).
    bool dead = false;
};

struct WalkerError {
    std::optional<std::string> path;  // the failing path, when known
    int os_error = 0;
    std::string text() const;  // "IO error for operation on <path>: <os text>" or the os text alone
};

using WalkerEvent = std::variant<WalkerEntry, WalkerError>;

class SyncWalker {
public:
    explicit SyncWalker(std::string root, std::size_t max_open = 16, const dal_traits::WalkWatch* watch = nullptr);
    ~SyncWalker();
    SyncWalker(const SyncWalker&) = delete;
    SyncWalker& operator=(const SyncWalker&) = delete;

    std::optional<WalkerEvent> next();

private:
    struct Listed {
        bool is_error = false;
        std::string name;
        unsigned char type = DT_UNKNOWN;
        int os_error = 0;
    };
    struct Frame {
        std::string dir;
        std::shared_ptr<dal_traits::DirHandle> handle;  // while the listing is held open
        std::unique_ptr<DirReader> reader;
        bool open_failed = false;
        int open_error = 0;
        bool ended = false;
        std::vector<Listed> rest;  // entries read ahead when the handle had to be closed early
        std::size_t rest_index = 0;
    };

    std::optional<Listed> read_one(Frame& frame);
    void push_dir(const std::string& path);
    void close_oldest_open();

    std::string root_;
    std::size_t max_open_;
    const dal_traits::WalkWatch* watch_;
    bool started_ = false;
    std::vector<Frame> stack_;
};

}  // namespace dal_impls::detail
