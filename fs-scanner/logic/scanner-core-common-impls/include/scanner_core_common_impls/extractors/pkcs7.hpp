#pragma once
// Pkcs7MatchAndExtract: one DER PKCS#7 / CMS ContentInfo (rule D); SignedData and EnvelopedData give a
// finding. Pkcs7DataType is the content-type classification, shared with the PKCS#12 extractor.

#include <cstdint>
#include <optional>
#include <span>

#include "fs_scan_models/on_prem_metadata.hpp"
#include "scanner_core_common_impls/extractors/extractor_base.hpp"
#include "scanner_core_traits/match_extract.hpp"

namespace scanner_core_common_impls::extractors {

// The eight PKCS#7 content types, in the order of their identifiers 1.2.840.113549.1.7.1 to .8.
struct Pkcs7DataType {
    enum Kind : std::uint8_t {
        Data,
        SignedData,
        EnvelopedData,
        SignedAndEnvelopedData,
        DigestedData,
        EncryptedData,
        DataWithAttributes,
        EncryptedPrivateKeyInfo,
    };
    Kind kind = Data;

    // The content type whose identifier is exactly 1.2.840.113549.1.7.N (N = 1..8); `oid` holds the
    // OBJECT IDENTIFIER content octets. Anything else, longer or shorter, gives nothing.
    static std::optional<Pkcs7DataType> from_oid(std::span<const std::uint8_t> oid);

    bool operator==(const Pkcs7DataType&) const = default;
    friend bool operator==(Pkcs7DataType t, Kind k) { return t.kind == k; }
};

class Pkcs7MatchAndExtract final : public DerExtractor<Pkcs7MatchAndExtract> {
public:
    // Success with a PKCS#7 finding or without one; never an error.
    static scanner_core_traits::ExtractResult extract_from_der(std::span<const std::uint8_t> der);
};

}  // namespace scanner_core_common_impls::extractors
