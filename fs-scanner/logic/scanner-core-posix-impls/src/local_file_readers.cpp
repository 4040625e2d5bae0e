#include "scanner_core_posix_impls/local_file_readers.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <memory>
#include <new>
#include <vector>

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

// Opens `path` read-only without blocking and checks that it is still a regular file.
std::expected<Opened, IoError> open_regular(const std::filesystem::path& path) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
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

std::expected<struct stat, IoError> stat_path(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::unexpected(IoError::last_os_error());
    return st;
}

ChunkStream error_stream(IoError e) { return model_types::stream_of_one<ChunkItem>(std::unexpected(std::move(e))); }

}  // namespace

ChunkStream PosixUncachedFileReader::read() const {
    auto opened = open_regular(path_);
    if (!opened) return error_stream(opened.error());
    return std::make_unique<FdStream>(opened->fd, std::numeric_limits<std::uint64_t>::max());
}

FileHead PosixUncachedFileReader::read_head(std::uint64_t limit) const {
    auto opened = open_regular(path_);
    if (!opened) return FileHead{std::unexpected(opened.error()), error_stream(opened.error())};
    const auto size = static_cast<std::uint64_t>(opened->st.st_size);
    return FileHead{SizeResult(size), std::make_unique<FdStream>(opened->fd, limit, size)};
}

SizeResult PosixUncachedFileReader::size() const {
    auto st = stat_path(path_);
    if (!st) return std::unexpected(st.error());
    return SizeResult(static_cast<std::uint64_t>(st->st_size));
}

std::expected<fs_scan_models::Permissions, IoError> PosixUncachedFileReader::permissions() const {
    auto st = stat_path(path_);
    if (!st) return std::unexpected(st.error());
    return permissions_from_ids(st->st_uid, st->st_gid, st->st_mode);
}

std::expected<UtcDateTime, IoError> PosixUncachedFileReader::modification_date_time() const {
    auto st = stat_path(path_);
    if (!st) return std::unexpected(st.error());
    return UtcDateTime{static_cast<std::int64_t>(st->st_mtim.tv_sec), static_cast<std::uint32_t>(st->st_mtim.tv_nsec)};
}

}  // namespace scanner_core_posix_impls
