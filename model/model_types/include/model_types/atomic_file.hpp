#pragma once
// Writing a small file so that its name holds, at every instant, either the old or the new complete
// text: the new text goes to a fresh file in the same directory, is flushed to disk and then takes
// the name in one rename. Readers need nothing more. Writers of one file exclude each other with an
// advisory lock (flock) on the lock file beside it, the file's name plus ".lock", which stays there.
// A lock file that can't be used (see FileWriteLock) is passed by: the write goes on without the lock.
//
// A write that fails on the way (a full disk, the file size limit: SIGXFSZ is ignored while these
// functions are in use, so the write reports EFBIG instead of ending the process) removes its fresh
// file and leaves the name as it was.
//
// A writer that may not give the replacement the old file's owner (EPERM: one that is not root, for
// another user's file) keeps it as its own, with the old group where that is one of the writer's
// groups, and the old mode; a plain write of a new file would leave the file the writer's too.

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "model_types/io_error.hpp"

namespace model_types {

// How long a writer waits for the lock before it gives up with a TimedOut error. The lock is held
// only for one read and a few small writes, so a longer wait means a writer that hangs.
inline constexpr std::chrono::milliseconds kFileLockWait{10'000};

// The file a write of `path` has to replace so that a symbolic link stays a link: the end of the
// link chain (each relative link target taken from the link's own directory), else `path` itself.
// The end need not exist. A chain longer than 40 links is a FilesystemLoop error.
std::expected<std::filesystem::path, IoError> resolve_write_target(const std::filesystem::path& path);

// The exclusive write lock of one file, held while the object lives.
class FileWriteLock {
public:
    // Takes the lock on `file` plus ".lock", waiting at most `wait` for a writer that holds it. The lock
    // file is opened read-only and, where it is missing, made readable by all (0644, whatever the umask),
    // so that writers of every user can take it. Where it can't be opened or made (no permission, a
    // symbolic link in its place, a name too long for it, a read-only file system, no room for it) the
    // answer is nullopt: there is no lock to be had, and the writer goes on without it.
    static std::expected<std::optional<FileWriteLock>, IoError> acquire(
        const std::filesystem::path& file, std::chrono::milliseconds wait = kFileLockWait);

    FileWriteLock(FileWriteLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileWriteLock& operator=(FileWriteLock&&) = delete;
    FileWriteLock(const FileWriteLock&) = delete;
    ~FileWriteLock();

private:
    explicit FileWriteLock(int fd) : fd_(fd) {}
    int fd_;
};

// The file a write of a path replaces, with its write lock held where one can be had.
struct LockedWriteTarget {
    std::filesystem::path target;  // resolve_write_target of the path
    std::optional<FileWriteLock> lock;
};
std::expected<LockedWriteTarget, IoError> lock_for_writing(const std::filesystem::path& path,
                                                           std::chrono::milliseconds wait = kFileLockWait);

// The permission bits and the owner a replacement takes over from the file it replaces.
struct FileAttributes {
    mode_t mode = 0;  // the permission bits, set-id and sticky bits included
    uid_t uid = 0;
    gid_t gid = 0;

    bool operator==(const FileAttributes&) const = default;
};

struct FileText {
    std::string text;
    FileAttributes attributes;
};

// The whole text of a file (symbolic links followed) with its attributes; nullopt when there is no
// file of that name.
std::expected<std::optional<FileText>, IoError> read_file_text(const std::filesystem::path& path);

// Puts `text` under `path` in place of whatever is there (a symbolic link there is replaced, not
// followed), with the given mode and owner (the owner as far as the writer may give it).
std::expected<void, IoError> replace_file(const std::filesystem::path& path, std::string_view text,
                                          const FileAttributes& attributes);

// Puts `text` under `path` only if nothing is there, with the mode 0666 less the umask; answers the
// attributes the new file got, or nullopt (nothing written) when a file of that name appeared.
std::expected<std::optional<FileAttributes>, IoError> create_file(const std::filesystem::path& path,
                                                                  std::string_view text);

// Puts `new_text(current)` under `path`, `current` being the file's text (empty when there is none):
// in place of the file with its mode and owner, or as a new file that replaces nothing. A file that
// appears meanwhile is read and the text made again; EEXIST when that keeps happening. For a caller that
// holds the file's write lock.
std::expected<void, IoError> update_file(const std::filesystem::path& path,
                                         const std::function<std::string(std::string_view current)>& new_text);

// Adds `data` at the end of the file at `path` (a symbolic link written through; the file made, 0666 less
// the umask, when missing), never recording less than a plain append would. First under the write lock and
// as update_file does: the whole new text replaces the old one, keeping the file's owner. Where that can't
// be done, whatever the reason (no lock to be had within `lock_wait`, a fresh file the directory refuses or
// that may not get the old owner, a rename over a mount point), the file is as it was, and it is opened for
// appending and `data` written in one call, under the lock when it is held: this needs only write
// permission on the file, and keeps its owner. A file the writer may not append to but may replace (another
// user's file in the writer's directory) is then replaced, the writer its owner. The error is the plain
// append's.
std::expected<void, IoError> append_file(const std::filesystem::path& path, std::string_view data,
                                         std::chrono::milliseconds lock_wait = kFileLockWait);

}  // namespace model_types
