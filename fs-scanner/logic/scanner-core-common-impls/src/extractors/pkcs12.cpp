/*
 * Reports a PKCS#12 store found in DER bytes. schema::pfx decodes the outer layers. The store is
 * marked encrypted when any entry of the authenticated safe has a recognized PKCS#7 content type
 * other than Data. When macData is present, the MAC's digest algorithm and value are recorded. A
 * refused decode, or a MAC algorithm that cannot be named, gives no finding.
 */
#include "scanner_core_common_impls/extractors/pkcs12.hpp"

#include <algorithm>
#include <cstddef>

#include "cert_common.hpp"
#include "pkcs12_schema.hpp"
#include "scanner_core_common_impls/extractors/pkcs7.hpp"

namespace scanner_core_common_impls::extractors {

namespace {

namespace fsm = fs_scan_models;
namespace alg = fs_scan_models::alg;

// 2.16.840.1.101.3.4.2 (NIST hash algorithms), content octets.
constexpr std::uint8_t kNistHashArc[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02};

}  // namespace

std::optional<fsm::CryptographicAlgorithm> Pkcs12MatchAndExtract::mac_digest_algorithm(std::span<const std::uint8_t> oid) {
    const std::size_t arcs = std::size(kNistHashArc);
    // Only an identifier exactly one arc below the NIST hash arc matches, so its last content
    // octet picks the hash; e.g. a final octet 2 gives Sha{384}.
    if (oid.size() == arcs + 1 && std::ranges::equal(oid.first(arcs), kNistHashArc)) {
        // SHA-512/224 and SHA-512/256 are reported with the size of SHA-512.
        switch (oid.back()) {
            case 1: return alg::Sha{256};
            case 2: return alg::Sha{384};
            case 3: return alg::Sha{512};
            case 4: return alg::Sha{224};
            case 5: return alg::Sha{512};
            case 6: return alg::Sha{512};
            case 7: return alg::Sha3{224};
            case 8: return alg::Sha3{256};
            case 9: return alg::Sha3{384};
            case 10: return alg::Sha3{512};
            case 11: return alg::Shake{128};
            case 12: return alg::Shake{256};
            default: break;
        }
    }
    // Any other identifier, or a last arc outside 1 to 12, goes to detail::other_by_oid; an empty
    // result there drops the whole finding.
    return detail::other_by_oid(oid);
}

scanner_core_traits::ExtractResult Pkcs12MatchAndExtract::extract_from_der(std::span<const std::uint8_t> der) {
    auto pfx = schema::pfx(der);
    if (!pfx) return no_finding();
    fsm::Pkcs12Metadata record;
    // Content types that from_oid does not recognize leave the flag unset.
    record.encrypted = std::ranges::any_of(pfx->safe_content_types, [](der::Bytes type) {
        auto known = Pkcs7DataType::from_oid(type);
        return known && *known != Pkcs7DataType::Data;
    });
    if (pfx->mac) {
        auto algorithm = mac_digest_algorithm(pfx->mac->digest_algorithm);
        if (!algorithm) return no_finding();
        record.mac_data = fsm::Pkcs12MacMetadata{std::move(*algorithm),
                                                 fsm::Bytes(pfx->mac->digest.begin(), pfx->mac->digest.end())};
    }
    return file_finding(fsm::cm::Pkcs12{std::move(record)});
}

}  // namespace scanner_core_common_impls::extractors
