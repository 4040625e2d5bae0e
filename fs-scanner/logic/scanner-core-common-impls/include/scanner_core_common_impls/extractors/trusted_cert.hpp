#pragma once
// TrustedCertMatchAndExtract: a certificate followed by OpenSSL trust settings (the "TRUSTED
// CERTIFICATE" form), read from raw bytes or from a PEM block whose label holds that text.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "fs_scan_models/crypto_metadata.hpp"
#include "fs_scan_models/on_prem_metadata.hpp"
#include "scanner_core_common_impls/extractors/extractor_base.hpp"
#include "scanner_core_traits/match_extract.hpp"

namespace scanner_core_common_impls::extractors {

class TrustedCertMatchAndExtract final : public PemOrDerExtractor<TrustedCertMatchAndExtract> {
public:
    // Raw bytes, or a PEM block labelled "...TRUSTED CERTIFICATE..." whatever its is_der flag, split
    // into the certificate and the trust settings that follow it.
    static scanner_core_traits::ExtractResult operation(const FileContents& contents,
                                                        const std::filesystem::path& path);

    // The certificate's record (from X509MatchAndExtract) with the decoded extended usages. An error of
    // the certificate reader is passed on.
    static scanner_core_traits::ExtractResult extract_from_cert_and_usage_bytes(
        std::span<const std::uint8_t> cert, std::optional<std::span<const std::uint8_t>> usage);
};

// The usage an object identifier (DER content octets) stands for: one of the six id-kp purposes, or
// Unknown with the dotted text; nullopt when the octets are no well-formed identifier.
std::optional<fs_scan_models::ExtendedKeyUsage> extended_key_usage_from_oid(std::span<const std::uint8_t> oid);

// The content octets of an object identifier given as arcs; MiscError when the arcs cannot be encoded.
std::expected<std::vector<std::uint8_t>, scanner_core_traits::types::Error> oid_constant_to_der_oid(
    std::span<const std::uint64_t> arcs);

}  // namespace scanner_core_common_impls::extractors
