#pragma once
// Module `local_file_readers`: the content reader of one local path.
//
// PosixUncachedFileReader keeps only its path: every call goes to the file system anew, following symbolic
// links. Files are opened read-only with O_NONBLOCK | O_CLOEXEC and the open descriptor is checked with
// fstat, so a path swapped for a FIFO or a device after it was tested cannot block the scan: such a file
// gives an error item instead of bytes. `read` delivers chunks of at most 16384 bytes (one read(2) each);
// a read error gives one error item after the chunks already delivered, and the stream ends.
// `read_head(n)` opens the file once, takes its size from the open file (fstat) and reads at most n bytes.
// Streams own their descriptor and may outlive the reader.

#include <cstddef>
#include <filesystem>

#include "scanner_core_traits/content_reader.hpp"

namespace scanner_core_posix_impls {

using scanner_core_traits::ChunkStream;
using scanner_core_traits::FileHead;
using scanner_core_traits::IoError;
using scanner_core_traits::SizeResult;
using scanner_core_traits::UtcDateTime;

inline constexpr std::size_t kReadChunkSize = 16384;

class PosixUncachedFileReader final : public scanner_core_traits::ContentReader {
public:
    explicit PosixUncachedFileReader(std::filesystem::path path) : path_(std::move(path)) {}

    const std::filesystem::path& path() const { return path_; }

    ChunkStream read() const override;
    SizeResult size() const override;
    std::expected<fs_scan_models::Permissions, IoError> permissions() const override;
    std::expected<UtcDateTime, IoError> modification_date_time() const override;
    FileHead read_head(std::uint64_t limit) const override;

private:
    std::filesystem::path path_;
};

}  // namespace scanner_core_posix_impls
