#pragma once
// What the DER of a key structure says about an Ed25519 key, before any of OpenSSL's generic key
// decoders is asked. Those decoders (d2i_AutoPrivateKey, d2i_PUBKEY) cost about 100 us and a round of
// OpenSSL's global locks a call, and up to 2 ms for a private key they refuse, which every decoder and
// then the legacy one is asked about. Every form the scan hands the Ed25519 extractor (strict DER of a
// PrivateKeyInfo or a SubjectPublicKeyInfo) is read here as those decoders read it:
//   - the algorithm: anything but id-Ed25519 without parameters is no Ed25519 key (OpenSSL refuses any
//     parameters, NULL included);
//   - a SubjectPublicKeyInfo: a key exactly when its BIT STRING holds 32 octets, whatever its count of
//     unused bits up to 7;
//   - a PrivateKeyInfo: OpenSSL 3.0's PKCS#8 template has no [1] public key field and refuses every key
//     that has one; otherwise a key when its template reads the version (any INTEGER) and attributes
//     and the inner OCTET STRING holds 32 octets. Forms outside what tools write are settled by those
//     small reads of OpenSSL's templates on the elements themselves.
//   - the RFC 5958 version 2 form (version 1 and a [1] public key of 32 octets without unused bits,
//     tagged implicitly as RFC 5958 has it or explicitly as ring writes it) is read as the same key
//     without its public key.
// What the strict reader cannot read (a BER length, bytes after the value) is left to the decoders.

#include <cstdint>
#include <span>

namespace scanner_core_common_impls::extractors {

enum class Ed25519Reading : std::uint8_t {
    Unknown,     // neither shape could be read: both decoders decide
    NoKey,       // what OpenSSL's decoders make no Ed25519 key of
    PrivateKey,  // an Ed25519 private key
    PublicKey,   // an Ed25519 public key
    AskPrivate,  // a PrivateKeyInfo in a form not read here: the private-key decoder decides
    AskPublic,   // a SubjectPublicKeyInfo in a form not read here: the public-key decoder decides
};

Ed25519Reading read_ed25519_key(std::span<const std::uint8_t> der);

}  // namespace scanner_core_common_impls::extractors
