#pragma once
// SSH public keys in their binary encoding (RFC 4253 section 6.6): the algorithm name as a string,
// then the algorithm's fields.
//
//   ssh-rsa (also rsa-sha2-256, rsa-sha2-512)    mpint e, mpint n
//   ssh-dss                                     mpint p, q, g, y
//   ecdsa-sha2-nistp256 / 384 / 521             string curve ("nistp256", ... as in the name), string Q
//   ssh-ed25519                                 string key (32 bytes)
//   sk-ecdsa-sha2-nistp256@openssh.com          string curve ("nistp256"), string Q, string application
//   sk-ssh-ed25519@openssh.com                  string key (32 bytes), string application
//   any other name SSH allows                   anything (ssh-ed448, x509v3-*, ...)
//
// A known algorithm's blob must hold exactly its fields and nothing after them; mpints are non-negative
// and in their shortest form; Q is an uncompressed or compressed point of the curve's size. An "other"
// name must be one RFC 4251 section 6 allows (is_valid_algorithm_name).
//
// The OpenSSH certificate of a known algorithm ("ssh-ed25519-cert-v01@openssh.com", ... OpenSSH's
// PROTOCOL.certkeys) is an "other" key whose layout is checked all the same:
//   string nonce, the certified key's public fields, uint64 serial, uint32 type, string key id,
//   string valid principals, uint64 valid after, uint64 valid before, string critical options,
//   string extensions, string reserved, string signature key, string signature
// and nothing after them. Its fingerprint is that of the certified key's own encoding (its plain name and
// public fields), the one ssh-keygen -l shows for the certificate, so a certificate and its key share one.
// A certificate of any other name is read as a whole like any other key.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "scanner_core_common_impls/ssh/read_error.hpp"
#include "scanner_core_common_impls/ssh/wire_reader.hpp"

namespace scanner_core_common_impls::ssh {

enum class KeyAlgorithm : std::uint8_t { Dsa, Ecdsa, Ed25519, Rsa, SkEcdsa, SkEd25519, Other };
enum class EcdsaCurve : std::uint8_t { NistP256, NistP384, NistP521 };

// What an algorithm name stands for: a known algorithm (with its curve for ECDSA), or Other.
struct AlgorithmKind {
    KeyAlgorithm algorithm = KeyAlgorithm::Other;
    std::optional<EcdsaCurve> curve;
};

// The kind of a name; Other for every name that is not one of the table above (valid or not), the
// certificates' included.
AlgorithmKind classify_algorithm_name(std::string_view name);

// The plain name of the key a certificate of this name certifies ("ssh-ed25519" for
// "ssh-ed25519-cert-v01@openssh.com"); nullopt for every name that is no certificate of a known algorithm.
std::optional<std::string_view> certified_key_name(std::string_view name);

// A name RFC 4251 section 6 allows: 1 to 64 printable US-ASCII characters, no comma and no white space,
// and at most one '@' with text on both sides of it.
bool is_valid_algorithm_name(std::string_view name);

// The public fields of a known algorithm in the order of its binary encoding (at most four), as read.
struct PublicFields {
    std::array<ByteSpan, 4> fields{};
    std::size_t count = 0;

    void add(ByteSpan field) {
        if (count < fields.size()) fields[count++] = field;
    }
    bool operator==(const PublicFields& other) const;
};

// Reads the public fields of `kind` (which must not be Other) that follow the algorithm name, in blob
// order, and checks their sizes. Failures are recorded in the reader.
PublicFields read_public_fields(WireReader& reader, const AlgorithmKind& kind);

inline constexpr std::size_t kFingerprintSize = 32;

// A decoded public key: its algorithm, its name as written, and the SHA-256 digest of its encoding, for a
// certificate of the certified key's (the OpenSSH "SHA256:" fingerprint).
struct PublicKey {
    AlgorithmKind kind;
    std::string name;
    std::array<std::uint8_t, kFingerprintSize> fingerprint{};
};

// The key encoded in exactly `blob`.
std::expected<PublicKey, ReadError> decode_public_key(ByteSpan blob);

}  // namespace scanner_core_common_impls::ssh
