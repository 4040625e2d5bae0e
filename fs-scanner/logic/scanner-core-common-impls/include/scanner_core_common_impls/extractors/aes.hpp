#pragma once
// AesMatchAndExtract: a file of 16, 24, 32, 48 or 64 bytes whose path names the kind of key it holds.
// The bytes are never looked at.

#include <cstddef>
#include <filesystem>

#include "fs_scan_models/on_prem_metadata.hpp"
#include "scanner_core_common_impls/extract_default.hpp"
#include "scanner_core_common_impls/file_contents.hpp"
#include "scanner_core_traits/match_extract.hpp"

namespace scanner_core_common_impls::extractors {

class AesMatchAndExtract final : public DefaultExtract<AesMatchAndExtract> {
public:
    // The file's prefix is present and holds 16, 24, 32, 48 or 64 bytes (so does the file).
    bool matches(const std::filesystem::path& path, const scanner_core_traits::ContentReader& reader,
                 scanner_core_traits::FileStorageMap& storage) const override;

    // A Raw or Der piece (the whole file) goes to extract_from_bytes_file_path with its size; a PEM
    // block or a network log gives no finding.
    static scanner_core_traits::ExtractResult operation(const FileContents& piece, const std::filesystem::path& path);

    // By case-sensitive substrings of the path (read as lossy UTF-8, directories included): the size is
    // n x 8 with "raw", else n x 4 with "hex", else 0; the algorithm Aes{size, no mode} with "aes", else
    // HmacSha{size} with "hs" or "hmac"; no finding without one of those. The finding is an unencrypted
    // symmetric key without fingerprint. Never an error.
    static scanner_core_traits::ExtractResult extract_from_bytes_file_path(const std::filesystem::path& path,
                                                                           std::size_t n);
};

}  // namespace scanner_core_common_impls::extractors
