#pragma once
// One entry of a traversal, with what the traversal already knows of it: the path as it built it, the open
// directory it was listed in, where its own name starts in the path, and its type as the listing gave it. A
// reader of the entry opens and queries it relative to that directory (one name looked up, not the whole
// path again) and, from the type, knows before any system call whether it can be a regular file at all.

#include <dirent.h>
#include <fcntl.h>

#include <cstddef>
#include <memory>
#include <string>

namespace dal_traits {

// An open directory descriptor, shared by the traversal that lists it and by the entries listed from it;
// closed with its last owner.
class DirHandle {
public:
    DirHandle() = default;
    explicit DirHandle(int fd) noexcept : fd_(fd) {}
    ~DirHandle();
    DirHandle(const DirHandle&) = delete;
    DirHandle& operator=(const DirHandle&) = delete;

    // Takes over an open descriptor, closing the one held before.
    void adopt(int fd) noexcept;
    // The descriptor; -1 when none is held.
    int fd() const noexcept { return fd_; }

private:
    int fd_ = -1;
};

struct FsEntry {
    // The path as the traversal built it (the root text joined with the names below it), bytes unchanged.
    std::string path;
    // The open directory the entry was listed in; null when there is none (a root, or a listing that had to
    // be released early), and the path is then looked up whole.
    std::shared_ptr<const DirHandle> dir;
    // Where the entry's own name starts in `path`; meaningful with `dir`.
    std::size_t name_offset = 0;
    // The entry's own type (links not followed) as the listing, or a status query of the traversal, gave it:
    // DT_REG, DT_LNK, DT_FIFO, ...; DT_UNKNOWN when nothing told.
    unsigned char type = DT_UNKNOWN;

    // An entry known by its path alone.
    static FsEntry from_path(std::string path) { return FsEntry{std::move(path), nullptr, 0, DT_UNKNOWN}; }

    // The descriptor and name for the *at system calls: the directory and the entry's name, or the working
    // directory and the whole path.
    bool relative() const noexcept { return dir && dir->fd() >= 0; }
    int at_fd() const noexcept { return relative() ? dir->fd() : AT_FDCWD; }
    const char* at_name() const noexcept { return relative() ? path.c_str() + name_offset : path.c_str(); }
};

// How many descriptors the process may have open at once (its soft RLIMIT_NOFILE; a large number when that is
// unlimited). Whatever holds directories open for entries to come sizes its windows below it, so that a
// traversal never fails to open a directory for want of descriptors it keeps itself.
std::size_t open_file_limit() noexcept;

// The part of that limit one of the scan's windows of open directories may use: a quarter of what is left
// after a reserve of 96 for everything else.
inline std::size_t descriptor_budget() noexcept {
    const std::size_t limit = open_file_limit();
    return limit > 96 ? (limit - 96) / 4 : 0;
}

// True when the listing's type rules out a regular file, also behind a link: a directory, FIFO, socket or
// device (a link, or an unknown type, may still lead to one).
inline bool type_rules_out_regular_file(unsigned char type) noexcept {
    return type == DT_DIR || type == DT_FIFO || type == DT_SOCK || type == DT_CHR || type == DT_BLK;
}

}  // namespace dal_traits
