/*
 * Turns the content bytes of an elliptic-curve object identifier into an EcCurve and gives it a
 * name. Known families are recognised by a fixed prefix plus one final byte, and position_of packs
 * their members into consecutive kNames indexes in table order. Any other decodable OID becomes an
 * unknown curve that keeps its raw bytes and dotted text. name and to_metadata_curve both read
 * back the stored position and treat the unknown case separately.
 */
#include "scanner_core_common_impls/curves.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "scanner_core_common_impls/der/der_reader.hpp"

namespace scanner_core_common_impls {

namespace {

constexpr std::array<std::string_view, EcCurve::kNamedCount> kNames = {
    // X9.62 prime curves, 1.2.840.10045.3.1.N, N = 1..7
    "Prime192V1", "Prime192V2", "Prime192V3", "Prime239V1", "Prime239V2", "Prime239V3", "Prime256V1",
    // SECG curves, 1.3.132.0.N, N = 1..10, 15..17, 22..39
    "AnsiT163K1", "AnsiT163R1", "AnsiT239K1", "SecT113R1", "SecT113R2", "SecP112R1", "SecP112R2", "AnsiP160R1",
    "AnsiP160K1", "AnsiP256K1", "AnsiT163R2", "AnsiT283K1", "AnsiT283R1", "SecT131R1", "SecT131R2", "AnsiT193R1",
    "AnsiT193R2", "AnsiT233K1", "AnsiT233R1", "SecP128R1", "SecP128R2", "AnsiP160R2", "AnsiP192K1", "AnsiP224K1",
    "AnsiP224R1", "AnsiP384R1", "AnsiP521R1", "AnsiT409K1", "AnsiT409R1", "AnsiT571K1", "AnsiT571R1",
    // X9.62 characteristic-two curves, 1.2.840.10045.3.0.N, N = 1..20
    "C2Pnb163V1", "C2Pnb163V2", "C2Pnb163V3", "C2Pnb176W1", "C2Tnb191V1", "C2Tnb191V2", "C2Tnb191V3", "C2Onb191V4",
    "C2Onb191V5", "C2Pnb208W1", "C2Tnb239V1", "C2Tnb239V2", "C2Tnb239V3", "C2Onb239V4", "C2Onb239V5", "C2Pnb272W1",
    "C2Pnb304W1", "C2Tnb359V1", "C2Pnb368W1", "C2Tnb431R1",
    // WAP WTLS curves, 2.23.43.1.4.N, N = 1, 3..12
    "WapWsgIdmEcidWtls1", "WapWsgIdmEcidWtls3", "WapWsgIdmEcidWtls4", "WapWsgIdmEcidWtls5", "WapWsgIdmEcidWtls6",
    "WapWsgIdmEcidWtls7", "WapWsgIdmEcidWtls8", "WapWsgIdmEcidWtls9", "WapWsgIdmEcidWtls10", "WapWsgIdmEcidWtls11",
    "WapWsgIdmEcidWtls12",
    // Brainpool curves, 1.3.36.3.3.2.8.1.1.N, N = 1..14
    "BrainpoolP160R1", "BrainpoolP160T1", "BrainpoolP192R1", "BrainpoolP192T1", "BrainpoolP224R1", "BrainpoolP224T1",
    "BrainpoolP256R1", "BrainpoolP256T1", "BrainpoolP320R1", "BrainpoolP320T1", "BrainpoolP384R1", "BrainpoolP384T1",
    "BrainpoolP512R1", "BrainpoolP512T1"};

constexpr std::array<std::uint8_t, 7> kPrime{0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01};
constexpr std::array<std::uint8_t, 7> kChar2{0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x00};
constexpr std::array<std::uint8_t, 4> kSecg{0x2B, 0x81, 0x04, 0x00};
constexpr std::array<std::uint8_t, 4> kWtls{0x67, 0x2B, 0x01, 0x04};
constexpr std::array<std::uint8_t, 8> kBrainpool{0x2B, 0x24, 0x03, 0x03, 0x02, 0x08, 0x01, 0x01};

template <std::size_t N>
std::optional<std::uint8_t> last_arc(std::span<const std::uint8_t> oid, const std::array<std::uint8_t, N>& prefix) {
    // The OID must be exactly the prefix plus one byte, so only final arcs held in a single byte
    // are recognised; a longer or shorter OID with the same prefix yields nullopt.
    if (oid.size() != N + 1 || !std::equal(prefix.begin(), prefix.end(), oid.begin())) return std::nullopt;
    return oid[N];
}

std::optional<std::size_t> position_of(std::span<const std::uint8_t> oid) {
    // Each range is shifted to where its family starts in kNames, skipping gaps in the arc
    // numbering. For example, SECG arc 15 gives 17 + 0 = 17, right after arc 10 at 16, while SECG
    // arcs 11 to 14 give nullopt.
    if (auto n = last_arc(oid, kPrime); n && *n >= 1 && *n <= 7) return *n - 1;
    if (auto n = last_arc(oid, kSecg)) {
        if (*n >= 1 && *n <= 10) return 7 + (*n - 1);
        if (*n >= 15 && *n <= 17) return 17 + (*n - 15);
        if (*n >= 22 && *n <= 39) return 20 + (*n - 22);
        return std::nullopt;
    }
    if (auto n = last_arc(oid, kChar2); n && *n >= 1 && *n <= 20) return 38 + (*n - 1);
    if (auto n = last_arc(oid, kWtls)) {
        // WTLS arc 1 takes 58 and arcs 3 to 12 follow at 59 to 68; arc 2 has no entry and yields
        // nullopt.
        if (*n == 1) return 58;
        if (*n >= 3 && *n <= 12) return 59 + (*n - 3);
        return std::nullopt;
    }
    // Brainpool arc 14 lands at 69 + 13 = 82, the last entry of kNames.
    if (auto n = last_arc(oid, kBrainpool); n && *n >= 1 && *n <= 14) return 69 + (*n - 1);
    return std::nullopt;
}

}  // namespace

std::optional<EcCurve> EcCurve::from_oid(std::span<const std::uint8_t> oid_content) {
    // A named curve carries only its index; the byte vector and dotted text stay empty.
    if (auto p = position_of(oid_content)) return EcCurve(*p, {}, {});
    auto dotted = der::oid_to_dotted(oid_content);
    if (!dotted) return std::nullopt;
    // kNamedCount, one past the last kNames index, is the position given to an unrecognised curve;
    // an OID that cannot be rendered dotted gives nullopt instead.
    return EcCurve(kNamedCount, std::vector<std::uint8_t>(oid_content.begin(), oid_content.end()), std::move(*dotted));
}

// is_unknown is tested before kNames is indexed, since the unknown position lies past the table's
// end.
std::string_view EcCurve::name() const { return is_unknown() ? std::string_view("Unknown") : kNames[position_]; }

fs_scan_models::Curve EcCurve::to_metadata_curve() const {
    // An unknown curve is reported as other, carrying its dotted OID text.
    if (is_unknown()) return fs_scan_models::Curve::other(unknown_dotted_);
    // Named positions are offset by 12 into the model's positions, e.g. Prime192V1 at 0 becomes
    // 12.
    return *fs_scan_models::Curve::from_position(12 + position_);
}

}  // namespace scanner_core_common_impls
