#pragma once
// JoseMatchAndExtract: JOSE objects in text files (rule T).
//   matches  the match prefix is present and valid UTF-8 as a whole (a 1024-byte cut inside a character
//            is not), and JSON_OBJECT_REGEX or JWT_REGEX occurs in it; is_pem and is_der are not looked at.
//   entry    a JWK gives a SymmetricKey finding (jwk_to_crypto_metadata); otherwise the whole input read
//            as a compact JWS or JWE gives a Jwt finding with its header's members and, as `signature`,
//            every byte after the input's last "." exactly as it stands (a final line feed included);
//            anything else gives no finding. The entry never gives an error.

#include <cstdint>
#include <filesystem>
#include <span>

#include "fs_scan_models/crypto_metadata.hpp"
#include "scanner_core_common_impls/extractors/extractor_base.hpp"
#include "scanner_core_common_impls/jose/jose_reader.hpp"
#include "scanner_core_traits/match_extract.hpp"

namespace scanner_core_common_impls::extractors {

class JoseMatchAndExtract final : public TextExtractor<JoseMatchAndExtract> {
public:
    bool matches(const std::filesystem::path& path, const scanner_core_traits::ContentReader& reader,
                 scanner_core_traits::FileStorageMap& storage) const override;

    static scanner_core_traits::ExtractResult extract_from_bytes(std::span<const std::uint8_t> bytes);

    // SymmetricKey of "alg": absent -> Unknown, "HS256" -> HmacSha 256, any other text -> Other of size 0
    // with that name; Unencrypted, no fingerprint. The key type and key material are not looked at.
    static fs_scan_models::CryptographicMetadata jwk_to_crypto_metadata(const jose::Jwk& jwk);
};

}  // namespace scanner_core_common_impls::extractors
