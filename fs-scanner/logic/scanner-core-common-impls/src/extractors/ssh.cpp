/*
 * Recognizes SSH key files and reports their metadata. matches accepts content that is PEM or that
 * begins with a one-line public key prefix or the PuTTY header. extract_from_bytes then tries, in
 * order, a binary public key blob, an OpenSSH private key, a PuTTY key when the first line holds
 * the header, and a one-line public key. The last two are tried only for valid UTF-8. The helpers
 * map the ssh:: enums and type names onto fsm algorithm values, mostly with 0 as their first
 * field.
 */
#include "scanner_core_common_impls/extractors/ssh.hpp"

#include <string_view>

#include "scanner_core_common_impls/match_phase.hpp"
#include "scanner_core_common_impls/ssh/lines.hpp"
#include "scanner_core_common_impls/ssh/openssh_private_key.hpp"
#include "scanner_core_common_impls/ssh/public_key_line.hpp"
#include "scanner_core_common_impls/ssh/putty_key.hpp"
#include "scanner_core_common_impls/text/utf8.hpp"

namespace scanner_core_common_impls::extractors {

namespace {

namespace fsm = fs_scan_models;
namespace alg = fs_scan_models::alg;
using fsm::CryptographicAlgorithm;
using fsm::Curve;
using scanner_core_traits::types::misc_error;

constexpr std::string_view kPuttyHeader = "PuTTY-User-Key-File-";
// The beginnings of the one-line public keys: ssh-rsa, ssh-dss, ssh-ed25519, ecdsa-sha2-nistp*, the
// sk-* security keys, and the certificates of each.
constexpr std::string_view kOneLinePrefixes[] = {"ssh-", "ecdsa-sha2-", "sk-"};

// Shorter content never matches; otherwise the first prefix.size() bytes are compared as text.
bool begins_with(const std::vector<std::uint8_t>& bytes, std::string_view prefix) {
    return bytes.size() >= prefix.size() && ssh::as_text(std::span(bytes).first(prefix.size())) == prefix;
}

Curve to_curve(ssh::EcdsaCurve curve) {
    switch (curve) {
        case ssh::EcdsaCurve::NistP256: return Curve::P256;
        case ssh::EcdsaCurve::NistP384: return Curve::P384;
        case ssh::EcdsaCurve::NistP521: return Curve::P521;
    }
    // Reached only by a value outside the three listed curves.
    return Curve::P256;
}

CryptographicAlgorithm public_key_algorithm(const ssh::PublicKey& key) {
    switch (key.kind.algorithm) {
        case ssh::KeyAlgorithm::Dsa: return alg::Dsa{0};
        case ssh::KeyAlgorithm::Ecdsa:
            // The curve stays empty when the key kind carries none.
            return alg::Ecdsa{0, key.kind.curve ? std::optional(to_curve(*key.kind.curve)) : std::nullopt};
        case ssh::KeyAlgorithm::Ed25519: return alg::Ed25519{0};
        case ssh::KeyAlgorithm::Rsa: return alg::Rsa{0};
        // Security-key ECDSA is reported on P-256 whatever the key holds.
        case ssh::KeyAlgorithm::SkEcdsa: return alg::Ecdsa{0, Curve::P256};
        case ssh::KeyAlgorithm::SkEd25519: return alg::Ed25519{0};
        case ssh::KeyAlgorithm::Other: break;
    }
    // Unrecognized algorithms keep the key's own name.
    return alg::Other{0, key.name, std::nullopt};
}

fsm::EncryptionMetadata cipher_encryption(ssh::Cipher cipher) {
    auto encrypted = [](CryptographicAlgorithm a) { return fsm::EncryptionMetadata{fsm::enc::Encrypted{std::move(a)}}; };
    switch (cipher) {
        case ssh::Cipher::None: return fsm::enc::Unencrypted{};
        case ssh::Cipher::Aes128Cbc:
        case ssh::Cipher::Aes128Ctr:
        case ssh::Cipher::Aes128Gcm: return encrypted(alg::Aes{128, std::nullopt});
        case ssh::Cipher::Aes192Cbc:
        case ssh::Cipher::Aes192Ctr: return encrypted(alg::Aes{192, std::nullopt});
        case ssh::Cipher::Aes256Cbc:
        case ssh::Cipher::Aes256Ctr:
        case ssh::Cipher::Aes256Gcm: return encrypted(alg::Aes{256, std::nullopt});
        case ssh::Cipher::ChaCha20Poly1305: return encrypted(alg::ChaCha20Poly1305{});
        // Cipher modes collapse onto the AES key length; triple DES is reported as 112.
        case ssh::Cipher::TripleDesCbc: return encrypted(alg::TripleDes{112});
    }
    // Reached only by a value outside the enumerators above.
    return fsm::enc::Unencrypted{};
}

CryptographicAlgorithm key_pair_algorithm(ssh::KeyPairKind kind) {
    switch (kind) {
        case ssh::KeyPairKind::Dsa: return alg::Dsa{0};
        case ssh::KeyPairKind::Ecdsa: return alg::Ecdsa{0, std::nullopt};
        case ssh::KeyPairKind::Ed25519: return alg::Ed25519{0};
        // An enciphered key pair reports a Hidden algorithm, and an Other kind reports Unknown
        // rather than a named Other as public keys do.
        case ssh::KeyPairKind::Enciphered: return alg::Hidden{};
        case ssh::KeyPairKind::Rsa: return alg::Rsa{0};
        case ssh::KeyPairKind::SkEcdsa: return alg::Ecdsa{0, Curve::P256};
        case ssh::KeyPairKind::SkEd25519: return alg::Ed25519{0};
        case ssh::KeyPairKind::Other: break;
    }
    return alg::Unknown{};
}

CryptographicAlgorithm putty_private_algorithm(std::string_view key_type) {
    if (key_type == "ssh-rsa") return alg::Rsa{0};
    if (key_type == "ssh-dss") return alg::Dsa{0};
    if (key_type == "ecdsa-sha2-nistp256") return alg::Ecdsa{0, Curve::P256};
    if (key_type == "ecdsa-sha2-nistp384") return alg::Ecdsa{0, Curve::P384};
    if (key_type == "ecdsa-sha2-nistp521") return alg::Ecdsa{0, Curve::P521};
    if (key_type == "ssh-ed25519") return alg::Ed25519{0};
    // Type names must match exactly and are case-sensitive; any other type is kept verbatim in an
    // Other algorithm.
    if (key_type == "ssh-ed448") return alg::EdDsa{0, Curve::Ed448};
    return alg::Other{0, std::string(key_type), std::nullopt};
}

scanner_core_traits::ExtractResult ssh_finding(fsm::SshMetadata metadata) {
    return file_finding(fsm::cm::Ssh{std::move(metadata)});
}

scanner_core_traits::ExtractResult putty_finding(const ssh::PuttyKey& key) {
    fsm::EncryptionMetadata encryption = fsm::enc::Unencrypted{};
    // Only "aes256-cbc" and "none" are accepted; any other encryption name returns an error result
    // rather than no finding.
    if (key.encryption == "aes256-cbc") {
        encryption = fsm::enc::Encrypted{alg::Aes{256, std::nullopt}};
    } else if (key.encryption != "none") {
        return std::unexpected(misc_error("Unknown Putty key encryption type: " + key.encryption));
    }
    // The public half is rebuilt as a one-line key "type blob comment" so the one-line parser
    // yields its fingerprint; a parse failure is also an error result.
    const auto line = ssh::read_public_key_line(key.key_type + " " + key.public_blob + " " + key.comment);
    if (!line) return std::unexpected(misc_error("Failed to parse public key"));
    fsm::PuTTYKeyMetadata record;
    record.version = key.version;
    record.comment = key.comment;
    // The comment is passed empty here because record.comment already holds it.
    record.public_key = SshMatchAndExtract::get_openssh_public_key_metadata(line->key, {}).public_key;
    // Unlike OpenSSH private keys, the PuTTY private half gets no fingerprint.
    record.private_key = fsm::PrivateKeyMetadata{putty_private_algorithm(key.key_type), std::move(encryption),
                                                 std::nullopt};
    record.private_mac = key.private_mac;
    return ssh_finding(fsm::ssh::PuttyKey{std::move(record)});
}

}  // namespace

bool SshMatchAndExtract::matches(const std::filesystem::path& path, const scanner_core_traits::ContentReader& reader,
                                 scanner_core_traits::FileStorageMap& storage) const {
    const auto s = populate_match_data(path, reader, storage);
    return s->read_match_data([](const MatchData& md) {
        // Without contents nothing matches. Here the header test is anchored at the start, while
        // extract_from_bytes searches the whole first line.
        if (!md.contents) return false;
        if (md.pem()) return true;
        for (const std::string_view prefix : kOneLinePrefixes)
            if (begins_with(*md.contents, prefix)) return true;
        return begins_with(*md.contents, kPuttyHeader);
    });
}

fsm::OpenSshPublicKeyMetadata SshMatchAndExtract::get_openssh_public_key_metadata(const ssh::PublicKey& key,
                                                                                 std::string comment) {
    return fsm::OpenSshPublicKeyMetadata{
        std::move(comment),
        fsm::PublicKeyMetadata{public_key_algorithm(key), fsm::Bytes(key.fingerprint.begin(), key.fingerprint.end())}};
}

scanner_core_traits::ExtractResult SshMatchAndExtract::extract_from_bytes(std::span<const std::uint8_t> bytes) {
    // Binary forms are tried before the text checks, so a blob that decodes here never reaches the
    // UTF-8 test.
    if (auto key = ssh::decode_public_key(bytes))
        return ssh_finding(fsm::ssh::OpenSshPublicKey{get_openssh_public_key_metadata(*key, {})});

    if (auto key = ssh::read_openssh_private_key(bytes)) {
        auto public_half = get_openssh_public_key_metadata(key->public_key, key->comment);
        // The private half takes the public key's fingerprint.
        fsm::OpenSshPrivateKeyMetadata record{
            std::move(public_half.comment), public_half.public_key,
            fsm::PrivateKeyMetadata{key_pair_algorithm(key->kind), cipher_encryption(key->cipher),
                                    public_half.public_key.fingerprint}};
        return ssh_finding(fsm::ssh::OpenSshPrivateKey{std::move(record)});
    }

    // Both remaining forms are text, so invalid UTF-8 gives no finding.
    if (!text::is_valid_utf8(bytes)) return no_finding();
    const std::string_view text = ssh::as_text(bytes);

    if (const auto first = ssh::first_line(text); first && first->find(kPuttyHeader) != std::string_view::npos) {
        // A header line that does not parse as a PuTTY key falls through to the one-line public
        // key attempt.
        if (auto key = ssh::PuttyKey::from_str(text)) return putty_finding(*key);
    }

    if (auto line = ssh::read_public_key_line(text))
        return ssh_finding(fsm::ssh::OpenSshPublicKey{get_openssh_public_key_metadata(line->key, std::move(line->comment))});
    return no_finding();
}

}  // namespace scanner_core_common_impls::extractors
