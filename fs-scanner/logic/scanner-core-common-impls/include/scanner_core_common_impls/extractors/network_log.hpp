#pragma once
// Module `network_log`: the extractor of Zeek logs written as JSON lines (http, dns, ssl and x509 logs),
// the last entry of the extractor list when network scanning is on.
//
// matches: the match cache's prefix (the first 1024 bytes), when it is strict UTF-8, shows a Zeek log to
//     detect_network_log_type as it stands (not lower-cased).
// extract: extract_network_default over `operation`, which reads the bytes of every piece of the file
//     (the whole file, or a PEM block's decoded body) with extract_from_zeek_log; the records of all
//     pieces join in piece order into one CryptographicNetworkMetadata::Zeek. Never an error.
// extract_from_zeek_log: the kind comes from the first ten lines (decoded, lower-cased); then every line,
//     decoded as UTF-8 (U+FFFD for invalid bytes), lower-cased (Unicode, root locale), trimmed of Unicode
//     white space and skipped when empty, is read as a raw record of that kind and converted. The first
//     line that does not read or convert ends it with NetworkLogError, its message by kind:
//         Http  "Invalid JSON in Http log" / "Failed to convert HTTP metadata"
//         Dns   "Error parsing DNS log"    / "Failed to convert DNS metadata"
//         Tls   "Invalid JSON in TLS log"  / "Failed to convert TLS metadata"
//         X509  "Invalid JSON in X509 log" / "Failed to convert X509 metadata"
//     and the records read before it are dropped with it: a log with one bad line gives nothing. Only
//     a last line without a line feed after it (a log still being written, or cut while read) that does
//     not read is left out instead, and the lines before it give their records.
// A file is lower-cased one line at a time, so reading it needs one line's memory beside the file.

#include <cstdint>
#include <filesystem>
#include <span>

#include "scanner_core_common_impls/file_contents.hpp"
#include "scanner_core_traits/match_extract.hpp"

namespace scanner_core_common_impls::extractors::network_log {

class NetworkLogMatchAndExtract final : public scanner_core_traits::MatchAndExtract {
public:
    bool matches(const std::filesystem::path& path, const scanner_core_traits::ContentReader& reader,
                 scanner_core_traits::FileStorageMap& storage) const override;
    scanner_core_traits::ExtractResult extract(const std::filesystem::path& path,
                                               const scanner_core_traits::ContentReader& reader,
                                               scanner_core_traits::FileStorageMap& storage) const override;
    // Its test looks at the match phase's cache alone.
    bool answers_ahead() const override { return true; }

    static scanner_core_traits::ExtractResult operation(const FileContents& piece, const std::filesystem::path& path);
    static scanner_core_traits::ExtractResult extract_from_zeek_log(std::span<const std::uint8_t> bytes);
};

}  // namespace scanner_core_common_impls::extractors::network_log
