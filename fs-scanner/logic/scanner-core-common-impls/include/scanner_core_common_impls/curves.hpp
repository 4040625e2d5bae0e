#pragma once
// Module `curves`: the catalogue of the 83 named elliptic curves recognised by object identifier, and their
// translation into the data model's Curve.
//
// EcCurve is a named curve (positions 0..82: X9.62 prime 0-6, SECG 7-37, X9.62 characteristic-two 38-57,
// WTLS 58-68, Brainpool 69-82) or Unknown with the identifier. from_oid compares the identifier's content
// octets with the five family prefixes, requires the family's exact length and selects by the last arc.
// to_metadata_curve: named curve i -> Curve at position 12 + i (same name); Unknown -> Curve::Other with the
// dotted-decimal text, every arc written exactly.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "fs_scan_models/crypto_algorithm.hpp"

namespace scanner_core_common_impls {

class EcCurve {
public:
    static constexpr std::size_t kNamedCount = 83;

    // The curve named by an OBJECT IDENTIFIER's content octets; Unknown holding a copy of them otherwise.
    // nullopt when the octets are not a well-formed identifier (der::valid_oid_content), which has no
    // dotted text.
    static std::optional<EcCurve> from_oid(std::span<const std::uint8_t> oid_content);

    bool is_unknown() const { return position_ == kNamedCount; }
    // 0..82 for a named curve, 83 for Unknown.
    std::size_t position() const { return position_; }
    // The named curve's name ("Prime256V1"), or "Unknown".
    std::string_view name() const;
    // The identifier of Unknown (content octets); empty for a named curve.
    const std::vector<std::uint8_t>& unknown_oid() const { return unknown_oid_; }

    fs_scan_models::Curve to_metadata_curve() const;

    bool operator==(const EcCurve&) const = default;

private:
    EcCurve(std::size_t position, std::vector<std::uint8_t> oid, std::string dotted)
        : position_(position), unknown_oid_(std::move(oid)), unknown_dotted_(std::move(dotted)) {}
    std::size_t position_;
    std::vector<std::uint8_t> unknown_oid_;
    std::string unknown_dotted_;  // the dotted text of unknown_oid_
};

}  // namespace scanner_core_common_impls
