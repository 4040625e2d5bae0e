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
//
// Each step (the root's, entering a directory, reading an entry of a listing and making it) is all or nothing:
// memory that runs out in it leaves the walk as it was, and the step is done again once the thread has waited for
// memory. A step that runs out again gives a WalkerOutOfMemory naming what it was at, and the walk goes on past
// it: the root, a directory it could not enter (after that directory's own entry), or an entry of a listing.

#include <dirent.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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

// Memory ran out twice for a step: `path` (valid until the walker's next call) is what it was at, passed over.
struct WalkerOutOfMemory {
    std::string_view path;
};

using WalkerEvent = std::variant<WalkerEntry, WalkerError, WalkerOutOfMemory>;

class SyncWalker {
public:
    // Allocates room for naming the root's entries (see stuck_room).
    explicit SyncWalker(std::string root, std::size_t max_open = 16, const dal_traits::WalkWatch* watch = nullptr);
    ~SyncWalker();
    SyncWalker(const SyncWalker&) = delete;
    SyncWalker& operator=(const SyncWalker&) = delete;

    // The next event; nullopt at the end. Memory that runs out is handled as above: nothing is thrown.
    std::optional<WalkerEvent> next();

    // The longest path the walk may name next (an entry's path, a directory's): the bytes a WalkerOutOfMemory's
    // path, or a WalkerEntry's, may have until the walk enters another directory.
    std::size_t stuck_room() const noexcept { return stuck_.capacity(); }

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
        // Entries read ahead when the handle had to be closed early; they come before those the reader still has.
        std::vector<Listed> rest;
        std::size_t rest_index = 0;
    };
    // The next item of a listing, left in place until consume().
    struct Peeked {
        bool end = true;
        bool is_error = false;
        int os_error = 0;
        std::string_view name;
        unsigned char type = DT_UNKNOWN;
    };

    std::optional<WalkerEvent> start();
    WalkerEvent make_entry(const Frame& frame, const Peeked& item);
    void enter(const std::string& path);
    void push_dir(const std::string& path);
    void close_oldest_open();
    Peeked peek(Frame& frame);
    static Peeked peek_reader(Frame& frame, const dal_traits::WalkWatch* watch);
    static void consume(Frame& frame) noexcept;
    // Names `dir` joined with `name` in stuck_ (`dir` alone when that has no room), for a WalkerOutOfMemory.
    std::string_view name_stuck(std::string_view dir, std::string_view name = {}) noexcept;

    std::string root_;
    std::size_t max_open_;
    const dal_traits::WalkWatch* watch_;
    bool started_ = false;
    std::vector<Frame> stack_;
    // What a WalkerOutOfMemory names, in a room made ahead for any entry of the directory entered last.
    std::string stuck_;
    bool stuck_pending_ = false;  // the directory reported last could not be entered: stuck_ names it
};

}  // namespace dal_impls::detail
