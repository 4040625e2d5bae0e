/*
 * Turns what was kept for one file into an optional finding: cryptographic metadata becomes no
 * finding, the lone item itself, or a Multiple wrapper, and Zeek records become one network
 * finding.
 */
#include "scanner_core_common_impls/extract_default.hpp"

namespace scanner_core_common_impls {

OptionalFinding merge_file_findings(std::vector<fs_scan_models::CryptographicMetadata> kept) {
    if (kept.empty()) return std::nullopt;
    if (kept.size() == 1) return Finding(std::move(kept.front()));
    return Finding(fs_scan_models::CryptographicMetadata(fs_scan_models::cm::Multiple{std::move(kept)}));
}

OptionalFinding merge_network_findings(std::vector<fs_scan_models::ZeekMetadata> records, bool any_kept) {
    // Only any_kept decides here; the records are wrapped as they are, even when the vector is
    // empty.
    if (!any_kept) return std::nullopt;
    return Finding(fs_scan_models::CryptographicNetworkMetadata(fs_scan_models::netmeta::Zeek{std::move(records)}));
}

}  // namespace scanner_core_common_impls
