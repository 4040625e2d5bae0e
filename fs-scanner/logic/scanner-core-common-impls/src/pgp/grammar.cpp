#include "scanner_core_common_impls/pgp/grammar.hpp"

#include <cstddef>
#include <optional>

namespace scanner_core_common_impls::pgp {

namespace {

using fs_scan_models::PgpMessageType;

// Key and signature packets start with their version: 2 and 3 (RFC 4880's old forms), 4, 5 (LibrePGP)
// and 6 (RFC 9580).
bool has_known_version(const Packet& p) { return !p.body.empty() && p.body[0] >= 2 && p.body[0] <= 6; }

bool is_skipped(std::uint8_t t) { return t == tag::Marker || t == tag::Trust; }
bool is_session_key(std::uint8_t t) {
    return t == tag::PublicKeyEncryptedSessionKey || t == tag::SymmetricKeyEncryptedSessionKey;
}
bool is_encrypted_data(std::uint8_t t) {
    return t == tag::SymmetricallyEncryptedData || t == tag::SymEncryptedIntegrityProtectedData ||
           t == tag::AeadEncryptedData;
}

// The next packet that is not a marker or trust packet; nullopt at the end of the input.
std::expected<std::optional<Packet>, PgpError> next_significant(PacketReader& r) {
    while (!r.at_end()) {
        auto p = r.next();
        if (!p) return std::unexpected(p.error());
        if (!is_skipped(p->tag)) return std::optional<Packet>(*p);
    }
    return std::optional<Packet>{};
}

std::expected<void, PgpError> find_key_packet(Bytes input, std::uint8_t key_tag) {
    PacketReader r(input);
    while (!r.at_end()) {
        auto p = r.next();
        if (!p) return std::unexpected(p.error());
        if (p->tag == key_tag && has_known_version(*p)) return {};
    }
    return std::unexpected(PgpError::NoKeyPacket);
}

// Moves past the rest of an encrypted message: more session keys (while `session_keys`), then encrypted
// data packets. It stops at the first other packet, or at bytes that are no packet.
void skip_encrypted_rest(PacketReader& r, bool session_keys) {
    while (!r.at_end()) {
        auto p = r.peek();
        if (!p) return;
        if (is_encrypted_data(p->tag)) {
            session_keys = false;
        } else if (!is_skipped(p->tag) && !(session_keys && is_session_key(p->tag))) {
            return;
        }
        (void)r.next();
    }
}

}  // namespace

std::expected<void, PgpError> read_transferable_public_key(Bytes input) {
    return find_key_packet(input, tag::PublicKey);
}

std::expected<void, PgpError> read_transferable_secret_key(Bytes input) {
    return find_key_packet(input, tag::SecretKey);
}

std::expected<PgpMessageType, PgpError> read_message(Bytes input) {
    PacketReader r(input);
    bool is_signed = false;            // a signature or one-pass packet came before the message body
    bool body_may_be_absent = false;   // the last packet was a signature: the input may end here
    std::size_t awaiting_signature = 0;  // one-pass packets whose closing signature is still to come
    PgpMessageType kind = PgpMessageType::Literal;
    for (bool body = false; !body;) {
        auto p = next_significant(r);
        if (!p) return std::unexpected(p.error());
        if (!*p) {
            if (!body_may_be_absent) return std::unexpected(PgpError::MissingPacket);
            break;
        }
        body_may_be_absent = false;
        switch ((*p)->tag) {
            case tag::LiteralData:
                kind = PgpMessageType::Literal;
                body = true;
                break;
            case tag::CompressedData:
                kind = PgpMessageType::Compressed;
                body = true;
                break;
            case tag::PublicKeyEncryptedSessionKey:
            case tag::SymmetricKeyEncryptedSessionKey:
            case tag::SymmetricallyEncryptedData:
            case tag::SymEncryptedIntegrityProtectedData:
            case tag::AeadEncryptedData:
                skip_encrypted_rest(r, is_session_key((*p)->tag));
                kind = PgpMessageType::Encrypted;
                body = true;
                break;
            case tag::Signature:
                if (!has_known_version(**p)) return std::unexpected(PgpError::BadSignatureVersion);
                is_signed = true;
                body_may_be_absent = true;
                break;
            case tag::OnePassSignature:
                is_signed = true;
                ++awaiting_signature;
                break;
            default:
                return std::unexpected(PgpError::UnexpectedPacket);
        }
    }
    for (; awaiting_signature > 0; --awaiting_signature) {
        auto p = next_significant(r);
        if (!p) return std::unexpected(p.error());
        if (!*p || (*p)->tag != tag::Signature) return std::unexpected(PgpError::MissingSignature);
        if (!has_known_version(**p)) return std::unexpected(PgpError::BadSignatureVersion);
    }
    // Nothing but marker and trust packets may follow the message: a file that merely opens like one (a
    // Python 3.12 .pyc opens with what reads as a 13-byte literal packet) holds no message.
    auto rest = next_significant(r);
    if (!rest) return std::unexpected(rest.error());
    if (*rest) return std::unexpected(PgpError::UnexpectedPacket);
    return is_signed ? PgpMessageType::Signed : kind;
}

std::expected<void, PgpError> read_standalone_signature(Bytes input) {
    PacketReader r(input);
    auto p = next_significant(r);
    if (!p) return std::unexpected(p.error());
    if (!*p) return std::unexpected(PgpError::MissingPacket);
    if ((*p)->tag != tag::Signature) return std::unexpected(PgpError::UnexpectedPacket);
    if (!has_known_version(**p)) return std::unexpected(PgpError::BadSignatureVersion);
    return {};
}

}  // namespace scanner_core_common_impls::pgp
