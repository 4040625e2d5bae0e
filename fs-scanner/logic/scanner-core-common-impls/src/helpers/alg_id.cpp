/*
 * Reads a DER AlgorithmIdentifier out of an already parsed SEQUENCE and maps its object identifier
 * to a model algorithm. parse_algorithm_identifier keeps the raw OID content bytes and, when
 * present, the whole encoded parameters element. der_alg_id_to_crypt_alg then compares those OID
 * bytes against a small fixed set and falls back to Unknown.
 */
#include "scanner_core_common_impls/alg_id.hpp"

#include <algorithm>
#include <array>

namespace scanner_core_common_impls {

namespace {

namespace alg = fs_scan_models::alg;

constexpr std::array<std::uint8_t, 9> kSha256{0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};
constexpr std::array<std::uint8_t, 5> kSha1{0x2B, 0x0E, 0x03, 0x02, 0x1A};
constexpr std::array<std::uint8_t, 9> kAes128Cbc{0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x01, 0x02};
constexpr std::array<std::uint8_t, 9> kMgf1{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x08};
constexpr std::array<std::uint8_t, 9> kSha256WithRsa{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0B};

template <std::size_t N>
bool equals(const std::vector<std::uint8_t>& oid, const std::array<std::uint8_t, N>& expected) {
    // The size check comes first, so std::equal never runs past either sequence, and a longer OID
    // that merely starts with a known one does not match.
    return oid.size() == N && std::equal(oid.begin(), oid.end(), expected.begin());
}

}  // namespace

std::expected<AlgorithmIdentifier, der::DerError> parse_algorithm_identifier(const der::Tlv& sequence) {
    // Both the universal SEQUENCE tag and the constructed bit are required; this failure is
    // reported at offset 0.
    if (!sequence.is_universal(der::tag::Sequence) || !sequence.constructed)
        return std::unexpected(der::DerError{der::DerErrorKind::UnexpectedTag, 0});
    der::Reader r(sequence.content);
    auto oid = r.expect(der::TagClass::Universal, false, der::tag::ObjectIdentifier);
    if (!oid) return std::unexpected(oid.error());
    AlgorithmIdentifier out;
    out.oid.assign(oid->content.begin(), oid->content.end());
    if (!r.at_end()) {
        auto params = r.next();
        if (!params) return std::unexpected(params.error());
        // Parameters keep the complete encoded element (tag, length and content), and only when a
        // second element exists, so an absent element differs from an explicit NULL.
        out.parameters.emplace(params->encoded.begin(), params->encoded.end());
    }
    // At most two elements are accepted; a third gives TrailingData at the reader's current
    // offset.
    if (!r.at_end()) return std::unexpected(der::DerError{der::DerErrorKind::TrailingData, r.offset()});
    return out;
}

fs_scan_models::CryptographicAlgorithm der_alg_id_to_crypt_alg(AlgorithmIdentifier alg_id) {
    const auto& oid = alg_id.oid;
    if (equals(oid, kSha256)) return alg::Sha{256};
    if (equals(oid, kSha1)) return alg::Sha{160};
    if (equals(oid, kAes128Cbc)) return alg::Aes{128, std::nullopt};
    if (equals(oid, kMgf1)) return alg::Mgf1{};
    // Maps to the same Sha{256} as the plain SHA-256 entry, so callers see only the digest size.
    if (equals(oid, kSha256WithRsa)) return alg::Sha{256};
    return alg::Unknown{};
}

}  // namespace scanner_core_common_impls
