#include "key_shape.hpp"

#include <algorithm>
#include <optional>

#include "key_algorithms.hpp"
#include "scanner_core_common_impls/der/der_reader.hpp"

namespace scanner_core_common_impls::extractors {

namespace {

using der::TagClass;

using namespace key_algorithms;

// The tag of a value, class and number only: OpenSSL refuses a value in the wrong form too, but the
// form is not needed to rule a decoder out.
struct Tag {
    TagClass tag_class;
    std::uint32_t number;
    bool universal(std::uint32_t n) const { return tag_class == TagClass::Universal && number == n; }
};

std::optional<Tag> tag_of(const std::expected<der::Tlv, der::DerError>& tlv) {
    if (!tlv) return std::nullopt;
    return Tag{tlv->tag_class, tlv->tag_number};
}

// False only when the tag is known and is not `number`.
bool may_be(const std::optional<Tag>& tag, std::uint32_t number) { return !tag || tag->universal(number); }

}  // namespace

KeyShape key_shape(std::span<const std::uint8_t> der) {
    KeyShape shape;
    auto outer = der::read_tlv(der);
    if (!outer) return shape;
    if (!outer->is_universal(der::tag::Sequence)) return KeyShape{false, false, false, false, false};
    der::Reader elements(outer->content);
    const auto first_tlv = elements.next();
    const auto first = tag_of(first_tlv);
    const auto second = first ? tag_of(elements.next()) : std::nullopt;
    const auto third = second ? tag_of(elements.next()) : std::nullopt;
    const auto fourth = third ? tag_of(elements.next()) : std::nullopt;
    std::optional<der::Tlv> first_inner_tlv;
    if (first_tlv && first_tlv->constructed) {
        if (auto inner = der::Reader(first_tlv->content).next()) first_inner_tlv = *inner;
    }
    std::optional<Tag> first_inner;
    if (first_inner_tlv) first_inner = Tag{first_inner_tlv->tag_class, first_inner_tlv->tag_number};
    // An empty SEQUENCE, or one whose first element is cut, is read by no decoder either; it is left to
    // them all the same, being rare.
    const bool may_be_public_key_info =
        may_be(first, der::tag::Sequence) && (!first || !first->universal(der::tag::Sequence) ||
                                              may_be(first_inner, der::tag::ObjectIdentifier));
    shape.may_be_rsa_public_key_info = may_be_public_key_info;
    shape.may_be_ec_public_key_info = may_be_public_key_info;
    // The algorithm, when its identifier was read (in the primitive form, the only one OpenSSL reads).
    if (may_be_public_key_info && first && first->universal(der::tag::Sequence) && first_inner_tlv &&
        !first_inner_tlv->constructed && first_inner_tlv->is_universal(der::tag::ObjectIdentifier)) {
        const der::Bytes algorithm = first_inner_tlv->content;
        auto is = [algorithm](std::span<const std::uint8_t> oid) { return std::ranges::equal(algorithm, oid); };
        shape.may_be_rsa_public_key_info = is(kRsaEncryption) || is(kRsassaPss) || is(kIdRsa);
        shape.may_be_ec_public_key_info = is(kIdEcPublicKey) || is(kSm2);
    }
    shape.may_be_rsa_private_key = may_be(first, der::tag::Integer) && may_be(second, der::tag::Integer);
    shape.may_be_ec_private_key = may_be(first, der::tag::Integer) && may_be(second, der::tag::OctetString);
    // A DHParameter has two INTEGERs and an optional third, and nothing after them.
    shape.may_be_dh_parameters = may_be(first, der::tag::Integer) && may_be(second, der::tag::Integer) &&
                                 (!third || third->universal(der::tag::Integer)) && !fourth;
    return shape;
}

}  // namespace scanner_core_common_impls::extractors
