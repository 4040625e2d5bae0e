#pragma once
// X509MatchAndExtract: one DER X.509 certificate (rule D) as a certificate finding. Its entry
// `extract_from_der` is also the certificate reader of the trusted-certificate and PKCS#7 extractors.

#include <cstdint>
#include <optional>
#include <span>

#include "fs_scan_models/crypto_algorithm.hpp"
#include "fs_scan_models/on_prem_metadata.hpp"
#include "scanner_core_common_impls/extractors/extractor_base.hpp"
#include "scanner_core_traits/match_extract.hpp"

namespace scanner_core_common_impls::extractors {

class X509MatchAndExtract final : public DerExtractor<X509MatchAndExtract> {
public:
    // Success with a certificate finding, success without one (not a certificate), or a MiscError
    // ("Failed to parse certificate digest", "Failed to get signature algorithms from certificate" when
    // the outer signature algorithm has no identifier to name it by, or a serial-number conversion
    // failure). A signature algorithm OpenSSL's signature table doesn't list is reported by its
    // dotted identifier, as Other of size 0.
    // A certificate parsed once is remembered by its bytes (result_memo.hpp).
    static scanner_core_traits::ExtractResult extract_from_der(std::span<const std::uint8_t> der);
    // The parse itself, without the memo.
    static scanner_core_traits::ExtractResult parse_certificate(std::span<const std::uint8_t> der);

    // ML-DSA recognition of the subject key: the input must be exactly one strictly valid certificate
    // whose key algorithm is id-ml-dsa-44, -65 or -87.
    static std::optional<fs_scan_models::CryptographicAlgorithm> spki_oid_to_pubkey_algorithm(
        std::span<const std::uint8_t> der);
};

}  // namespace scanner_core_common_impls::extractors
