#pragma once
// RsaMatchAndExtract: an RSA key as one DER value (rule D): a SubjectPublicKeyInfo or a PKCS#1
// RSAPublicKey as a public key, a PKCS#1 RSAPrivateKey or an unencrypted PKCS#8 key (version 1 or 2)
// of an RSA key as a private key.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "fs_scan_models/on_prem_metadata.hpp"
#include "scanner_core_common_impls/extractors/extractor_base.hpp"
#include "scanner_core_traits/match_extract.hpp"

namespace scanner_core_common_impls::extractors {

class RsaMatchAndExtract final : public DerExtractor<RsaMatchAndExtract> {
public:
    // Tried in this order: SubjectPublicKeyInfo (d2i_RSA_PUBKEY): Rsa{RSA_size x 8}, fingerprint the MD5
    // of `der`; PKCS#1 RSAPrivateKey (d2i_RSAPrivateKey); PKCS#1 RSAPublicKey, a pair of INTEGERs that
    // classify_integer_pair takes for one (by `pem_label`, else by the numbers): as a SubjectPublicKeyInfo;
    // PKCS#8, version 1 or 2, of an RSA or RSA-PSS key, whose inner RSAPrivateKey is read directly. A
    // private key is Rsa{RSA_size x 8}, Unencrypted, fingerprint the MD5 of the key's PKCS#1 re-encoding,
    // so every form of one key carries one fingerprint. Anything else gives no finding. Errors:
    // MiscError "Failed to convert RSA private key to DER: ..." and those of md5_hash. A key read once is
    // remembered by its bytes (result_memo.hpp); a SubjectPublicKeyInfo of another algorithm is refused by its
    // algorithm identifier before any decoder is asked.
    static scanner_core_traits::ExtractResult extract_from_der(std::span<const std::uint8_t> der,
                                                               std::string_view pem_label = {});

    // extract_default, its pass over the file's pieces holding the file's pair tests (PairTestsOfFile).
    scanner_core_traits::ExtractResult extract(const std::filesystem::path& path,
                                               const scanner_core_traits::ContentReader& reader,
                                               scanner_core_traits::FileStorageMap& storage) const override;
};

}  // namespace scanner_core_common_impls::extractors
