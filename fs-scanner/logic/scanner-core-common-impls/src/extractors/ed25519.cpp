#include "scanner_core_common_impls/extractors/ed25519.hpp"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <optional>

#include "openssl_handles.hpp"
#include "scanner_core_common_impls/der/schema_kit.hpp"

namespace scanner_core_common_impls::extractors {

namespace {

namespace fsm = fs_scan_models;

// The contents of id-Ed25519, 1.3.101.112.
constexpr std::array<std::uint8_t, 3> kEd25519Oid{0x2B, 0x65, 0x70};
// What EVP_PKEY_get_bits answers for every Ed25519 key.
constexpr std::uint32_t kEd25519Bits = 256;
constexpr std::size_t kKeyOctets = 32;

// The size of `key` when it is an Ed25519 key.
std::optional<fsm::CryptographicAlgorithm> ed25519_algorithm(const EVP_PKEY* key) {
    if (!key || EVP_PKEY_get_id(key) != EVP_PKEY_ED25519) return std::nullopt;
    const int bits = EVP_PKEY_get_bits(key);
    return fsm::alg::Ed25519{bits > 0 ? static_cast<std::uint32_t>(bits) : 0};
}

scanner_core_traits::ExtractResult private_key(fsm::CryptographicAlgorithm algorithm) {
    return file_finding(
        fsm::cm::PrivateKey{fsm::PrivateKeyMetadata{std::move(algorithm), fsm::enc::Unencrypted{}, std::nullopt}});
}

scanner_core_traits::ExtractResult public_key(fsm::CryptographicAlgorithm algorithm) {
    return file_finding(fsm::cm::PublicKey{fsm::PublicKeyMetadata{std::move(algorithm), std::nullopt}});
}

// What the DER says about a key structure before any OpenSSL decoder is asked.
enum class Reading {
    Unknown,          // neither shape could be read: both decoders decide
    OtherAlgorithm,   // a PrivateKeyInfo or SubjectPublicKeyInfo of another algorithm: no Ed25519 key
    PrivateKey,       // the plain Ed25519 PrivateKeyInfo OpenSSL writes: an Ed25519 private key
    PublicKey,        // the plain Ed25519 SubjectPublicKeyInfo: an Ed25519 public key
    AskPrivate,       // a PrivateKeyInfo naming id-Ed25519 in another form: the private-key decoder decides
    AskPublic,        // a SubjectPublicKeyInfo naming id-Ed25519 in another form: the public-key decoder decides
};

// An AlgorithmIdentifier that is id-Ed25519 alone, without parameters (OpenSSL refuses any parameters,
// NULL included).
bool bare_ed25519(der::Bytes algorithm_content) {
    der::Reader r(algorithm_content);
    auto oid = der::take_universal(r, false, der::tag::ObjectIdentifier);
    return oid && std::ranges::equal(oid->content, kEd25519Oid) && r.at_end();
}

// PrivateKeyInfo { 0, { id-Ed25519 }, OCTET STRING { OCTET STRING (32 octets) } } and nothing else.
bool plain_private_key_info(der::Bytes content) {
    der::Reader r(content);
    auto version = der::take_universal(r, false, der::tag::Integer);
    auto algorithm = der::take_universal(r, true, der::tag::Sequence);
    auto key = der::take_universal(r, false, der::tag::OctetString);
    if (!version || version->content.size() != 1 || version->content[0] != 0 || !algorithm ||
        !bare_ed25519(algorithm->content) || !key || !r.at_end()) {
        return false;
    }
    auto inner = der::read_single(key->content);
    return inner && der::is_universal(*inner, false, der::tag::OctetString) && inner->content.size() == kKeyOctets;
}

// SubjectPublicKeyInfo { { id-Ed25519 }, BIT STRING (32 octets, no unused bits) } and nothing else.
bool plain_subject_public_key_info(der::Bytes content) {
    der::Reader r(content);
    auto algorithm = der::take_universal(r, true, der::tag::Sequence);
    auto key = der::take_universal(r, false, der::tag::BitString);
    return algorithm && bare_ed25519(algorithm->content) && key && key->content.size() == kKeyOctets + 1 &&
           key->content[0] == 0 && r.at_end();
}

// The shape decides which decoder can take the bytes: a PrivateKeyInfo opens with its version INTEGER,
// which no SubjectPublicKeyInfo does, and OpenSSL's private-key decoders make no Ed25519 key of a
// SubjectPublicKeyInfo. The algorithm decides whether to ask at all, and the two plain forms every tool
// writes (any 32 key octets make a key) are taken as they are: OpenSSL's generic decoders cost about
// 100 us and a round of its global locks a call.
Reading read_key_structure(der::Bytes der) {
    auto outer = der::read_tlv(der);
    if (!outer || !outer->is_universal(der::tag::Sequence) || !outer->constructed) return Reading::Unknown;
    der::Reader r(outer->content);
    auto version = r.optional(der::TagClass::Universal, der::tag::Integer);
    if (!version) return Reading::Unknown;
    auto algorithm = r.next();
    if (!algorithm || !algorithm->is_universal(der::tag::Sequence) || !algorithm->constructed) return Reading::Unknown;
    der::Reader a(algorithm->content);
    auto oid = a.expect(der::TagClass::Universal, false, der::tag::ObjectIdentifier);
    if (!oid || (!a.at_end() && !a.next()) || !a.at_end()) return Reading::Unknown;
    if (!std::ranges::equal(oid->content, kEd25519Oid)) return Reading::OtherAlgorithm;
    const bool whole = outer->encoded.size() == der.size();
    if (*version) {
        return whole && plain_private_key_info(outer->content) ? Reading::PrivateKey : Reading::AskPrivate;
    }
    return whole && plain_subject_public_key_info(outer->content) ? Reading::PublicKey : Reading::AskPublic;
}

}  // namespace

scanner_core_traits::ExtractResult Ed25519MatchAndExtract::extract_from_der(std::span<const std::uint8_t> der) {
    const Reading reading = read_key_structure(der);
    switch (reading) {
        case Reading::OtherAlgorithm:
            return no_finding();
        case Reading::PrivateKey:
            return private_key(fsm::alg::Ed25519{kEd25519Bits});
        case Reading::PublicKey:
            return public_key(fsm::alg::Ed25519{kEd25519Bits});
        case Reading::Unknown:
        case Reading::AskPrivate:
        case Reading::AskPublic:
            break;
    }
    const ossl::ErrorQueueGuard clear_errors;
    if (reading != Reading::AskPublic) {
        auto key = ossl::parse_der<ossl::EvpPkeyPtr>(der, d2i_AutoPrivateKey);
        if (auto algorithm = ed25519_algorithm(key.get())) return private_key(std::move(*algorithm));
    }
    if (reading != Reading::AskPrivate) {
        auto key = ossl::parse_der<ossl::EvpPkeyPtr>(der, d2i_PUBKEY);
        if (auto algorithm = ed25519_algorithm(key.get())) return public_key(std::move(*algorithm));
    }
    return no_finding();
}

}  // namespace scanner_core_common_impls::extractors
