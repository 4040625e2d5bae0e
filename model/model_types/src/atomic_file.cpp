#include "model_types/atomic_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <new>
#include <thread>

#include "model_types/fd_write.hpp"

namespace model_types {
namespace {

// A write beyond the file size limit raises SIGXFSZ, which would end the process half-way; ignored,
// the write fails with EFBIG and the fresh file is removed like after any other failure.
void ignore_file_size_signal() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction current {};
        if (::sigaction(SIGXFSZ, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
            struct sigaction ignore {};
            ignore.sa_handler = SIG_IGN;
            sigemptyset(&ignore.sa_mask);
            ::sigaction(SIGXFSZ, &ignore, nullptr);
        }
    });
}

std::unexpected<IoError> os_error(int code) { return std::unexpected(IoError::from_errno(code)); }

std::filesystem::path directory_of(const std::filesystem::path& path) {
    const auto dir = path.parent_path();
    return dir.empty() ? std::filesystem::path{"."} : dir;
}

// The fresh file beside `path` that takes its name: written, given its attributes and flushed to
// disk, but not yet renamed.
struct FreshFile {
    std::string name;
    FileAttributes attributes;
};

// What a replacement does where the writer may not give the fresh file the old owner (EPERM: a writer that is
// not root, for another user's file).
enum class ForeignOwner {
    Writer,  // the fresh file stays the writer's (the old group where the writer may set it), with the old mode
    Refuse,  // the write fails and changes nothing
};

// Where a write failed: giving the fresh file the old owner, or another step. The append, which has a plainer
// way to write, tells them apart.
enum class FailedStep { Other, Owner };

struct WriteError {
    IoError error;
    FailedStep step = FailedStep::Other;
};

std::unexpected<WriteError> failed(FailedStep step, int code) {
    return std::unexpected(WriteError{IoError::from_errno(code), step});
}

std::unexpected<WriteError> failed(const IoError& error) { return std::unexpected(WriteError{error}); }

// A name in the directory of `path` that no other writer picks: hidden, after the file's own name
// (shortened so that it stays a valid name), with the process id and a counter.
std::string fresh_name(const std::filesystem::path& path) {
    static std::atomic<unsigned> counter{0};
    std::string name = path.filename().native();
    if (name.size() > 160) name.resize(160);
    const std::string leaf =
        "." + name + "." + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)) + ".tmp";
    return (path.parent_path() / leaf).native();
}

// `attributes` absent: a new file, 0666 less the umask, owned by the process.
std::expected<FreshFile, WriteError> write_fresh_file(const std::filesystem::path& path, std::string_view text,
                                                      const FileAttributes* attributes, ForeignOwner foreign) {
    ignore_file_size_signal();
    FreshFile fresh;
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        fresh.name = fresh_name(path);
        // Made readable for its owner only until it has the attributes of the file it replaces.
        fd = ::open(fresh.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    attributes != nullptr ? 0600 : 0666);
        if (fd < 0 && (errno != EEXIST || attempt == 100)) return failed(FailedStep::Other, errno);
    }
    const auto fail = [&](FailedStep step, int code) {
        ::close(fd);
        ::unlink(fresh.name.c_str());
        return failed(step, code);
    };
    if (!write_all(fd, text)) return fail(FailedStep::Other, errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(FailedStep::Other, errno);
    if (attributes != nullptr) {
        fresh.attributes = *attributes;
        // The owner first: a change of owner clears the set-id bits that the mode then sets.
        if ((st.st_uid != attributes->uid || st.st_gid != attributes->gid) &&
            ::fchown(fd, attributes->uid, attributes->gid) != 0) {
            const int code = errno;
            if (code != EPERM) return fail(FailedStep::Other, code);
            if (foreign == ForeignOwner::Refuse) return fail(FailedStep::Owner, code);
            // The writer keeps the file, and gives it the old group if it is one of the writer's groups.
            if (st.st_gid != attributes->gid && ::fchown(fd, static_cast<uid_t>(-1), attributes->gid) == 0)
                st.st_gid = attributes->gid;
            fresh.attributes.uid = st.st_uid;
            fresh.attributes.gid = st.st_gid;
        }
        if (::fchmod(fd, attributes->mode & 07777) != 0) return fail(FailedStep::Other, errno);
    } else {
        fresh.attributes = FileAttributes{st.st_mode & 07777, st.st_uid, st.st_gid};
    }
    if (::fsync(fd) != 0) return fail(FailedStep::Other, errno);
    if (::close(fd) != 0) {
        const int code = errno;
        ::unlink(fresh.name.c_str());
        return failed(FailedStep::Other, code);
    }
    return fresh;
}

// Flushes the directory entry of a rename to disk. A file system that can't flush a directory has
// still made the rename, so a failure here changes nothing for the caller; nor does memory that runs out for
// the directory's name (a write that ran out of memory after its rename would be done again over its own text).
void sync_directory(const std::filesystem::path& path) noexcept {
    try {
        const int fd = ::open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return;
        ::fsync(fd);
        ::close(fd);
    } catch (const std::bad_alloc&) {
    }
}

// Gives the fresh file the name unless something has it; false when something has.
std::expected<bool, IoError> rename_without_replacing(const std::string& fresh, const std::filesystem::path& path) {
    if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno == EEXIST) return false;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return os_error(errno);
    // A file system without that rename: a hard link fails as well when the name is taken.
    if (::link(fresh.c_str(), path.c_str()) == 0) {
        ::unlink(fresh.c_str());
        return true;
    }
    if (errno == EEXIST) return false;
    if (errno != EPERM && errno != EOPNOTSUPP) return os_error(errno);
    // Nor hard links: the other writers are held off by the lock, so a look at the name serves.
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) return false;
    if (errno != ENOENT) return os_error(errno);
    if (::rename(fresh.c_str(), path.c_str()) != 0) return os_error(errno);
    return true;
}

}  // namespace

std::expected<std::filesystem::path, IoError> resolve_write_target(const std::filesystem::path& path) {
    std::filesystem::path current = path;
    for (int links = 0;; ++links) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0) {
            if (errno == ENOENT) return current;
            return os_error(errno);
        }
        if (!S_ISLNK(st.st_mode)) return current;
        if (links == 40) return os_error(ELOOP);
        std::string target(4096, '\0');
        const ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
        if (n < 0) return os_error(errno);
        if (static_cast<std::size_t>(n) == target.size()) return os_error(ENAMETOOLONG);
        target.resize(static_cast<std::size_t>(n));
        const std::filesystem::path next{target};
        current = next.is_absolute() ? next : current.parent_path() / next;
    }
}

namespace {

// Errors with which a lock file can't be opened or made: no permission for it, a symbolic link in its place
// (O_NOFOLLOW), a name too long for it, a read-only file system, no room for a new file.
bool lock_file_unusable(int code) {
    return code == EACCES || code == EPERM || code == ELOOP || code == ENAMETOOLONG || code == EROFS ||
           code == ENOSPC || code == EDQUOT;
}

// The lock file opened read-only; where it is missing, made readable by all whatever the umask (a lock file
// left by a run with umask 077 would keep every other user's writers from it). -1 and errno on a failure.
int open_lock_file(const std::string& lock_path) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        int fd = ::open(lock_path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0 || errno != ENOENT) return fd;
        fd = ::open(lock_path.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::fchmod(fd, 0644);  // a file system that refuses it still locks
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    return -1;
}

}  // namespace

std::expected<std::optional<FileWriteLock>, IoError> FileWriteLock::acquire(const std::filesystem::path& file,
                                                                            std::chrono::milliseconds wait) {
    using Answer = std::optional<FileWriteLock>;
    const std::string lock_path = file.native() + ".lock";
    int fd = open_lock_file(lock_path);
    if (fd < 0) {
        if (lock_file_unusable(errno)) return Answer{};
        return os_error(errno);
    }
    bool reopened = false;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        const int code = errno;
        if (code == EBADF && !reopened) {
            // NFS makes the lock a byte-range lock, whose exclusive form wants the file open for writing.
            reopened = true;
            ::close(fd);
            fd = ::open(lock_path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
            if (fd >= 0) continue;
            if (lock_file_unusable(errno)) return Answer{};
            return os_error(errno);
        }
        const auto now = std::chrono::steady_clock::now();
        if (code != EWOULDBLOCK || now >= deadline) {
            ::close(fd);
            if (code != EWOULDBLOCK) return os_error(code);
            return std::unexpected(
                IoError::custom(IoErrorKind::TimedOut, "timed out waiting for the write lock " + lock_path));
        }
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(std::chrono::milliseconds(20),
                                                                                  deadline - now));
    }
    return Answer{FileWriteLock(fd)};
}

FileWriteLock::~FileWriteLock() {
    if (fd_ >= 0) ::close(fd_);  // closing the last descriptor releases the lock
}

std::expected<LockedWriteTarget, IoError> lock_for_writing(const std::filesystem::path& path,
                                                           std::chrono::milliseconds wait) {
    auto target = resolve_write_target(path);
    if (!target) return std::unexpected(target.error());
    auto lock = FileWriteLock::acquire(*target, wait);
    if (!lock) return std::unexpected(lock.error());
    return LockedWriteTarget{std::move(*target), std::move(*lock)};
}

std::expected<std::optional<FileText>, IoError> read_file_text(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return std::optional<FileText>{};
        return os_error(errno);
    }
    FileText file;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int code = errno;
        ::close(fd);
        return os_error(code);
    }
    file.attributes = FileAttributes{st.st_mode & 07777, st.st_uid, st.st_gid};
    char buffer[16384];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int code = errno;
            ::close(fd);
            return os_error(code);
        }
        if (n == 0) break;
        file.text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return std::optional<FileText>{std::move(file)};
}

namespace {

std::expected<void, WriteError> replace_file_as(const std::filesystem::path& path, std::string_view text,
                                                const FileAttributes& attributes, ForeignOwner foreign) {
    auto fresh = write_fresh_file(path, text, &attributes, foreign);
    if (!fresh) return std::unexpected(fresh.error());
    if (::rename(fresh->name.c_str(), path.c_str()) != 0) {
        const int code = errno;
        ::unlink(fresh->name.c_str());
        return failed(FailedStep::Other, code);
    }
    sync_directory(path);
    return {};
}

std::expected<std::optional<FileAttributes>, WriteError> create_new_file(const std::filesystem::path& path,
                                                                         std::string_view text) {
    auto fresh = write_fresh_file(path, text, nullptr, ForeignOwner::Refuse);
    if (!fresh) return std::unexpected(fresh.error());
    auto named = rename_without_replacing(fresh->name, path);
    if (!named || !*named) {
        ::unlink(fresh->name.c_str());
        if (!named) return failed(named.error());
        return std::optional<FileAttributes>{};
    }
    sync_directory(path);
    return std::optional<FileAttributes>{fresh->attributes};
}

std::expected<void, WriteError> update_file_as(const std::filesystem::path& path,
                                               const std::function<std::string(std::string_view current)>& new_text,
                                               ForeignOwner foreign) {
    for (int attempt = 0;; ++attempt) {
        auto current = read_file_text(path);
        if (!current) return failed(current.error());
        if (*current) return replace_file_as(path, new_text((*current)->text), (*current)->attributes, foreign);
        auto created = create_new_file(path, new_text({}));
        if (!created) return std::unexpected(created.error());
        if (*created) return {};
        if (attempt == 2) return failed(FailedStep::Other, EEXIST);
    }
}

// The plain append: the file (made, 0666 less the umask, when missing) opened for appending, `data` written in
// one call and flushed.
std::expected<void, IoError> append_in_place(const std::filesystem::path& path, std::string_view data) {
    ignore_file_size_signal();
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return os_error(errno);
    if (!write_all(fd, data) || ::fsync(fd) != 0) {
        const int code = errno;
        ::close(fd);
        return os_error(code);
    }
    if (::close(fd) != 0) return os_error(errno);
    return {};
}

}  // namespace

std::expected<void, IoError> replace_file(const std::filesystem::path& path, std::string_view text,
                                          const FileAttributes& attributes) {
    auto replaced = replace_file_as(path, text, attributes, ForeignOwner::Writer);
    if (!replaced) return std::unexpected(replaced.error().error);
    return {};
}

std::expected<std::optional<FileAttributes>, IoError> create_file(const std::filesystem::path& path,
                                                                  std::string_view text) {
    auto created = create_new_file(path, text);
    if (!created) return std::unexpected(created.error().error);
    return *created;
}

std::expected<void, IoError> update_file(const std::filesystem::path& path,
                                         const std::function<std::string(std::string_view current)>& new_text) {
    auto updated = update_file_as(path, new_text, ForeignOwner::Writer);
    if (!updated) return std::unexpected(updated.error().error);
    return {};
}

std::expected<void, IoError> append_file(const std::filesystem::path& path, std::string_view data,
                                         std::chrono::milliseconds lock_wait) {
    auto target = resolve_write_target(path);
    auto lock = target ? FileWriteLock::acquire(*target, lock_wait) : std::unexpected(target.error());
    const bool locked = lock && *lock;
    const auto appended_text = [&](std::string_view current) { return std::string(current).append(data); };
    bool owner_refused = false;
    if (locked) {
        // Every failure of this route leaves the file as it was, so the plain append below adds the text once.
        auto replaced = update_file_as(*target, appended_text, ForeignOwner::Refuse);
        if (replaced) return {};
        owner_refused = replaced.error().step == FailedStep::Owner;
    }
    auto appended = append_in_place(target ? *target : path, data);
    if (appended || !owner_refused) return appended;
    // Another user's file that this writer may not append to, in a directory that takes a fresh file: replaced
    // as a rewrite would, the writer its owner.
    if (update_file_as(*target, appended_text, ForeignOwner::Writer)) return {};
    return appended;
}

}  // namespace model_types
