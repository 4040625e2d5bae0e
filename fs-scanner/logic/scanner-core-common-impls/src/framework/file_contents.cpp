/*
 * Gives views into classified file contents and recognises DER key structures. der_bytes and
 * text_or_raw_bytes split a piece by whether it is DER, meaning a Der piece or a PEM block marked
 * DER. get_valid_der_for_pub_priv_key also requires that DER to parse as a PKCS#8 private key or a
 * SubjectPublicKeyInfo. pieces gives one span over one piece or many.
 */
#include "scanner_core_common_impls/file_contents.hpp"

#include "scanner_core_common_impls/der/der_reader.hpp"

namespace scanner_core_common_impls {

namespace {

using der::TagClass;

// Accepts a constructed SEQUENCE holding an OID and at most one more value of any kind, so an OID
// and a NULL pass but an OID and two values fail.
bool is_algorithm_identifier(const der::Tlv& tlv) {
    if (!tlv.is_universal(der::tag::Sequence) || !tlv.constructed) return false;
    der::Reader r(tlv.content);
    if (!r.expect(TagClass::Universal, false, der::tag::ObjectIdentifier)) return false;
    if (!r.at_end() && !r.next()) return false;  // parameters: any one value
    return r.at_end();
}

// RFC 5208 / RFC 5958 OneAsymmetricKey.
bool is_pkcs8_private_key(ByteSpan bytes) {
    auto outer = der::read_single(bytes);
    if (!outer || !outer->is_universal(der::tag::Sequence) || !outer->constructed) return false;
    der::Reader r(outer->content);
    auto version = r.expect(TagClass::Universal, false, der::tag::Integer);
    // The version must be a single content byte of 0 or 1, so a two-byte INTEGER 00 01 is refused
    // although it equals 1.
    if (!version || version->content.size() != 1 || version->content[0] > 1) return false;
    auto alg = r.next();
    if (!alg || !is_algorithm_identifier(*alg)) return false;
    if (!r.expect(TagClass::Universal, false, der::tag::OctetString)) return false;
    // Fails when reading [0] fails, or when [0] is present but primitive.
    if (auto attrs = r.optional(TagClass::ContextSpecific, 0); !attrs || (*attrs && !(*attrs)->constructed))
        return false;
    // The public key [1]: a BIT STRING tagged implicitly, as RFC 5958 has it, or explicitly, as ring writes it.
    if (auto pub = r.optional(TagClass::ContextSpecific, 1); !pub) return false;
    return r.at_end();
}

// RFC 5280 SubjectPublicKeyInfo.
bool is_subject_public_key_info(ByteSpan bytes) {
    auto outer = der::read_single(bytes);
    if (!outer || !outer->is_universal(der::tag::Sequence) || !outer->constructed) return false;
    der::Reader r(outer->content);
    auto alg = r.next();
    if (!alg || !is_algorithm_identifier(*alg)) return false;
    if (!r.expect(TagClass::Universal, false, der::tag::BitString)) return false;
    return r.at_end();
}

}  // namespace

std::optional<ByteSpan> FileContents::der_bytes() const {
    if (const auto* d = get_if<Der>()) return d->bytes.span();
    // A PEM block counts only when classify_contents found its decoded contents to be one complete
    // DER value.
    if (const auto* p = get_if<PemBlock>(); p && p->is_der) return ByteSpan(p->pem.contents);
    return std::nullopt;
}

std::optional<ByteSpan> FileContents::text_or_raw_bytes() const {
    if (const auto* r = get_if<Raw>()) return r->bytes.span();
    if (const auto* p = get_if<PemBlock>(); p && !p->is_der) return ByteSpan(p->pem.contents);
    return std::nullopt;
}

std::optional<ByteSpan> FileContents::get_valid_der_for_pub_priv_key() const {
    auto candidate = der_bytes();
    if (!candidate) return std::nullopt;
    // Any other DER, such as a certificate whose first element is no AlgorithmIdentifier, gives
    // nothing.
    if (is_pkcs8_private_key(*candidate) || is_subject_public_key_info(*candidate)) return candidate;
    return std::nullopt;
}

std::span<const FileContents> FileContentsData::pieces() const {
    // A Single is shown as a one-element span over its own piece, and the span borrows from this
    // object.
    if (const auto* s = std::get_if<Single>(&v)) return std::span<const FileContents>(&s->contents, 1);
    const auto& m = std::get<Multiple>(v);
    return std::span<const FileContents>(m.contents);
}

}  // namespace scanner_core_common_impls
