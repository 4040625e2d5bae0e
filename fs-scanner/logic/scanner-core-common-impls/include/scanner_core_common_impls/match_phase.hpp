#pragma once
// The match phase: once per file, the facts every `matches` answers from.
//
// populate_match_data fills MatchData once (flag, write lock, flag again):
//   readable = check_file_readable: the file exists and is a regular file (links followed, as the reader's
//              own status query says, or asked of the path when the reader does not ask; so nothing else is
//              ever opened); the reader's first look gives a size of 1 to 4294967296 bytes, or the file is
//              not opened at all; and its first item is not a not-found or permission-denied error;
//   contents = the first min(1024, size) bytes, continuing the same first look; a failure leaves it absent;
//   is_pem   = the prefix is UTF-8 (strict, but for a character cut by the end of a prefix shorter than the
//              file) and PEM_REGEX ("-----BEGIN[a-zA-Z0-9\s]+-----", \s being Unicode
//              white space) occurs in it;
//   is_der   = the prefix is not empty and starts with 0x30.
// The whole file is not read here: a file no extractor matches costs one status query, one open, one read of
// at most 1024 bytes, one fstat and one close; with the POSIX reader of a listed entry all of them relative to
// its directory.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "scanner_core_common_impls/file_storage.hpp"
#include "scanner_core_traits/content_reader.hpp"
#include "scanner_core_traits/types/error.hpp"

namespace scanner_core_common_impls {

using scanner_core_traits::ContentReader;

inline constexpr std::size_t kMatchPrefixLength = 1024;
inline constexpr std::uint64_t kMaxReadableFileSize = 4294967296ull;
inline constexpr std::uint8_t kDerFirstByte = 0x30;

// Fills the file's match cache once and returns the storage. Never fails.
std::shared_ptr<FileDataStorage> populate_match_data(const std::filesystem::path& path,
                                                     const ContentReader& reader, FileStorageMap& storage);

bool check_file_readable(const std::filesystem::path& path, const ContentReader& reader);

// Exactly min(n, file length) bytes from the start of the file (at most n bytes are read), or MiscError
// "Error while extracting <n> bytes from file <path dump>: <I/O error display>".
std::expected<std::vector<std::uint8_t>, scanner_core_traits::types::Error> read_contents_n(
    const std::filesystem::path& path, const ContentReader& reader, std::size_t n);

// True when PEM_REGEX occurs in `text` (which must be valid UTF-8).
bool pem_regex_matches(std::string_view text);

// The PEM test of a prefix: well-formed UTF-8 (where a character cut at its end counts when the prefix is `cut`
// from a longer file: the cut is the prefix's, not the file's), and PEM_REGEX occurs in it.
bool prefix_is_pem(std::span<const std::uint8_t> prefix, bool cut = false);

// The common `matches` rule of the DER-based extractors: after populate_match_data, is_pem or is_der.
bool match_pem_or_der(const std::filesystem::path& path, const ContentReader& reader, FileStorageMap& storage);

}  // namespace scanner_core_common_impls
