#pragma once
// Strict decoding of the X.509, PKCS#10, CRL, CMS and trust-settings structures the certificate
// extractors need, and of the unencrypted PKCS#8 key the key extractors read, on top of the
// framework's DER reader. OpenSSL is lenient where these checks are
// not: SET OF elements come back in DER order and two equal elements fail the decode, versions are
// checked exactly, times must be exactly the DER forms, and one value must use the input exactly.
//
// Every function works on views into the caller's bytes and returns views into them; nothing is
// copied except the small lists of element views. Nesting follows fixed schemas, never the input,
// so there is no unbounded recursion.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "scanner_core_common_impls/der/schema_kit.hpp"

namespace scanner_core_common_impls::extractors::schema {

using der::Bytes;
using der::Tlv;

// --- primitives --------------------------------------------------------------------------------

// INTEGER content: non-empty and minimal (no redundant leading 0x00 or 0xFF octet).
using der::valid_integer_content;
// A universal INTEGER whose value fits in [lo, hi].
std::optional<std::int64_t> small_integer(const Tlv& tlv, std::int64_t lo, std::int64_t hi);
// OBJECT IDENTIFIER content that converts to dotted text.
using der::valid_oid_content;
// UTCTime of exactly "YYMMDDHHMMSSZ" or GeneralizedTime of exactly "YYYYMMDDHHMMSSZ", valid date.
bool valid_time(const Tlv& tlv);
// BIT STRING content: unused-bit count 0..7, and 0 when there are no data octets.
bool valid_bit_string_content(Bytes content);

// The elements of a SET OF (the content of `set`), each checked by `element_ok`, sorted into DER
// order (whole encodings compared as octet strings) and refused when two are identical.
template <typename Pred>
std::optional<std::vector<Tlv>> set_of(Bytes content, Pred element_ok);

// --- X.509 / PKIX pieces -----------------------------------------------------------------------

struct AlgorithmIdentifierView {
    Bytes oid;                       // OBJECT IDENTIFIER content octets
    std::optional<Tlv> parameters;   // any one value, when present
};

std::optional<AlgorithmIdentifierView> algorithm_identifier(const Tlv& tlv);

// One attribute of a relative distinguished name.
struct AttributeTypeAndValueView {
    Bytes type_oid;  // content octets
    Tlv value;
};
using RdnView = std::vector<AttributeTypeAndValueView>;  // in DER (sorted) order

// Name ::= SEQUENCE OF RelativeDistinguishedName; each RDN a SET OF AttributeTypeAndValue.
std::optional<std::vector<RdnView>> name(const Tlv& tlv);

struct CertificateView {
    AlgorithmIdentifierView spki_algorithm;
    AlgorithmIdentifierView signature_algorithm;  // the outer one
};

// Exactly one RFC 5280 Certificate covering `input`.
std::optional<CertificateView> certificate(Bytes input);

// Where a certificate at the start of `input` ends.
struct CertificateSplit {
    enum class Kind { Exact, Trailing, Invalid } kind = Kind::Invalid;
    std::size_t certificate_size = 0;  // Exact: input size; Trailing: bytes the certificate took
};
CertificateSplit split_certificate(Bytes input);

// Exactly one RFC 5280 CertificateList covering `input`; its outer signature algorithm. The version
// field is optional (version 1 lists omit it); when present it must say v2.
std::optional<AlgorithmIdentifierView> certificate_list_signature_algorithm(Bytes input);

// Exactly one RFC 2986 CertificationRequest covering `input` (version 0, attributes present); its
// outer signature algorithm.
std::optional<AlgorithmIdentifierView> certification_request_signature_algorithm(Bytes input);

// --- trust settings after a certificate ----------------------------------------------------------

struct TrustSettingsView {
    std::optional<std::vector<Bytes>> allowed;  // OID content octets, in order
    std::optional<Tlv> rejected;                // the element after the allowed list, any tag
};

// The settings SEQUENCE, which must cover `input` exactly.
std::optional<TrustSettingsView> trust_settings(Bytes input);

// --- CMS -----------------------------------------------------------------------------------------

struct ContentInfoView {
    Bytes content_type;  // OID content octets
    Tlv content;         // the value inside [0] EXPLICIT
};
// Exactly one ContentInfo covering `input`.
std::optional<ContentInfoView> content_info(Bytes input);

struct IssuerAndSerialView {
    std::vector<RdnView> issuer;
    Bytes serial;  // INTEGER content octets as encoded
};

struct SignerInfoView {
    std::uint32_t version = 0;
    std::optional<IssuerAndSerialView> issuer_and_serial;  // one of the two is set
    std::optional<Bytes> subject_key_identifier;
    Bytes digest_algorithm;     // OID content octets
    Bytes signature_algorithm;  // OID content octets
    Bytes signature;            // OCTET STRING content
};

struct SignedDataView {
    std::uint32_t version = 0;
    std::vector<Bytes> digest_algorithms;  // OID content octets, DER order
    Bytes encapsulated_content_type;       // OID content octets
    // Certificates: the whole encodings of the plain certificates, DER order; other choices are
    // dropped here. Absent when the field is absent.
    std::optional<std::vector<Bytes>> certificates;
    // Revocation lists: the whole encodings of the plain lists, DER order; absent when the field is.
    std::optional<std::vector<Bytes>> crls;
    std::vector<SignerInfoView> signer_infos;  // DER order
};
// The SignedData SEQUENCE (the ContentInfo's content).
std::optional<SignedDataView> signed_data(const Tlv& tlv);

// The EnvelopedData SEQUENCE; its version.
std::optional<std::uint32_t> enveloped_data_version(const Tlv& tlv);

// --- PKCS#8 ----------------------------------------------------------------------------------------

struct PrivateKeyInfoView {
    AlgorithmIdentifierView algorithm;
    Bytes private_key;  // OCTET STRING content: the algorithm's own key encoding (PKCS#1, SEC1, ...)
};
// Exactly one unencrypted PKCS#8 key covering `input`: RFC 5208 PrivateKeyInfo (version 0) or RFC 5958
// OneAsymmetricKey (version 1, which alone may carry the public key):
//   SEQUENCE { version INTEGER, privateKeyAlgorithm AlgorithmIdentifier, privateKey OCTET STRING,
//              attributes [0] IMPLICIT SET OF Attribute OPTIONAL, publicKey [1] IMPLICIT BIT STRING OPTIONAL }
std::optional<PrivateKeyInfoView> private_key_info(Bytes input);

// ------------------------------------------------------------------------------------------------

template <typename Pred>
std::optional<std::vector<Tlv>> set_of(Bytes content, Pred element_ok) {
    std::vector<Tlv> elements;
    der::Reader reader(content);
    while (!reader.at_end()) {
        auto next = reader.next();
        if (!next || !element_ok(*next)) return std::nullopt;
        elements.push_back(*next);
    }
    auto less = [](const Tlv& a, const Tlv& b) {
        return std::lexicographical_compare(a.encoded.begin(), a.encoded.end(), b.encoded.begin(),
                                            b.encoded.end());
    };
    std::sort(elements.begin(), elements.end(), less);
    for (std::size_t i = 1; i < elements.size(); ++i) {
        if (!less(elements[i - 1], elements[i])) return std::nullopt;  // identical elements
    }
    return elements;
}

}  // namespace scanner_core_common_impls::extractors::schema
