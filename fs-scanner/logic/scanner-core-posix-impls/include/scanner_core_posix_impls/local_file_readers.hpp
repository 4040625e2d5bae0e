#pragma once
// Module `local_file_readers`: the content reader of one local file.
//
// PosixUncachedFileReader keeps only the file's entry (dal_traits::FsEntry): its path and, when the traversal
// gave them, the open directory it was listed in, its name there and its type. Every call goes to the file
// system anew, following symbolic links: relative to the directory when there is one (one name looked up),
// else by the whole path. An entry whose listed type is a directory, FIFO, socket or device is never opened
// or queried: it is not a regular file. Files are opened read-only with O_NONBLOCK | O_CLOEXEC, and with
// O_NOATIME where the kernel allows it (dal_traits/no_atime_open.hpp: root, or the file's owner), so that
// reading them leaves their access times alone; the open descriptor is checked with fstat, so a file swapped
// for a FIFO or a device after it was tested cannot block the scan: such a file gives an error item instead
// of bytes. `read` delivers chunks of at most 16384 bytes
// (one read(2) each); a read error gives one error item after the chunks already delivered, and the stream
// ends; `read_all_into` reads straight into the caller's buffer, sized from the open file, asking for the
// whole file and a byte more at once, and ends without another read(2) when that read stops at the size.
// `read_head(n)` and `read_head_into` query the file's status first (so nothing but a regular file is
// opened, and read_head_into opens none whose size is out of the bounds asked for), then open it once, take
// its size from the open file (fstat) and read at most n bytes. `read_head_into` keeps a file longer than
// the head open (one descriptor, until `release_open_file`, the next head read or the reader's end), and
// `read_all_into` then reads that same file from its start instead of opening the entry again, and
// `head_size` answers the size that head read found. Streams own their descriptor and may outlive the reader.

#include <cstddef>
#include <filesystem>

#include "dal_traits/fs_entry.hpp"
#include "scanner_core_traits/content_reader.hpp"

namespace scanner_core_posix_impls {

using scanner_core_traits::ChunkStream;
using scanner_core_traits::FileHead;
using scanner_core_traits::HeadRead;
using scanner_core_traits::IoError;
using scanner_core_traits::SizeResult;
using scanner_core_traits::UtcDateTime;

inline constexpr std::size_t kReadChunkSize = 16384;

class PosixUncachedFileReader final : public scanner_core_traits::ContentReader {
public:
    explicit PosixUncachedFileReader(const std::filesystem::path& path)
        : entry_(dal_traits::FsEntry::from_path(path.native())) {}
    explicit PosixUncachedFileReader(dal_traits::FsEntry entry) : entry_(std::move(entry)) {}
    PosixUncachedFileReader(PosixUncachedFileReader&& other) noexcept;
    PosixUncachedFileReader& operator=(PosixUncachedFileReader&& other) noexcept;
    PosixUncachedFileReader(const PosixUncachedFileReader&) = delete;
    PosixUncachedFileReader& operator=(const PosixUncachedFileReader&) = delete;
    ~PosixUncachedFileReader() override;

    const dal_traits::FsEntry& entry() const { return entry_; }

    ChunkStream read() const override;
    SizeResult size() const override;
    std::expected<fs_scan_models::Permissions, IoError> permissions() const override;
    std::expected<UtcDateTime, IoError> modification_date_time() const override;
    FileHead read_head(std::uint64_t limit) const override;
    std::optional<HeadRead> read_head_into(std::uint64_t limit, std::uint64_t max_size,
                                           std::vector<std::uint8_t>& bytes) const override;
    std::optional<std::expected<void, IoError>> read_all_into(std::vector<std::uint8_t>& bytes,
                                                              std::uint64_t max_size) const override;
    void release_open_file() const override;
    std::optional<std::uint64_t> head_size() const override;

private:
    dal_traits::FsEntry entry_;
    // The file the last head read left open, and the size it had then; -1 when none.
    mutable int kept_fd_ = -1;
    mutable std::uint64_t kept_size_ = 0;
    // The size the last head read found (the open file's, else its status's); -1 before any.
    mutable std::int64_t head_size_ = -1;
};

}  // namespace scanner_core_posix_impls
