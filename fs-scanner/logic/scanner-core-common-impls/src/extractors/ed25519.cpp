#include "scanner_core_common_impls/extractors/ed25519.hpp"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "openssl_handles.hpp"
#include "scanner_core_common_impls/alg_id.hpp"
#include "scanner_core_common_impls/der/der_reader.hpp"

namespace scanner_core_common_impls::extractors {

namespace {

namespace fsm = fs_scan_models;

// The size of `key` when it is an Ed25519 key.
std::optional<fsm::CryptographicAlgorithm> ed25519_algorithm(const EVP_PKEY* key) {
    if (!key || EVP_PKEY_get_id(key) != EVP_PKEY_ED25519) return std::nullopt;
    const int bits = EVP_PKEY_get_bits(key);
    return fsm::alg::Ed25519{bits > 0 ? static_cast<std::uint32_t>(bits) : 0};
}

// The contents of id-Ed25519, 1.3.101.112.
constexpr std::array<std::uint8_t, 3> kEd25519Oid{0x2B, 0x65, 0x70};

// The algorithm OID of a DER PrivateKeyInfo (after its version) or SubjectPublicKeyInfo, when the bytes
// open with either shape; absent otherwise.
std::optional<std::vector<std::uint8_t>> key_algorithm_oid(der::Bytes bytes) {
    auto outer = der::read_tlv(bytes);
    if (!outer || !outer->is_universal(der::tag::Sequence) || !outer->constructed) return std::nullopt;
    der::Reader r(outer->content);
    if (auto version = r.optional(der::TagClass::Universal, der::tag::Integer); !version) return std::nullopt;
    auto algorithm = r.next();
    if (!algorithm) return std::nullopt;
    auto id = parse_algorithm_identifier(*algorithm);
    if (!id) return std::nullopt;
    return std::move(id->oid);
}

// OpenSSL makes an Ed25519 key only from a key structure that names id-Ed25519, and setting up its
// generic decoders costs about 100 us a call: a PKCS#8 key or public key of another algorithm (every
// RSA and EC key of a host) is answered without them.
bool names_another_algorithm(der::Bytes der) {
    const auto oid = key_algorithm_oid(der);
    return oid && !std::ranges::equal(*oid, kEd25519Oid);
}

}  // namespace

scanner_core_traits::ExtractResult Ed25519MatchAndExtract::extract_from_der(std::span<const std::uint8_t> der) {
    if (names_another_algorithm(der)) return no_finding();
    const ossl::ErrorQueueGuard clear_errors;
    auto private_key = ossl::parse_der<ossl::EvpPkeyPtr>(der, d2i_AutoPrivateKey);
    if (auto algorithm = ed25519_algorithm(private_key.get())) {
        return file_finding(
            fsm::cm::PrivateKey{fsm::PrivateKeyMetadata{std::move(*algorithm), fsm::enc::Unencrypted{}, std::nullopt}});
    }
    auto public_key = ossl::parse_der<ossl::EvpPkeyPtr>(der, d2i_PUBKEY);
    if (auto algorithm = ed25519_algorithm(public_key.get())) {
        return file_finding(fsm::cm::PublicKey{fsm::PublicKeyMetadata{std::move(*algorithm), std::nullopt}});
    }
    return no_finding();
}

}  // namespace scanner_core_common_impls::extractors
