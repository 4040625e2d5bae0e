/*
 * Recognises a named elliptic curve given as a bare object identifier. The match test lets through
 * PEM, DER, or contents whose first octet is the OBJECT IDENTIFIER tag. Extraction reads one
 * universal OBJECT IDENTIFIER, looks it up in the curve catalogue and reports it as named-curve
 * parameters; anything else gives no finding.
 */
#include "scanner_core_common_impls/extractors/ec_params.hpp"

#include "scanner_core_common_impls/curves.hpp"
#include "scanner_core_common_impls/der/schema_kit.hpp"

namespace scanner_core_common_impls::extractors {

namespace {

namespace fsm = fs_scan_models;

constexpr std::uint8_t kObjectIdentifierTag = 0x06;
// The longest named-curve identifier this extractor takes, in content octets.
constexpr std::size_t kMaxOidContent = 39;

}  // namespace

bool EcParamsMatchAndExtract::matches(const std::filesystem::path& path,
                                      const scanner_core_traits::ContentReader& reader,
                                      scanner_core_traits::FileStorageMap& storage) const {
    auto s = populate_match_data(path, reader, storage);
    return s->read_match_data([](const MatchData& md) {
        // Absent or empty contents never match on this test; only a first octet of 0x06 does.
        const bool oid_first = md.contents && !md.contents->empty() && md.contents->front() == kObjectIdentifierTag;
        return md.pem() || md.der() || oid_first;
    });
}

scanner_core_traits::ExtractResult EcParamsMatchAndExtract::extract_from_der(std::span<const std::uint8_t> der) {
    auto oid = der::read_single(der);
    if (!oid || !der::is_universal(*oid, false, der::tag::ObjectIdentifier)) return no_finding();
    // Identifiers longer than 39 content octets are refused before the catalogue lookup.
    if (oid->content.size() > kMaxOidContent) return no_finding();
    const auto curve_in_catalogue = EcCurve::from_oid(oid->content);
    // A well-formed identifier that names no catalogued curve gives no finding.
    if (!curve_in_catalogue) return no_finding();
    const fsm::Curve curve = curve_in_catalogue->to_metadata_curve();
    return file_finding(fsm::cm::Parameters{fsm::ParametersMetadata{
        fsm::params::EllipticCurve{fsm::EllipticCurveParamsMetadata{fsm::ecparams::NamedCurve{curve}}}}});
}

}  // namespace scanner_core_common_impls::extractors
