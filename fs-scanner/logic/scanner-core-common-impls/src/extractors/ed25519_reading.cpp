#include "ed25519_reading.hpp"

#include <openssl/asn1.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>

#include "openssl_handles.hpp"
#include "scanner_core_common_impls/der/schema_kit.hpp"

namespace scanner_core_common_impls::extractors {

namespace {

using Reading = Ed25519Reading;

// The contents of id-Ed25519, 1.3.101.112.
constexpr std::array<std::uint8_t, 3> kEd25519Oid{0x2B, 0x65, 0x70};
constexpr std::size_t kKeyOctets = 32;

using IntegerPtr = std::unique_ptr<ASN1_INTEGER, ossl::Deleter<ASN1_INTEGER_free>>;
using AttributePtr = std::unique_ptr<X509_ATTRIBUTE, ossl::Deleter<X509_ATTRIBUTE_free>>;
using OctetStringPtr = std::unique_ptr<ASN1_OCTET_STRING, ossl::Deleter<ASN1_OCTET_STRING_free>>;

bool is_key_octets(const der::Tlv& octets) {
    return der::is_universal(octets, false, der::tag::OctetString) && octets.content.size() == kKeyOctets;
}

// Whether OpenSSL's ASN.1 templates read `value` as the given type.
template <typename Ptr, typename D2i>
bool openssl_reads(der::Bytes value, D2i d2i) {
    return ossl::parse_der<Ptr>(value, d2i) != nullptr;
}

// Whether OpenSSL reads a PrivateKeyInfo of id-Ed25519 without parameters, given its elements (each read
// by the strict reader, so delimited as OpenSSL delimits them), as an Ed25519 key. Its PKCS#8 template
// takes any INTEGER as the version and the attributes its attribute template reads, and the key must be
// 32 octets in an inner OCTET STRING that it reads leniently (a BER length, a constructed string, bytes
// after it). These are the reads of OpenSSL's Ed25519 private-key decoding, made here on the elements
// themselves; the forms tools write need none of them.
bool openssl_reads_private_key(const der::Tlv& version, const std::optional<der::Tlv>& attributes,
                               der::Bytes key) {
    const bool plain_version = version.content.size() == 1 && version.content[0] <= 1;
    auto inner = der::read_single(key);
    const bool plain_key = inner && is_key_octets(*inner);
    if (plain_version && !attributes && plain_key) return true;
    const ossl::ErrorQueueGuard clear_errors;
    if (!plain_version && !openssl_reads<IntegerPtr>(version.encoded, d2i_ASN1_INTEGER)) return false;
    if (attributes) {
        der::Reader r(attributes->content);
        while (!r.at_end()) {
            auto attribute = r.next();
            if (!attribute || !openssl_reads<AttributePtr>(attribute->encoded, d2i_X509_ATTRIBUTE)) return false;
        }
    }
    if (plain_key) return true;
    auto octets = ossl::parse_der<OctetStringPtr>(key, d2i_ASN1_OCTET_STRING);
    return octets && ASN1_STRING_length(octets.get()) == static_cast<int>(kKeyOctets);
}

// The BIT STRING content of a public key field [1]: the field's own content when it is tagged
// implicitly (RFC 5958), the content of the one BIT STRING inside when explicitly (as ring writes it).
std::optional<der::Bytes> public_key_bits(const der::Tlv& field) {
    if (!field.constructed) return field.content;
    auto bits = der::read_single(field.content);
    if (!bits || !der::is_universal(*bits, false, der::tag::BitString)) return std::nullopt;
    return bits->content;
}

// The rest of a PrivateKeyInfo after its version and id-Ed25519 without parameters: privateKey OCTET
// STRING, attributes [0] OPTIONAL, publicKey [1] OPTIONAL, and nothing else.
Reading read_private_key_info(const der::Tlv& version, der::Reader& rest) {
    auto key = der::take_universal(rest, false, der::tag::OctetString);
    auto attributes = der::maybe(rest, der::TagClass::ContextSpecific, true, 0);
    if (!key || !attributes) return Reading::AskPrivate;
    auto public_key = rest.optional(der::TagClass::ContextSpecific, 1);
    if (!public_key || !rest.at_end()) return Reading::AskPrivate;
    if (*attributes) {
        for (der::Reader r((*attributes)->content); !r.at_end();) {
            if (!r.next()) return Reading::AskPrivate;
        }
    }
    // OpenSSL 3.0's PKCS#8 template has no [1] field and refuses every key that has one. The RFC 5958
    // version 2 form (version 1, and a public key of 32 octets without unused bits) is read as the same
    // key without its public key.
    if (*public_key) {
        const auto bits = public_key_bits(**public_key);
        const bool version_two = version.content.size() == 1 && version.content[0] == 1 && bits &&
                                 bits->size() == kKeyOctets + 1 && (*bits)[0] == 0;
        if (!version_two) return Reading::NoKey;
    }
    return openssl_reads_private_key(version, *attributes, key->content) ? Reading::PrivateKey
                                                                         : Reading::NoKey;
}

// The rest of a SubjectPublicKeyInfo after id-Ed25519 without parameters: the BIT STRING and nothing
// else. OpenSSL takes any count of unused bits up to 7 and wants 32 key octets.
Reading read_subject_public_key_info(der::Reader& rest) {
    auto key = der::take_universal(rest, false, der::tag::BitString);
    if (!key || !rest.at_end()) return Reading::AskPublic;
    const der::Bytes bits = key->content;
    return bits.size() == kKeyOctets + 1 && bits[0] <= 7 ? Reading::PublicKey : Reading::NoKey;
}

}  // namespace

// The shape decides which decoder could take the bytes: a PrivateKeyInfo opens with its version
// INTEGER, which no SubjectPublicKeyInfo does, and OpenSSL's private-key decoders make no Ed25519 key of
// a SubjectPublicKeyInfo.
Ed25519Reading read_ed25519_key(std::span<const std::uint8_t> der) {
    auto outer = der::read_tlv(der);
    if (!outer || !outer->is_universal(der::tag::Sequence) || !outer->constructed) return Reading::Unknown;
    der::Reader r(outer->content);
    auto version = r.optional(der::TagClass::Universal, der::tag::Integer);
    if (!version) return Reading::Unknown;
    auto algorithm = r.next();
    if (!algorithm || !algorithm->is_universal(der::tag::Sequence) || !algorithm->constructed) {
        return Reading::Unknown;
    }
    der::Reader a(algorithm->content);
    auto oid = a.expect(der::TagClass::Universal, false, der::tag::ObjectIdentifier);
    const bool parameters = oid && !a.at_end();
    if (!oid || (parameters && !a.next()) || !a.at_end()) return Reading::Unknown;
    // OpenSSL refuses any parameters, NULL included.
    if (!std::ranges::equal(oid->content, kEd25519Oid) || parameters) return Reading::NoKey;
    if (outer->encoded.size() != der.size()) return *version ? Reading::AskPrivate : Reading::AskPublic;
    return *version ? read_private_key_info(**version, r) : read_subject_public_key_info(r);
}

}  // namespace scanner_core_common_impls::extractors
