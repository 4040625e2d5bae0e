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
// Never gives an error.
//
// extract_network_default<T>: the same for the network-log extractor, keeping network findings and joining
// their Zeek record lists in piece order into one CryptographicNetworkMetadata::Zeek.
//
// DefaultExtract<Derived>: a MatchAndExtract base whose `extract` is extract_default<Derived>.

#include <concepts>
#include <filesystem>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "fs_scan_models/crypto_metadata.hpp"
#include "fs_scan_models/network_metadata.hpp"
#include "scanner_core_common_impls/extract_phase.hpp"
#include "scanner_core_common_impls/file_contents.hpp"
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
// successful finding. Exceptions from an operation are dropped with its result.
template <class Operation, class Keep>
void for_each_piece_result(const std::filesystem::path& path, const ContentReader& reader, FileStorageMap& storage,
                           Operation&& operation, Keep&& keep) {
    auto s = populate_extract_data(path, reader, storage);
    std::shared_lock lock(s->extract_data_lock);
    const ExtractData& data = s->extract_data;
    if (!data.contents) return;
    for (const FileContents& piece : data.contents->pieces()) {
        try {
            ExtractResult result = operation(piece, path);
            if (result && *result) keep(**result);
        } catch (...) {
            // An extractor never fails a file: the piece contributes nothing.
        }
    }
}
}  // namespace detail

template <ExtractOperation T>
ExtractResult extract_default(const std::filesystem::path& path, const ContentReader& reader,
                              FileStorageMap& storage) {
    std::vector<fs_scan_models::CryptographicMetadata> kept;
    detail::for_each_piece_result(
        path, reader, storage, [](const FileContents& piece, const std::filesystem::path& p) { return T::operation(piece, p); },
        [&kept](Finding& finding) {
            if (auto* m = finding.as_file_metadata()) kept.push_back(std::move(*m));
        });
    try {
        return merge_file_findings(std::move(kept));
    } catch (...) {
        return OptionalFinding{};
    }
}

template <ExtractOperation T>
ExtractResult extract_network_default(const std::filesystem::path& path, const ContentReader& reader,
                                      FileStorageMap& storage) {
    std::vector<fs_scan_models::ZeekMetadata> records;
    bool any = false;
    detail::for_each_piece_result(
        path, reader, storage, [](const FileContents& piece, const std::filesystem::path& p) { return T::operation(piece, p); },
        [&records, &any](Finding& finding) {
            if (auto* n = finding.as_network_metadata()) {
                any = true;
                for (auto& r : n->records()) records.push_back(std::move(r));
            }
        });
    try {
        return merge_network_findings(std::move(records), any);
    } catch (...) {
        return OptionalFinding{};
    }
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
