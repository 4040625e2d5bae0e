#include "scanner_core_common_impls/pgp/grammar.hpp"

#include <cstddef>
#include <optional>

namespace scanner_core_common_impls::pgp {

namespace {

using fs_scan_models::PgpMessageType;

// Key and signature packets start with their version: 2 and 3 (RFC 4880's old forms), 4, 5 (LibrePGP)
// and 6 (RFC 9580). A packet cut at the end of a head before its version octet may still have one.
bool has_known_version(const Packet& p) {
    if (p.body.empty()) return p.cut;
    return p.body[0] >= 2 && p.body[0] <= 6;
}

bool is_skipped(std::uint8_t t) { return t == tag::Marker || t == tag::Trust || t == tag::Padding; }
bool is_session_key(std::uint8_t t) {
    return t == tag::PublicKeyEncryptedSessionKey || t == tag::SymmetricKeyEncryptedSessionKey;
}
bool is_encrypted_data(std::uint8_t t) {
    return t == tag::SymmetricallyEncryptedData || t == tag::SymEncryptedIntegrityProtectedData ||
           t == tag::AeadEncryptedData;
}
bool is_primary_key(std::uint8_t t) { return t == tag::PublicKey || t == tag::SecretKey; }
bool is_key_component(std::uint8_t t) {
    return t == tag::Signature || t == tag::UserId || t == tag::UserAttribute || t == tag::PublicSubkey ||
           t == tag::SecretSubkey;
}

// The next packet that is not a marker, trust or padding packet; nullopt at the end of the input.
std::expected<std::optional<Packet>, PgpError> next_significant(PacketReader& r) {
    while (!r.at_end()) {
        auto p = r.next();
        if (!p) return std::unexpected(p.error());
        if (!is_skipped(p->tag)) return std::optional<Packet>(*p);
    }
    return std::optional<Packet>{};
}

// Moves past marker, trust and padding packets; the reader then stands at the end or at another packet.
std::expected<void, PgpError> skip_skipped(PacketReader& r) {
    while (!r.at_end()) {
        auto p = r.peek();
        if (!p) return std::unexpected(p.error());
        if (!is_skipped(p->tag)) return {};
        (void)r.next();
    }
    return {};
}

std::expected<void, PgpError> read_keys(Bytes input, Extent extent, std::uint8_t first_kind) {
    PacketReader r(input, extent);
    auto p = next_significant(r);
    if (!p) return std::unexpected(p.error());
    if (!*p) return std::unexpected(PgpError::MissingPacket);
    if ((*p)->tag != first_kind || !has_known_version(**p)) return std::unexpected(PgpError::NoKeyPacket);
    bool has_component = false;  // the current key has a user ID, attribute, signature or subkey
    while (true) {
        p = next_significant(r);
        if (!p) return std::unexpected(p.error());
        if (!*p) break;
        const std::uint8_t t = (*p)->tag;
        if (is_key_component(t)) {
            has_component = true;
            continue;
        }
        if (!is_primary_key(t) || !has_component) return std::unexpected(PgpError::UnexpectedPacket);
        if (!has_known_version(**p)) return std::unexpected(PgpError::NoKeyPacket);
        has_component = false;
    }
    if (!has_component) return std::unexpected(PgpError::MissingPacket);
    return {};
}

// The rest of an encrypted message whose first packet `first` has been read: more session keys after a
// session key, then encrypted data packets. It stops before the first other packet.
std::expected<void, PgpError> read_encrypted_rest(PacketReader& r, std::uint8_t first) {
    const bool session_key = is_session_key(first);
    if (first == tag::SymmetricallyEncryptedData) return std::unexpected(PgpError::NoSessionKey);
    bool data = !session_key;
    while (true) {
        if (auto s = skip_skipped(r); !s) return s;
        if (r.at_end()) break;
        auto p = r.peek();
        if (!p) return std::unexpected(p.error());
        if (!data && is_session_key(p->tag)) {
            (void)r.next();
            continue;
        }
        if (!is_encrypted_data(p->tag)) break;
        if (p->tag == tag::SymmetricallyEncryptedData && !session_key) return std::unexpected(PgpError::NoSessionKey);
        data = true;
        (void)r.next();
    }
    if (!data) return std::unexpected(r.at_end() ? PgpError::MissingPacket : PgpError::UnexpectedPacket);
    return {};
}

// A packet that must close a one-pass signed message, or the end of the input where it is still to come.
std::expected<void, PgpError> closing_signature(const std::optional<Packet>& p) {
    if (!p) return std::unexpected(PgpError::MissingSignature);
    if (p->tag != tag::Signature) return std::unexpected(PgpError::UnexpectedPacket);
    if (!has_known_version(*p)) return std::unexpected(PgpError::BadSignatureVersion);
    return {};
}

bool decided_before_the_end(PgpError e) {
    return e != PgpError::Truncated && e != PgpError::MissingPacket && e != PgpError::MissingSignature;
}

}  // namespace

std::expected<void, PgpError> read_transferable_public_key(Bytes input, Extent extent) {
    return read_keys(input, extent, tag::PublicKey);
}

std::expected<void, PgpError> read_transferable_secret_key(Bytes input, Extent extent) {
    return read_keys(input, extent, tag::SecretKey);
}

std::expected<PgpMessageType, PgpError> read_message(Bytes input, Extent extent) {
    PacketReader r(input, extent);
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
        const std::uint8_t t = (*p)->tag;
        switch (t) {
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
                if (auto e = read_encrypted_rest(r, t); !e) return std::unexpected(e.error());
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
        if (auto c = closing_signature(*p); !c) return std::unexpected(c.error());
    }
    // Nothing but marker, trust and padding packets may follow the message: a file that merely opens like
    // one (a Python 3.12 .pyc opens with what reads as a 13-byte literal packet) holds no message.
    auto rest = next_significant(r);
    if (!rest) return std::unexpected(rest.error());
    if (*rest) return std::unexpected(PgpError::UnexpectedPacket);
    return is_signed ? PgpMessageType::Signed : kind;
}

std::expected<void, PgpError> read_standalone_signature(Bytes input, Extent extent) {
    PacketReader r(input, extent);
    auto p = next_significant(r);
    if (!p) return std::unexpected(p.error());
    if (!*p) return std::unexpected(PgpError::MissingPacket);
    if ((*p)->tag != tag::Signature) return std::unexpected(PgpError::UnexpectedPacket);
    if (!has_known_version(**p)) return std::unexpected(PgpError::BadSignatureVersion);
    while (!r.at_end()) {
        if (auto q = r.next(); !q) return std::unexpected(q.error());
    }
    return {};
}

bool rules_out_packets(Bytes input, Extent extent) {
    auto ruled_out = [extent](const auto& answer) {
        return !answer && (extent == Extent::Whole || decided_before_the_end(answer.error()));
    };
    return ruled_out(read_transferable_public_key(input, extent)) &&
           ruled_out(read_transferable_secret_key(input, extent)) && ruled_out(read_message(input, extent)) &&
           ruled_out(read_standalone_signature(input, extent));
}

}  // namespace scanner_core_common_impls::pgp
