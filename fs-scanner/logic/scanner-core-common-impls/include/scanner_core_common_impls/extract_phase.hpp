#pragma once
// The extract phase: once per file, at the first `extract`, the whole file is read (through the cached
// reader: from its cache, or from the disk once) and classified, the first rule that applies deciding:
//   1. PEM: split_pem_segments_raw gives at least one block -> one PemBlock piece per block (is_der =
//      check_is_complete_der of its contents); a split error or no block falls through;
//   2. DER: the whole file is one complete DER value -> Der;
//   3. network log: detect_network_log_type over the lossy-decoded, lower-cased text -> NetworkLog;
//   4. otherwise Raw.
// A failed read leaves the contents absent; nothing is reported. Memory that runs out (std::bad_alloc, or a
// reader's error of kind OutOfMemory) leaves the cache unfilled and goes up as std::bad_alloc.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "scanner_core_common_impls/file_storage.hpp"
#include "scanner_core_common_impls/pem/pem_block.hpp"
#include "scanner_core_traits/content_reader.hpp"
#include "scanner_core_traits/types/error.hpp"

namespace scanner_core_common_impls {

using scanner_core_traits::ContentReader;

// Fills the file's extract cache once and returns the storage. Never fails.
std::shared_ptr<FileDataStorage> populate_extract_data(const std::filesystem::path& path,
                                                       const ContentReader& reader, FileStorageMap& storage);

// The whole file as one buffer (adopted from the reader's cache when it delivers one chunk), or
// ContentReaderError "Error while extracting contents from <path dump>" with the I/O error as cause.
std::expected<SharedBytes, scanner_core_traits::types::Error> read_contents(const std::filesystem::path& path,
                                                                             const ContentReader& reader);

// The classification of a file's bytes (rules above).
FileContentsData classify_contents(SharedBytes bytes);

// Every PEM block of `bytes` in file order (possibly none), label and decoded contents, header lines
// kept apart (for the encrypted-key extractor alone); one malformed block fails the whole split with
// MiscError holding the parser's text.
std::expected<std::vector<PemBlock>, scanner_core_traits::types::Error> split_pem_segments_raw(
    std::span<const std::uint8_t> bytes);

// True exactly when `bytes` is one strict DER value, nested at most 50 constructed levels, with nothing after.
bool check_is_complete_der(std::span<const std::uint8_t> bytes);

}  // namespace scanner_core_common_impls
