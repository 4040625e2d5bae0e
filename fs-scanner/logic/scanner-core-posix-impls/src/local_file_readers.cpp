#include "scanner_core_posix_impls/local_file_readers.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "dal_traits/no_atime_open.hpp"
#include "model_types/process_limits.hpp"
#include "scanner_core_posix_impls/permissions.hpp"

namespace scanner_core_posix_impls {

namespace {

using scanner_core_traits::Chunk;
using scanner_core_traits::ChunkItem;

IoError not_regular_error() {
    return IoError::custom(model_types::IoErrorKind::InvalidInput, "not a regular file");
}

IoError out_of_memory_error() {
    return IoError::custom(model_types::IoErrorKind::OutOfMemory, "out of memory while reading the file");
}

// Reads an open descriptor to its end, or up to `limit` bytes; owns and closes the descriptor. A head read
// also knows the size the open file had, and ends once that much has been read, without asking read(2)
// for the end of the file.
class FdStream final : public model_types::Stream<ChunkItem> {
public:
    FdStream(int fd, std::uint64_t limit, std::optional<std::uint64_t> known_size = std::nullopt)
        : fd_(fd), left_(limit), known_size_(known_size) {}
    FdStream(const FdStream&) = delete;
    FdStream& operator=(const FdStream&) = delete;
    ~FdStream() override { close_fd(); }

    std::optional<ChunkItem> next() override {
        if (fd_ < 0 || left_ == 0 || (known_size_ && delivered_ >= *known_size_)) {
            close_fd();
            return std::nullopt;
        }
        const std::size_t want = left_ < kReadChunkSize ? static_cast<std::size_t>(left_) : kReadChunkSize;
        std::vector<std::uint8_t> buf;
        try {
            buf.resize(want);
        } catch (const std::bad_alloc&) {
            close_fd();
            return ChunkItem(std::unexpected(out_of_memory_error()));
        }
        ssize_t n;
        do {
            n = ::read(fd_, buf.data(), want);
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
            const int e = errno;
            close_fd();
            return ChunkItem(std::unexpected(IoError::from_errno(e)));
        }
        if (n == 0) {
            close_fd();
            return std::nullopt;
        }
        buf.resize(static_cast<std::size_t>(n));
        left_ -= static_cast<std::uint64_t>(n);
        delivered_ += static_cast<std::uint64_t>(n);
        try {
            return ChunkItem(Chunk(std::move(buf)));
        } catch (const std::bad_alloc&) {
            close_fd();
            return ChunkItem(std::unexpected(out_of_memory_error()));
        }
    }

private:
    void close_fd() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    int fd_;
    std::uint64_t left_;
    std::optional<std::uint64_t> known_size_;
    std::uint64_t delivered_ = 0;
};

struct Opened {
    int fd = -1;
    struct stat st {};
};

// The entry's status, links followed: relative to its directory when it has one.
std::expected<struct stat, IoError> stat_entry(const dal_traits::FsEntry& entry) {
    struct stat st {};
    if (::fstatat(entry.at_fd(), entry.at_name(), &st, 0) != 0) return std::unexpected(IoError::last_os_error());
    return st;
}

// Opens the entry read-only without blocking, leaving its access time alone where the kernel allows it (`status`:
// its status, when a query has just told it), and checks that it is still a regular file. An entry the listing
// knows to be no regular file is not opened at all.
std::expected<Opened, IoError> open_regular(const dal_traits::FsEntry& entry, const struct stat* status = nullptr) {
    if (dal_traits::type_rules_out_regular_file(entry.type)) return std::unexpected(not_regular_error());
    const int fd =
        dal_traits::open_keeping_atime(entry.at_fd(), entry.at_name(), O_RDONLY | O_CLOEXEC | O_NONBLOCK, status);
    if (fd < 0) return std::unexpected(IoError::last_os_error());
    Opened o;
    o.fd = fd;
    if (::fstat(fd, &o.st) != 0) {
        const int e = errno;
        ::close(fd);
        return std::unexpected(IoError::from_errno(e));
    }
    if (!S_ISREG(o.st.st_mode)) {
        ::close(fd);
        return std::unexpected(not_regular_error());
    }
    return o;
}

// What the status says before anything is opened: the entry is a regular file (its status), or the error
// that says it is not one (the listing's type, a failed query, another kind of file).
std::expected<struct stat, IoError> regular_status(const dal_traits::FsEntry& entry) {
    if (dal_traits::type_rules_out_regular_file(entry.type)) return std::unexpected(not_regular_error());
    auto st = stat_entry(entry);
    if (!st) return std::unexpected(st.error());
    if (!S_ISREG(st->st_mode)) return std::unexpected(not_regular_error());
    return st;
}

ChunkStream error_stream(IoError e) { return model_types::stream_of_one<ChunkItem>(std::unexpected(std::move(e))); }

}  // namespace

ChunkStream PosixUncachedFileReader::read() const {
    auto opened = open_regular(entry_);
    if (!opened) return error_stream(opened.error());
    return std::make_unique<FdStream>(opened->fd, std::numeric_limits<std::uint64_t>::max());
}

FileHead PosixUncachedFileReader::read_head(std::uint64_t limit) const {
    head_size_ = -1;
    auto st = regular_status(entry_);
    if (!st) return FileHead{std::unexpected(st.error()), error_stream(st.error()), false};
    auto opened = open_regular(entry_, &*st);
    if (!opened) return FileHead{std::unexpected(opened.error()), error_stream(opened.error()), true};
    const auto size = static_cast<std::uint64_t>(opened->st.st_size);
    head_size_ = opened->st.st_size;
    return FileHead{SizeResult(size), std::make_unique<FdStream>(opened->fd, limit, size), true};
}

std::optional<HeadRead> PosixUncachedFileReader::read_head_into(std::uint64_t limit, std::uint64_t max_size,
                                                                std::vector<std::uint8_t>& bytes) const {
    HeadRead head;
    head_size_ = -1;
    auto st = regular_status(entry_);
    if (!st) {
        head.regular = false;
        head.size = std::unexpected(st.error());
        return head;
    }
    head.regular = true;
    auto in_bounds = [max_size](std::uint64_t n) { return n >= 1 && n <= max_size; };
    head.size = static_cast<std::uint64_t>(st->st_size);
    head_size_ = st->st_size;
    if (!in_bounds(static_cast<std::uint64_t>(st->st_size))) return head;

    auto opened = open_regular(entry_, &*st);
    if (!opened) {
        head.error = opened.error();
        head.error_first = true;
        return head;
    }
    const auto size = static_cast<std::uint64_t>(opened->st.st_size);
    head.size = size;
    head_size_ = opened->st.st_size;
    if (in_bounds(size)) {
        // Up to the limit or the size the open file has, whichever is smaller: no read(2) is spent on
        // learning where the file ends.
        const std::size_t want = static_cast<std::size_t>(std::min(limit, size));
        const std::size_t start = bytes.size();
        try {
            bytes.resize(start + want);
        } catch (const std::bad_alloc&) {
            ::close(opened->fd);
            head.error = out_of_memory_error();
            head.error_first = true;
            return head;
        }
        std::size_t got = 0;
        while (got < want) {
            const ssize_t n = ::read(opened->fd, bytes.data() + start + got, want - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                head.error = IoError::last_os_error();
                head.error_first = got == 0;
                break;
            }
            if (n == 0) break;
            got += static_cast<std::size_t>(n);
        }
        bytes.resize(start + got);
        if (!head.error && size > want) {
            // Longer than the head: kept for a read of the whole file.
            release_open_file();
            kept_fd_ = opened->fd;
            kept_size_ = size;
            return head;
        }
    }
    ::close(opened->fd);
    return head;
}

namespace {

// Reads the open regular file `fd` from its start to its end into `bytes`, `expected` being the size it had
// when opened: the rest of the file and a byte more in one read, then chunks once it is past that size.
std::expected<void, IoError> read_to_end(int fd, std::uint64_t expected, std::vector<std::uint8_t>& bytes,
                                         std::uint64_t max_size) {
    const std::size_t start = bytes.size();
    try {
        const bool sized = expected <= max_size;
        // Under a memory limit, the room left is brought up to date first when the file doesn't fit in it.
        model_types::process_limits::before_reading(expected);
        // Room for the file and a byte more, which tells a file that grew since it was opened.
        if (sized) bytes.reserve(start + static_cast<std::size_t>(expected) + 1);
        for (;;) {
            const std::size_t have = bytes.size();
            const std::uint64_t got = have - start;
            const std::size_t want =
                sized && got < expected ? static_cast<std::size_t>(expected - got) + 1 : kReadChunkSize;
            bytes.resize(have + want);
            ssize_t n;
            do {
                n = ::pread(fd, bytes.data() + have, want, static_cast<off_t>(got));
            } while (n < 0 && errno == EINTR);
            if (n <= 0) {
                const int e = errno;
                bytes.resize(have);
                if (n < 0) return std::unexpected(IoError::from_errno(e));
                return {};
            }
            bytes.resize(have + static_cast<std::size_t>(n));
            if (got + static_cast<std::uint64_t>(n) > max_size)
                return std::unexpected(IoError::custom(model_types::IoErrorKind::FileTooLarge,
                                                       "file grew past 4294967296 bytes while being read"));
            // A read that stops short exactly at the open file's size has met its end: no read(2) more to
            // learn it.
            if (static_cast<std::size_t>(n) < want && got + static_cast<std::uint64_t>(n) == expected) return {};
        }
    } catch (const std::bad_alloc&) {
        return std::unexpected(out_of_memory_error());
    }
}

}  // namespace

std::optional<std::expected<void, IoError>> PosixUncachedFileReader::read_all_into(std::vector<std::uint8_t>& bytes,
                                                                                std::uint64_t max_size) const {
    if (kept_fd_ >= 0) return read_to_end(kept_fd_, kept_size_, bytes, max_size);
    auto opened = open_regular(entry_);
    if (!opened) return std::unexpected(opened.error());
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{opened->fd};
    return read_to_end(opened->fd, static_cast<std::uint64_t>(opened->st.st_size), bytes, max_size);
}

PosixUncachedFileReader::PosixUncachedFileReader(PosixUncachedFileReader&& other) noexcept
    : entry_(std::move(other.entry_)),
      kept_fd_(std::exchange(other.kept_fd_, -1)),
      kept_size_(other.kept_size_),
      head_size_(other.head_size_) {}

PosixUncachedFileReader& PosixUncachedFileReader::operator=(PosixUncachedFileReader&& other) noexcept {
    if (this != &other) {
        release_open_file();
        entry_ = std::move(other.entry_);
        kept_fd_ = std::exchange(other.kept_fd_, -1);
        kept_size_ = other.kept_size_;
        head_size_ = other.head_size_;
    }
    return *this;
}

PosixUncachedFileReader::~PosixUncachedFileReader() { release_open_file(); }

void PosixUncachedFileReader::release_open_file() const {
    if (kept_fd_ >= 0) {
        ::close(kept_fd_);
        kept_fd_ = -1;
    }
}

std::optional<std::uint64_t> PosixUncachedFileReader::head_size() const {
    if (head_size_ < 0) return std::nullopt;
    return static_cast<std::uint64_t>(head_size_);
}

SizeResult PosixUncachedFileReader::size() const {
    auto st = stat_entry(entry_);
    if (!st) return std::unexpected(st.error());
    return SizeResult(static_cast<std::uint64_t>(st->st_size));
}

std::expected<fs_scan_models::Permissions, IoError> PosixUncachedFileReader::permissions() const {
    auto st = stat_entry(entry_);
    if (!st) return std::unexpected(st.error());
    return permissions_from_ids(st->st_uid, st->st_gid, st->st_mode);
}

std::expected<UtcDateTime, IoError> PosixUncachedFileReader::modification_date_time() const {
    auto st = stat_entry(entry_);
    if (!st) return std::unexpected(st.error());
    return UtcDateTime{static_cast<std::int64_t>(st->st_mtim.tv_sec), static_cast<std::uint32_t>(st->st_mtim.tv_nsec)};
}

}  // namespace scanner_core_posix_impls
