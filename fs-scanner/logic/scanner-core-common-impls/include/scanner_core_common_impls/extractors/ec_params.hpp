#pragma once
// EcParamsMatchAndExtract: ECParameters in the namedCurve form, one DER OBJECT IDENTIFIER (rule D).

#include <cstdint>
#include <span>

#include "fs_scan_models/on_prem_metadata.hpp"
#include "scanner_core_common_impls/extractors/extractor_base.hpp"
#include "scanner_core_traits/match_extract.hpp"

namespace scanner_core_common_impls::extractors {

class EcParamsMatchAndExtract final : public DerExtractor<EcParamsMatchAndExtract> {
public:
    // match_pem_or_der, or a prefix whose first byte is 0x06: a bare DER OBJECT IDENTIFIER file does
    // not start like the DER the match phase looks for (0x30).
    bool matches(const std::filesystem::path& path, const scanner_core_traits::ContentReader& reader,
                 scanner_core_traits::FileStorageMap& storage) const override;

    // Exactly one OBJECT IDENTIFIER of at most 39 content octets: EllipticCurve NamedCurve with the
    // catalogue's curve (EcCurve), Curve::Other with the dotted text for any other identifier. The
    // implicitCurve (NULL) and specifiedCurve (SEQUENCE) forms give no finding. Never an error.
    static scanner_core_traits::ExtractResult extract_from_der(std::span<const std::uint8_t> der);
};

}  // namespace scanner_core_common_impls::extractors
