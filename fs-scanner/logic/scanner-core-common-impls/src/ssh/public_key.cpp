/*
 * Decodes an SSH public key blob and computes its SHA-256 fingerprint with OpenSSL. The leading
 * name string is matched against tables of known key and certificate algorithms, and the
 * algorithm's fields are then read and checked through a WireReader. For a certificate, the
 * certified key's fields are read from inside it, and the fingerprint is the digest of that key's
 * plain encoding rebuilt from those fields. For a plain key, the fingerprint is the digest of the
 * whole blob. Each reader step keeps its first failure inside the reader, so callers read on and
 * check ok() once.
 */
#include "scanner_core_common_impls/ssh/public_key.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <memory>

namespace scanner_core_common_impls::ssh {

namespace {

// Length of an Ed25519 public key; read_ed25519_key refuses a key string of any other length.
constexpr std::size_t kEd25519KeySize = 32;

struct Known {
    std::string_view name;
    AlgorithmKind kind;
};

// Lookup table for classify_algorithm_name. The three RSA names map to one kind, and only the
// ECDSA kinds carry a curve, which read_ecdsa_point checks against the identifier inside the blob.
constexpr Known kKnown[] = {
    {"ssh-rsa", {KeyAlgorithm::Rsa, std::nullopt}},
    {"rsa-sha2-256", {KeyAlgorithm::Rsa, std::nullopt}},
    {"rsa-sha2-512", {KeyAlgorithm::Rsa, std::nullopt}},
    {"ssh-dss", {KeyAlgorithm::Dsa, std::nullopt}},
    {"ecdsa-sha2-nistp256", {KeyAlgorithm::Ecdsa, EcdsaCurve::NistP256}},
    {"ecdsa-sha2-nistp384", {KeyAlgorithm::Ecdsa, EcdsaCurve::NistP384}},
    {"ecdsa-sha2-nistp521", {KeyAlgorithm::Ecdsa, EcdsaCurve::NistP521}},
    {"ssh-ed25519", {KeyAlgorithm::Ed25519, std::nullopt}},
    {"sk-ecdsa-sha2-nistp256@openssh.com", {KeyAlgorithm::SkEcdsa, EcdsaCurve::NistP256}},
    {"sk-ssh-ed25519@openssh.com", {KeyAlgorithm::SkEd25519, std::nullopt}},
};

// Certificates of the known algorithms and the plain names of the keys they certify. OpenSSH names the
// certified RSA key "ssh-rsa" whichever signature name the certificate carries.
struct Certificate {
    std::string_view name;
    std::string_view plain_name;
};

constexpr Certificate kCertificates[] = {
    {"ssh-rsa-cert-v01@openssh.com", "ssh-rsa"},
    {"rsa-sha2-256-cert-v01@openssh.com", "ssh-rsa"},
    {"rsa-sha2-512-cert-v01@openssh.com", "ssh-rsa"},
    {"ssh-dss-cert-v01@openssh.com", "ssh-dss"},
    {"ecdsa-sha2-nistp256-cert-v01@openssh.com", "ecdsa-sha2-nistp256"},
    {"ecdsa-sha2-nistp384-cert-v01@openssh.com", "ecdsa-sha2-nistp384"},
    {"ecdsa-sha2-nistp521-cert-v01@openssh.com", "ecdsa-sha2-nistp521"},
    {"ssh-ed25519-cert-v01@openssh.com", "ssh-ed25519"},
    {"sk-ecdsa-sha2-nistp256-cert-v01@openssh.com", "sk-ecdsa-sha2-nistp256@openssh.com"},
    {"sk-ssh-ed25519-cert-v01@openssh.com", "sk-ssh-ed25519@openssh.com"},
};

// The curve identifier string that an ECDSA key blob repeats after its name. The empty view after
// the switch only serves values outside the three enumerators.
std::string_view curve_identifier(EcdsaCurve curve) {
    switch (curve) {
        case EcdsaCurve::NistP256: return "nistp256";
        case EcdsaCurve::NistP384: return "nistp384";
        case EcdsaCurve::NistP521: return "nistp521";
    }
    return {};
}

// Byte length of one coordinate, the curve's bit size rounded up to whole bytes; for example, 521
// bits give 66.
std::size_t field_size(EcdsaCurve curve) {
    switch (curve) {
        case EcdsaCurve::NistP256: return 32;
        case EcdsaCurve::NistP384: return 48;
        case EcdsaCurve::NistP521: return 66;
    }
    return 0;
}

// An SEC1 point of the curve: 04 X Y, or 02/03 X.
bool is_point_shape(ByteSpan q, EcdsaCurve curve) {
    // For NistP256, n is 32, so an uncompressed point is 65 bytes and a compressed one is 33. Only
    // the leading byte and the length are checked, not whether the point lies on the curve.
    const std::size_t n = field_size(curve);
    if (q.empty()) return false;
    if (q[0] == 0x04) return q.size() == 1 + 2 * n;
    if (q[0] == 0x02 || q[0] == 0x03) return q.size() == 1 + n;
    return false;
}

void read_ecdsa_point(WireReader& reader, EcdsaCurve curve, PublicFields& out) {
    const ByteSpan id = reader.string();
    const ByteSpan q = reader.string();
    // The checks run only while the reader is still ok, so a Truncated error is kept rather than
    // replaced by BadKeyField. Both fields are added even on failure, and the caller must check
    // the reader.
    if (reader.ok() && (as_text(id) != curve_identifier(curve) || !is_point_shape(q, curve)))
        reader.fail(ReadError::BadKeyField);
    out.add(id);
    out.add(q);
}

void read_ed25519_key(WireReader& reader, PublicFields& out) {
    const ByteSpan key = reader.string();
    // A missing or short key string has already failed in the reader; only a well-read string of
    // the wrong length becomes BadKeyField.
    if (reader.ok() && key.size() != kEd25519KeySize) reader.fail(ReadError::BadKeyField);
    out.add(key);
}

// The fields of a certificate after its name; the certified key's public fields are returned.
PublicFields read_certificate(WireReader& reader, const AlgorithmKind& certified) {
    (void)reader.string();  // nonce
    // The certified key's fields sit between the nonce and the serial, so they are read here by
    // the plain algorithm's rules. A failure anywhere stays in the reader, and the partly filled
    // fields come back for the caller to discard.
    const PublicFields fields = read_public_fields(reader, certified);
    (void)reader.take(8);   // serial
    (void)reader.u32();     // type
    // Fixed-size values are skipped with take and strings by their length prefix; nothing after
    // the certified key is checked beyond its framing.
    for (int i = 0; i < 2; ++i) (void)reader.string();  // key id, valid principals
    (void)reader.take(16);                              // valid after, valid before
    // critical options, extensions, reserved, signature key, signature
    for (int i = 0; i < 5; ++i) (void)reader.string();
    // Any byte left after the signature string fails the certificate with TrailingBytes.
    reader.expect_end();
    return fields;
}

void put_u32(std::uint8_t* out, std::size_t value) {
    // Writes the low 32 bits big-endian, as SSH lengths are encoded; for example, 7 gives 00 00 00
    // 07.
    for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

// The SHA-256 digest of the wire encoding of a key of `name` with `fields` (each an SSH string; an mpint
// read in its shortest form is its own encoding).
bool plain_key_digest(std::string_view name, const PublicFields& fields,
                      std::array<std::uint8_t, kFingerprintSize>& out) {
    // The unique_ptr frees the context on every return path, including the early failures.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return false;
    // Hashes one SSH string, a four-byte length followed by the bytes, and returns false if either
    // update fails.
    auto put_string = [&ctx](ByteSpan bytes) {
        std::uint8_t length[4];
        put_u32(length, bytes.size());
        return EVP_DigestUpdate(ctx.get(), length, sizeof length) == 1 &&
               EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size()) == 1;
    };
    // The name goes first, as in a plain key blob. So for an rsa-sha2-256 certificate the digest
    // covers string("ssh-rsa"), then string(e), then string(n).
    if (!put_string(ByteSpan(reinterpret_cast<const std::uint8_t*>(name.data()), name.size()))) return false;
    for (std::size_t i = 0; i < fields.count; ++i)
        if (!put_string(fields.fields[i])) return false;
    unsigned int size = 0;
    // Fails unless OpenSSL wrote exactly kFingerprintSize bytes into out.
    return EVP_DigestFinal_ex(ctx.get(), out.data(), &size) == 1 && size == kFingerprintSize;
}

}  // namespace

// Maps a certificate name to the plain key name it certifies, or returns nullopt when the name is
// not in kCertificates.
std::optional<std::string_view> certified_key_name(std::string_view name) {
    for (const Certificate& c : kCertificates)
        if (c.name == name) return c.plain_name;
    return std::nullopt;
}

// Exact, case-sensitive match; an unknown name yields a default-constructed AlgorithmKind.
AlgorithmKind classify_algorithm_name(std::string_view name) {
    for (const Known& k : kKnown)
        if (k.name == name) return k.kind;
    return {};
}

bool is_valid_algorithm_name(std::string_view name) {
    // Accepts 1 to 64 bytes of printable ASCII other than space and comma, with at most one '@'
    // that is neither first nor last. For example, "a@b" passes, while "@b", "a@" and "a@b@c"
    // fail.
    if (name.empty() || name.size() > 64) return false;
    std::size_t at = std::string_view::npos;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        // Bytes of 0x7F and above fail either through c >= 0x7F or, where char is signed, through
        // c <= 0x20.
        if (c <= 0x20 || c >= 0x7F || c == ',') return false;
        if (c == '@') {
            if (at != std::string_view::npos) return false;
            at = i;
        }
    }
    return at == std::string_view::npos || (at > 0 && at + 1 < name.size());
}

// Equal only with the same count and with each field byte-for-byte equal in the same order.
bool PublicFields::operator==(const PublicFields& other) const {
    if (count != other.count) return false;
    for (std::size_t i = 0; i < count; ++i)
        if (!same_bytes(fields[i], other.fields[i])) return false;
    return true;
}

// Reads the algorithm's fields in wire order and adds each one to out. Errors stay in the reader,
// and an Other kind fails with BadAlgorithmName without reading anything.
PublicFields read_public_fields(WireReader& reader, const AlgorithmKind& kind) {
    PublicFields out;
    switch (kind.algorithm) {
        case KeyAlgorithm::Rsa:
            out.add(reader.mpint());  // e
            out.add(reader.mpint());  // n
            break;
        case KeyAlgorithm::Dsa:
            for (int i = 0; i < 4; ++i) out.add(reader.mpint());  // p, q, g, y
            break;
        case KeyAlgorithm::Ecdsa:
            if (kind.curve) read_ecdsa_point(reader, *kind.curve, out);
            break;
        case KeyAlgorithm::Ed25519:
            read_ed25519_key(reader, out);
            break;
        case KeyAlgorithm::SkEcdsa:
            if (kind.curve) read_ecdsa_point(reader, *kind.curve, out);
            // Security-key variants carry an application string after the key, which is kept as
            // one more field.
            out.add(reader.string());  // application
            break;
        case KeyAlgorithm::SkEd25519:
            read_ed25519_key(reader, out);
            out.add(reader.string());  // application
            break;
        case KeyAlgorithm::Other:
            reader.fail(ReadError::BadAlgorithmName);
            break;
    }
    return out;
}

std::expected<PublicKey, ReadError> decode_public_key(ByteSpan blob) {
    WireReader reader(blob);
    // The name bytes are taken as text without a UTF-8 check; for unknown names,
    // is_valid_algorithm_name later limits them to ASCII.
    const std::string_view name = as_text(reader.string());
    if (!reader.ok()) return std::unexpected(*reader.error());
    const AlgorithmKind kind = classify_algorithm_name(name);
    // A certificate name is not in kKnown, so its kind stays default-constructed; the fingerprint
    // is filled in below.
    PublicKey key{kind, std::string(name), {}};
    if (const auto plain_name = certified_key_name(name)) {
        const PublicFields certified = read_certificate(reader, classify_algorithm_name(*plain_name));
        if (!reader.ok()) return std::unexpected(*reader.error());
        // Because fields read as minimal mpints and strings re-encode byte-for-byte, this digest
        // equals the fingerprint of the same key's plain blob.
        if (!plain_key_digest(*plain_name, certified, key.fingerprint)) {
            // Clears OpenSSL's error queue so the failure leaves no entries for later OpenSSL
            // calls on this thread.
            ERR_clear_error();
            return std::unexpected(ReadError::DigestFailed);
        }
        return key;
    }
    // An unknown algorithm passes on a well-formed name alone; its remaining bytes are never read,
    // and the whole blob is hashed.
    if (kind.algorithm == KeyAlgorithm::Other) {
        if (!is_valid_algorithm_name(name)) return std::unexpected(ReadError::BadAlgorithmName);
    } else {
        (void)read_public_fields(reader, kind);
        reader.expect_end();
        if (!reader.ok()) return std::unexpected(*reader.error());
    }
    unsigned int size = 0;
    // For a plain or unknown key, the fingerprint is the SHA-256 of the whole blob, name included.
    if (EVP_Digest(blob.data(), blob.size(), key.fingerprint.data(), &size, EVP_sha256(), nullptr) != 1 ||
        size != kFingerprintSize) {
        ERR_clear_error();
        return std::unexpected(ReadError::DigestFailed);
    }
    return key;
}

}  // namespace scanner_core_common_impls::ssh
