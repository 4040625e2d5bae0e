#pragma once
// DhParamsMatchAndExtract: PKCS#3 Diffie-Hellman parameters as one DER value (rule D).

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "fs_scan_models/on_prem_metadata.hpp"
#include "scanner_core_common_impls/extractors/extractor_base.hpp"
#include "scanner_core_traits/match_extract.hpp"

namespace scanner_core_common_impls::extractors {

class DhParamsMatchAndExtract final : public DerExtractor<DhParamsMatchAndExtract> {
public:
    // d2i_DHparams: DiffieHellman{p, g, q} as unsigned big-endian bytes of minimal length; q only when
    // OpenSSL knows it (a named group such as ffdhe2048). OpenSSL reads any SEQUENCE of two INTEGERs
    // this way, a PKCS#1 RSAPublicKey too: a pair that classify_integer_pair takes for an RSA key (by
    // `pem_label`, else by the numbers) gives no finding here, the RSA key extractor reports it. Never an error.
    // Parameters read once are remembered by their bytes (result_memo.hpp).
    static scanner_core_traits::ExtractResult extract_from_der(std::span<const std::uint8_t> der,
                                                               std::string_view pem_label = {});

    // extract_default, its pass over the file's pieces holding the file's pair tests (PairTestsOfFile).
    scanner_core_traits::ExtractResult extract(const std::filesystem::path& path,
                                               const scanner_core_traits::ContentReader& reader,
                                               scanner_core_traits::FileStorageMap& storage) const override;
};

}  // namespace scanner_core_common_impls::extractors
