#pragma once
// The extractor drivers.
//
// ExtractOperation: the per-piece interface of an extractor type T, a static
//     static scanner_core_traits::ExtractResult T::operation(const FileContents& piece,
//                                                           const std::filesystem::path& path);
// called once per classified piece of the file (only the raw key extractor looks at the path).
//
// extract_default<T>: the `extract` of every file extractor. Runs the extract phase, then, under the
// extract cache's read lock, T::operation on every piece in order; keeps each file finding
// (CryptographicMetadata), dropping errors, absent results, network findings and anything thrown; merges:
// none -> no finding, one -> that record, several -> CryptographicMetadata::Multiple in piece order.
// Never gives an error. Memory that runs out is not the file's doing: std::bad_alloc, thrown or an OpenSSL
// allocation that failed during an operation (openssl_allocation_watch.hpp), goes up to the caller.
//
// extract_network_default<T>: the same for the network-log extractor, keeping network findings and joining
// their Zeek record lists in piece order into one CryptographicNetworkMetadata::Zeek.
//
// DefaultExtract<Derived>: a MatchAndExtract base whose `extract` is extract_default<Derived>.

#include <concepts>
#include <filesystem>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <span>
#include <utility>
#include <vector>

#include "fs_scan_models/crypto_metadata.hpp"
#include "fs_scan_models/network_metadata.hpp"
#include "scanner_core_common_impls/extract_phase.hpp"
#include "scanner_core_common_impls/file_contents.hpp"
#include "scanner_core_common_impls/openssl_allocation_watch.hpp"
#include "scanner_core_traits/match_extract.hpp"

namespace scanner_core_common_impls {

using scanner_core_traits::ExtractResult;
using scanner_core_traits::Finding;
using scanner_core_traits::MatchAndExtract;
using scanner_core_traits::OptionalFinding;

template <class T>
concept ExtractOperation = requires(const FileContents& piece, const std::filesystem::path& path) {
    { T::operation(piece, path) } -> std::same_as<ExtractResult>;
};

// The merge of extract_default: none, the one record, or Multiple of all in order.
OptionalFinding merge_file_findings(std::vector<fs_scan_models::CryptographicMetadata> kept);
// The merge of extract_network_default: none when no finding was kept, else one Zeek of all records.
OptionalFinding merge_network_findings(std::vector<fs_scan_models::ZeekMetadata> records, bool any_kept);

namespace detail {
// Runs `operation` on every piece of the file under the extract cache's read lock; `keep` gets each
// successful finding, with the piece's index and the number of pieces. Exceptions from an operation are dropped
// with its result, but for std::bad_alloc.
template <class Operation, class Keep>
void for_each_piece_result(const std::filesystem::path& path, const ContentReader& reader, FileStorageMap& storage,
                           Operation&& operation, Keep&& keep) {
    auto s = populate_extract_data(path, reader, storage);
    std::shared_lock lock(s->extract_data_lock);
    const ExtractData& data = s->extract_data;
    if (!data.contents) return;
    const std::span<const FileContents> pieces = data.contents->pieces();
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        try {
            const OpensslAllocationCheck openssl;
            ExtractResult result = operation(pieces[i], path);
            openssl.check();
            if (result && *result) keep(**result, i, pieces.size());
        } catch (const std::bad_alloc&) {
            throw;
        } catch (...) {
            // An extractor never fails a file: the piece contributes nothing.
        }
    }
}

// Makes room in `kept` for the record of piece `index` of `total`. Once a thousand pieces in a row have each given
// a record (a file of certificate blocks), room for all the pieces is made at once rather than by doubling: the
// old and the new room of a doubling stand side by side, which for a million records would be most of the
// file's peak memory.
template <class Records>
void make_room(Records& kept, std::size_t index, std::size_t total) {
    constexpr std::size_t kAllRecordsAfter = 1024;
    if (kept.size() == kept.capacity() && kept.size() >= kAllRecordsAfter && kept.size() == index) kept.reserve(total);
}

}  // namespace detail

template <ExtractOperation T>
ExtractResult extract_default(const std::filesystem::path& path, const ContentReader& reader,
                              FileStorageMap& storage) {
    std::vector<fs_scan_models::CryptographicMetadata> kept;
    detail::for_each_piece_result(
        path, reader, storage, [](const FileContents& piece, const std::filesystem::path& p) { return T::operation(piece, p); },
        [&kept](Finding& finding, std::size_t index, std::size_t total) {
            if (auto* m = finding.as_file_metadata()) {
                detail::make_room(kept, index, total);
                kept.push_back(std::move(*m));
            }
        });
    return merge_file_findings(std::move(kept));
}

template <ExtractOperation T>
ExtractResult extract_network_default(const std::filesystem::path& path, const ContentReader& reader,
                                      FileStorageMap& storage) {
    std::vector<fs_scan_models::ZeekMetadata> records;
    bool any = false;
    detail::for_each_piece_result(
        path, reader, storage, [](const FileContents& piece, const std::filesystem::path& p) { return T::operation(piece, p); },
        [&records, &any](Finding& finding, std::size_t, std::size_t) {
            if (auto* n = finding.as_network_metadata()) {
                any = true;
                for (auto& r : n->records()) records.push_back(std::move(r));
            }
        });
    return merge_network_findings(std::move(records), any);
}

template <class Derived>
class DefaultExtract : public MatchAndExtract {
public:
    ExtractResult extract(const std::filesystem::path& path, const ContentReader& reader,
                          FileStorageMap& storage) const override {
        return extract_default<Derived>(path, reader, storage);
    }
    // Every extractor's test looks at the match phase's cache alone.
    bool answers_ahead() const override { return true; }
};

}  // namespace scanner_core_common_impls
