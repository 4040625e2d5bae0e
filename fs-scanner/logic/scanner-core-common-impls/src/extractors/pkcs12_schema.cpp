/*
 * Strictly decodes a PFX into a PfxView, or fails with a PfxRefusal for the first part that did
 * not fit. pfx walks version, authSafe and the optional macData in turn. It then opens the
 * authSafe octets as a SEQUENCE OF ContentInfo and keeps each contentType. mac_data checks MacData
 * and DigestInfo and keeps only the digest algorithm identifier and the digest.
 */
#include "pkcs12_schema.hpp"

#include "der_schemas.hpp"
#include "scanner_core_common_impls/der/schema_kit.hpp"

namespace scanner_core_common_impls::extractors::schema {

namespace {

using der::Reader;
using der::take_any;
using der::take_universal;
namespace tag = der::tag;

std::optional<PfxMacView> mac_data(const der::Tlv& t) {
    if (!der::is_sequence(t)) return std::nullopt;
    Reader r(t.content);
    auto digest_info = take_universal(r, true, tag::Sequence);
    auto salt = take_universal(r, false, tag::OctetString);
    if (!digest_info || !salt) return std::nullopt;
    // maybe fails outright on a malformed element and gives an empty inner value when iterations
    // is absent, as its DEFAULT 1 allows.
    auto iterations = der::maybe(r, der::TagClass::Universal, false, tag::Integer);
    if (!iterations || !r.at_end()) return std::nullopt;
    // Any count, however large, zero or negative: it is not recorded, and openssl reads a store with any.
    if (*iterations && !der::valid_integer_content((*iterations)->content)) return std::nullopt;
    Reader info(digest_info->content);
    auto alg_tlv = take_universal(info, true, tag::Sequence);
    auto digest = take_universal(info, false, tag::OctetString);
    if (!alg_tlv || !digest || !info.at_end()) return std::nullopt;
    auto alg = algorithm_identifier(*alg_tlv);
    if (!alg) return std::nullopt;
    return PfxMacView{alg->oid, digest->content};
}

}  // namespace

std::expected<PfxView, PfxRefusal> pfx(der::Bytes input) {
    auto outer = der::read_single(input);
    if (!outer || !der::is_sequence(*outer)) return std::unexpected(PfxRefusal::Structure);
    Reader r(outer->content);
    auto version = take_universal(r, false, tag::Integer);
    if (!version) return std::unexpected(PfxRefusal::Structure);
    // Only version 3 passes, since small_integer gets 3 as both bounds.
    if (!small_integer(*version, 3, 3)) return std::unexpected(PfxRefusal::Version);
    auto auth_safe_tlv = take_universal(r, true, tag::Sequence);
    if (!auth_safe_tlv) return std::unexpected(PfxRefusal::Structure);
    auto auth_safe = content_info(auth_safe_tlv->encoded);
    if (!auth_safe) return std::unexpected(PfxRefusal::Structure);

    PfxView view;
    if (!r.at_end()) {
        auto mac_tlv = take_any(r);
        if (!mac_tlv) return std::unexpected(PfxRefusal::Structure);
        // mac_data refuses anything that is no SEQUENCE, so any extra trailing element is reported
        // as MacData rather than Structure.
        view.mac = mac_data(*mac_tlv);
        if (!view.mac) return std::unexpected(PfxRefusal::MacData);
    }
    if (!r.at_end()) return std::unexpected(PfxRefusal::Structure);

    // This content check runs after macData, so a store with both a bad MAC block and a
    // non-octet-string content is refused as MacData.
    if (!der::is_universal(auth_safe->content, false, tag::OctetString)) {
        return std::unexpected(PfxRefusal::AuthSafeNotData);
    }
    // read_single needs the octets to be one complete TLV; an empty SEQUENCE passes and leaves
    // safe_content_types empty.
    auto safe = der::read_single(auth_safe->content.content);
    if (!safe || !der::is_sequence(*safe)) return std::unexpected(PfxRefusal::AuthenticatedSafe);
    Reader infos(safe->content);
    while (!infos.at_end()) {
        auto element = take_any(infos);
        if (!element) return std::unexpected(PfxRefusal::AuthenticatedSafe);
        auto info = content_info(element->encoded);
        if (!info) return std::unexpected(PfxRefusal::AuthenticatedSafe);
        view.safe_content_types.push_back(info->content_type);
    }
    return view;
}

}  // namespace scanner_core_common_impls::extractors::schema
