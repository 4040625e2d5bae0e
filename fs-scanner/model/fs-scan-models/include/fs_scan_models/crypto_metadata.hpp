/*
 * Models everything a scan may report about one cryptographic object found in a file. Leaf records
 * cover keys, certificates and their relatives, PKCS#7 and PKCS#12 containers, domain parameters,
 * JOSE tokens, SSH keys and OpenPGP objects. Each family's variant wraps those records in
 * single-value tuples, and the cm:: tuples wrap them once more as alternatives of
 * CryptographicMetadata. The types nest recursively: a JOSE header may embed a whole finding as
 * its key, and cm::Multiple holds a list of findings. Each DM_RECORD lists its members in
 * declaration order, which is the field order of the dump.
 */
#pragma once
// CryptographicMetadata: one finding, and every record it holds.
//
// Records are aggregates with public members in declaration order; variants wrap a
// std::variant in `v` and are built from one of their alternative types:
//   CryptographicMetadata f = cm::Certificate{CertificateMetadata{...}};
//   CryptographicMetadata m = cm::Multiple{{f, f}};
//   EncryptionMetadata e = enc::Encrypted{alg::Hidden{}};
//   if (auto* c = f.get_if<cm::Certificate>()) c->value.serial ...
//
// Alternative namespaces: cm:: (CryptographicMetadata), enc:: (EncryptionMetadata),
// eku:: (ExtendedKeyUsage), pkcs7:: (Pkcs7Metadata), sid:: (Pkcs7SignerIdentifieroMetadata),
// params:: (ParametersMetadata), ecparams:: (EllipticCurveParamsMetadata), jwt:: (JwtHeader),
// ssh:: (SshMetadata), pgp:: (PgpMetadata).
// Copying any of these types is a deep copy (nested findings included).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fs_scan_models/crypto_algorithm.hpp"
#include "model_types/box.hpp"
#include "fs_scan_models/extern_writers.hpp"
#include "model_types/reflect.hpp"

namespace fs_scan_models {

using Bytes = std::vector<std::uint8_t>;
// Attributes of an X.500 name; producers insert with insert_or_assign (the last equal one wins).
using NameMap = std::map<std::string, std::string>;

// Declared ahead because the JOSE headers and cm::Multiple nest findings inside findings. The
// headers hold it through model_types::Box and Multiple through a std::vector, so neither needs
// the complete type at that point.
struct CryptographicMetadata;

// ---- keys -----------------------------------------------------------------------------------

namespace enc {
DM_UNIT(Unencrypted);
struct Encrypted {
    CryptographicAlgorithm algorithm;
    DM_RECORD(Encrypted, algorithm);
};
}  // namespace enc

// A key is either unencrypted or encrypted with a named algorithm. Public keys carry no
// EncryptionMetadata at all.
struct EncryptionMetadata {
    DM_VARIANT(EncryptionMetadata, enc::Unencrypted, enc::Encrypted);
};

struct SymmetricKeyMetadata {
    CryptographicAlgorithm algorithm;
    EncryptionMetadata encryption;
    std::optional<Bytes> fingerprint;
    DM_RECORD(SymmetricKeyMetadata, algorithm, encryption, fingerprint);
    // The JSON form leaves fingerprint out when it holds nothing. The same mark appears on each
    // key record and on CertificateMetadata, and on no other record here.
    DM_JSON_OMIT_IF_NONE(fingerprint);
};

struct PublicKeyMetadata {
    CryptographicAlgorithm algorithm;
    std::optional<Bytes> fingerprint;
    DM_RECORD(PublicKeyMetadata, algorithm, fingerprint);
    DM_JSON_OMIT_IF_NONE(fingerprint);
};

struct PrivateKeyMetadata {
    CryptographicAlgorithm algorithm;
    EncryptionMetadata encryption;
    std::optional<Bytes> fingerprint;
    DM_RECORD(PrivateKeyMetadata, algorithm, encryption, fingerprint);
    DM_JSON_OMIT_IF_NONE(fingerprint);
};

// ---- certificates and their relatives --------------------------------------------------------

struct CertificateMetadata {
    // Each holds every attribute of the name, not one value; an absent map is distinct from an
    // empty one.
    std::optional<NameMap> subject_cn;
    std::optional<NameMap> issuer_cn;
    // The serial is kept as text, unlike the byte serial of a PKCS#7 signer identifier.
    std::string serial;
    // Validity bounds as unsigned milliseconds since the Unix epoch, 0 when not set.
    std::uint64_t valid_from_unix_millis = 0;
    std::uint64_t valid_to_unix_millis = 0;
    CryptographicAlgorithm signature_algorithm;
    CryptographicAlgorithm pubkey_algorithm;
    std::optional<Bytes> fingerprint;
    DM_RECORD(CertificateMetadata, subject_cn, issuer_cn, serial, valid_from_unix_millis, valid_to_unix_millis,
              signature_algorithm, pubkey_algorithm, fingerprint);
    DM_JSON_OMIT_IF_NONE(fingerprint);
};

namespace eku {
DM_UNIT(ServerAuth);
DM_UNIT(ClientAuth);
DM_UNIT(CodeSigning);
DM_UNIT(EmailProtection);
DM_UNIT(TimeStamping);
DM_UNIT(OcspSigning);
// Keeps the text of any usage outside the six named ones.
DM_TUPLE(Unknown, std::string);
}  // namespace eku

struct ExtendedKeyUsage {
    DM_VARIANT(ExtendedKeyUsage, eku::ServerAuth, eku::ClientAuth, eku::CodeSigning, eku::EmailProtection,
               eku::TimeStamping, eku::OcspSigning, eku::Unknown);
};

struct ExtendedUsage {
    // An absent list and an empty one are distinct states.
    std::optional<std::vector<ExtendedKeyUsage>> allowed_usages;
    std::optional<std::vector<ExtendedKeyUsage>> rejected_usages;
    DM_RECORD(ExtendedUsage, allowed_usages, rejected_usages);
};

// A certificate together with the usages it is allowed or rejected for, when known.
struct TrustedCertificateMetadata {
    CertificateMetadata certificate;
    std::optional<ExtendedUsage> extended_usage;
    DM_RECORD(TrustedCertificateMetadata, certificate, extended_usage);
};

struct CertificateSigningRequest {
    std::optional<NameMap> subject_cn;
    CryptographicAlgorithm signature_algorithm;
    CryptographicAlgorithm pubkey_algorithm;
    DM_RECORD(CertificateSigningRequest, subject_cn, signature_algorithm, pubkey_algorithm);
};

// The revocation time and the list's update times are kept as text, while CertificateMetadata uses
// numeric milliseconds.
struct RevokedCertificate {
    std::string serial;
    std::string revoked_at;
    DM_RECORD(RevokedCertificate, serial, revoked_at);
};

struct CertificateRevocationList {
    std::optional<NameMap> issuer_cn;
    // next_update may be absent; last_update is always present, though possibly empty.
    std::optional<std::string> next_update;
    std::string last_update;
    CryptographicAlgorithm signature_algorithm;
    std::vector<RevokedCertificate> revoked_certificates;
    DM_RECORD(CertificateRevocationList, issuer_cn, next_update, last_update, signature_algorithm,
              revoked_certificates);
};

// ---- PKCS#7 ----------------------------------------------------------------------------------

#define FS_SCAN_MODELS_PKCS7_VERSION_ONLY_(Name) \
    struct Name {                                \
        std::uint32_t version = 0;               \
        DM_RECORD(Name, version);                \
    }
// Each of these seven content types records nothing but its version.
FS_SCAN_MODELS_PKCS7_VERSION_ONLY_(Pkcs7DataMetadata);
FS_SCAN_MODELS_PKCS7_VERSION_ONLY_(Pkcs7EnvelopedDataMetadata);
FS_SCAN_MODELS_PKCS7_VERSION_ONLY_(Pkcs7SignedAndEnvelopedDataMetadata);
FS_SCAN_MODELS_PKCS7_VERSION_ONLY_(Pkcs7DigestedDataMetadata);
FS_SCAN_MODELS_PKCS7_VERSION_ONLY_(Pkcs7EncryptedDataMetadata);
FS_SCAN_MODELS_PKCS7_VERSION_ONLY_(Pkcs7DataWithAttributesMetadata);
FS_SCAN_MODELS_PKCS7_VERSION_ONLY_(Pkcs7EncryptedPrivateKeyInfoMetadata);
#undef FS_SCAN_MODELS_PKCS7_VERSION_ONLY_

namespace sid {
// The issuer name as a list of strings, with the serial number as raw bytes.
struct IssuerAndSerialNumber {
    std::vector<std::string> name;
    Bytes serial_number;
    DM_RECORD(IssuerAndSerialNumber, name, serial_number);
};
struct SubjectKeyIdentifier {
    Bytes id;
    DM_RECORD(SubjectKeyIdentifier, id);
};
}  // namespace sid

// Identifies a signer either by issuer and serial or by key identifier, exactly one of the two.
struct Pkcs7SignerIdentifieroMetadata {
    DM_VARIANT(Pkcs7SignerIdentifieroMetadata, sid::IssuerAndSerialNumber, sid::SubjectKeyIdentifier);
};

struct Pkcs7Attribute {
    std::string attribute_type;
    std::vector<std::string> values;
    DM_RECORD(Pkcs7Attribute, attribute_type, values);
};

// Digest and signature algorithms are kept apart. The attribute lists may be absent, and each
// attribute keeps its type and values as text.
struct Pkcs7SignerInfoMetadata {
    std::uint32_t version = 0;
    CryptographicAlgorithm digest_alg;
    Pkcs7SignerIdentifieroMetadata sid;
    CryptographicAlgorithm signature_alg;
    Bytes signature;
    std::optional<std::vector<Pkcs7Attribute>> signed_attributes;
    std::optional<std::vector<Pkcs7Attribute>> unsigned_attributes;
    DM_RECORD(Pkcs7SignerInfoMetadata, version, digest_alg, sid, signature_alg, signature, signed_attributes,
              unsigned_attributes);
};

// Besides the signers, the certificates and CRLs found in the structure are kept as whole records,
// each list optional.
struct Pkcs7SignedDataMetadata {
    std::uint32_t version = 0;
    std::string encapsulated_content_type;
    std::vector<CryptographicAlgorithm> digest_algorithms;
    std::vector<Pkcs7SignerInfoMetadata> signer_info;
    std::optional<std::vector<CertificateMetadata>> certificates;
    std::optional<std::vector<CertificateRevocationList>> crls;
    DM_RECORD(Pkcs7SignedDataMetadata, version, encapsulated_content_type, digest_algorithms, signer_info,
              certificates, crls);
};

namespace pkcs7 {
// Each alternative wraps its record in the member value, as the cm:: ones do.
DM_TUPLE(Data, Pkcs7DataMetadata);
DM_TUPLE(SignedData, Pkcs7SignedDataMetadata);
DM_TUPLE(EnvelopedData, Pkcs7EnvelopedDataMetadata);
DM_TUPLE(SignedAndEnvelopedData, Pkcs7SignedAndEnvelopedDataMetadata);
DM_TUPLE(DigestedData, Pkcs7DigestedDataMetadata);
DM_TUPLE(EncryptedData, Pkcs7EncryptedDataMetadata);
DM_TUPLE(DataWithAttributes, Pkcs7DataWithAttributesMetadata);
DM_TUPLE(EncryptedPrivateKeyInfo, Pkcs7EncryptedPrivateKeyInfoMetadata);
}  // namespace pkcs7

struct Pkcs7Metadata {
    DM_VARIANT(Pkcs7Metadata, pkcs7::Data, pkcs7::SignedData, pkcs7::EnvelopedData, pkcs7::SignedAndEnvelopedData,
               pkcs7::DigestedData, pkcs7::EncryptedData, pkcs7::DataWithAttributes,
               pkcs7::EncryptedPrivateKeyInfo);
};

// ---- PKCS#12 ---------------------------------------------------------------------------------

struct Pkcs12MacMetadata {
    CryptographicAlgorithm algorith;  // sic: the field's name has no final m
    Bytes digest;
    // The record lists the field under that name, so the dump keys it algorith as well.
    DM_RECORD(Pkcs12MacMetadata, algorith, digest);
};

struct Pkcs12Metadata {
    // encrypted is false unless set; the MAC data is optional.
    bool encrypted = false;
    std::optional<Pkcs12MacMetadata> mac_data;
    DM_RECORD(Pkcs12Metadata, encrypted, mac_data);
};

// ---- domain parameters -----------------------------------------------------------------------

namespace ecparams {
// A named curve may be any Curve, including Curve::Other with its text. The implicit and specified
// forms record only which form was used.
DM_TUPLE(NamedCurve, Curve);
DM_UNIT(ImplicitCurve);
DM_UNIT(SpecifiedCurve);
}  // namespace ecparams

struct EllipticCurveParamsMetadata {
    DM_VARIANT(EllipticCurveParamsMetadata, ecparams::NamedCurve, ecparams::ImplicitCurve, ecparams::SpecifiedCurve);
};

struct DiffieHellmanParamsMetadata {
    // Prime and generator as raw bytes; q is optional.
    Bytes p;
    Bytes g;
    std::optional<Bytes> q;
    DM_RECORD(DiffieHellmanParamsMetadata, p, g, q);
};

namespace params {
DM_TUPLE(EllipticCurve, EllipticCurveParamsMetadata);
DM_TUPLE(DiffieHellman, DiffieHellmanParamsMetadata);
}  // namespace params

struct ParametersMetadata {
    DM_VARIANT(ParametersMetadata, params::EllipticCurve, params::DiffieHellman);
};

// ---- JOSE ------------------------------------------------------------------------------------

struct JwsHeaderMetadata {
    // Every header field is optional. jwk embeds a whole finding behind a Box, so the header can
    // name CryptographicMetadata before it is complete.
    std::optional<std::string> algorithm;
    std::optional<model_types::Box<CryptographicMetadata>> jwk;
    std::optional<std::string> content_type;
    std::optional<std::string> token_type;
    std::optional<std::string> url;
    std::optional<std::string> jwk_set_url;
    std::optional<std::string> key_id;
    std::optional<std::vector<std::string>> critical;
    std::optional<std::string> x509_url;
    std::optional<Bytes> nonce;
    std::optional<std::vector<Bytes>> x509_certificate_chain;
    std::optional<Bytes> x509_certificate_sha1_thumbprint;
    std::optional<Bytes> x509_certificate_sha256_thumbprint;
    DM_RECORD(JwsHeaderMetadata, algorithm, jwk, content_type, token_type, url, jwk_set_url, key_id, critical,
              x509_url, nonce, x509_certificate_chain, x509_certificate_sha1_thumbprint,
              x509_certificate_sha256_thumbprint);
};

// Has every field of the JWS header and adds the JWE-specific ones. As there, every field is
// optional and jwk is boxed.
struct JweHeaderMetadata {
    std::optional<std::string> algorithm;
    std::optional<model_types::Box<CryptographicMetadata>> jwk;
    std::optional<std::string> content_type;
    std::optional<std::string> subject;
    std::optional<std::string> token_type;
    std::optional<std::string> url;
    std::optional<std::string> jwk_set_url;
    std::optional<std::string> key_id;
    std::optional<std::vector<std::string>> critical;
    std::optional<Bytes> agreement_partyuinfo;
    std::optional<Bytes> agreement_partyvinfo;
    std::optional<std::string> audience;
    std::optional<std::string> compression;
    std::optional<std::string> issuer;
    std::optional<std::string> content_encryption;
    std::optional<std::string> x509_url;
    std::optional<Bytes> nonce;
    std::optional<std::vector<Bytes>> x509_certificate_chain;
    std::optional<Bytes> x509_certificate_sha1_thumbprint;
    std::optional<Bytes> x509_certificate_sha256_thumbprint;
    DM_RECORD(JweHeaderMetadata, algorithm, jwk, content_type, subject, token_type, url, jwk_set_url, key_id,
              critical, agreement_partyuinfo, agreement_partyvinfo, audience, compression, issuer,
              content_encryption, x509_url, nonce, x509_certificate_chain, x509_certificate_sha1_thumbprint,
              x509_certificate_sha256_thumbprint);
};

namespace jwt {
// The protected and unprotected forms hold the same record type; only which alternative is held
// tells them apart.
DM_TUPLE(JwsHeader, JwsHeaderMetadata);
DM_TUPLE(ProtectedJwsHeader, JwsHeaderMetadata);
DM_TUPLE(JweHeader, JweHeaderMetadata);
DM_TUPLE(ProtectedJweHeader, JweHeaderMetadata);
}  // namespace jwt

struct JwtHeader {
    DM_VARIANT(JwtHeader, jwt::JwsHeader, jwt::ProtectedJwsHeader, jwt::JweHeader, jwt::ProtectedJweHeader);
};

// A JWT finding: which header form was seen, plus the signature bytes.
struct JwtMetadata {
    JwtHeader header;
    Bytes signature;
    DM_RECORD(JwtMetadata, header, signature);
};

// ---- SSH -------------------------------------------------------------------------------------

struct OpenSshPublicKeyMetadata {
    std::string comment;
    PublicKeyMetadata public_key;
    DM_RECORD(OpenSshPublicKeyMetadata, comment, public_key);
};

// An ssh private key finding also carries its public half, each with its own algorithm and
// optional fingerprint.
struct OpenSshPrivateKeyMetadata {
    std::string comment;
    PublicKeyMetadata public_key;
    PrivateKeyMetadata private_key;
    DM_RECORD(OpenSshPrivateKeyMetadata, comment, public_key, private_key);
};

struct PuTTYKeyMetadata {
    std::uint32_t version = 0;
    std::string comment;
    PublicKeyMetadata public_key;
    PrivateKeyMetadata private_key;
    // version defaults to 0; private_mac is kept as text, not bytes.
    std::string private_mac;
    DM_RECORD(PuTTYKeyMetadata, version, comment, public_key, private_key, private_mac);
};

namespace ssh {
DM_TUPLE(OpenSshPublicKey, OpenSshPublicKeyMetadata);
DM_TUPLE(OpenSshPrivateKey, OpenSshPrivateKeyMetadata);
DM_TUPLE(PuttyKey, PuTTYKeyMetadata);
}  // namespace ssh

struct SshMetadata {
    DM_VARIANT(SshMetadata, ssh::OpenSshPublicKey, ssh::OpenSshPrivateKey, ssh::PuttyKey);
};

// ---- OpenPGP ---------------------------------------------------------------------------------

struct PgpPrivateKeyMetadata {
    // These three OpenPGP records have no fields yet still go through DM_RECORD, so they dump and
    // serialize like the other records.
    DM_RECORD(PgpPrivateKeyMetadata);
};
struct PgpPublicKeyMetadata {
    DM_RECORD(PgpPublicKeyMetadata);
};
struct PgpSignatureMetadata {
    DM_RECORD(PgpSignatureMetadata);
};

DM_ENUM_DECLARED(PgpMessageType, Literal, Compressed, Signed, SignedOnePass, Encrypted)

namespace pgp {
DM_TUPLE(PrivateKey, PgpPrivateKeyMetadata);
DM_TUPLE(PublicKey, PgpPublicKeyMetadata);
// A message records only its type.
DM_TUPLE(Message, PgpMessageType);
DM_TUPLE(Signature, PgpSignatureMetadata);
}  // namespace pgp

struct PgpMetadata {
    DM_VARIANT(PgpMetadata, pgp::PrivateKey, pgp::PublicKey, pgp::Message, pgp::Signature);
    // The only variant in this file marked with DM_JSON_DECLARED_TAGS.
    DM_JSON_DECLARED_TAGS;
};

// ---- the finding -----------------------------------------------------------------------------

namespace cm {
// Each cm:: alternative wraps one record as its value; for example, f.get_if<cm::Pkcs7>()->value
// is a Pkcs7Metadata, itself a variant.
DM_TUPLE(SymmetricKey, SymmetricKeyMetadata);
DM_TUPLE(PublicKey, PublicKeyMetadata);
DM_TUPLE(PrivateKey, PrivateKeyMetadata);
DM_TUPLE(Certificate, CertificateMetadata);
DM_TUPLE(TrustedCertificate, TrustedCertificateMetadata);
// Qualified because inside cm the bare name would mean this tuple itself.
DM_TUPLE(CertificateSigningRequest, ::fs_scan_models::CertificateSigningRequest);
DM_TUPLE(CertificateRevocationList, ::fs_scan_models::CertificateRevocationList);
DM_TUPLE(Pkcs7, Pkcs7Metadata);
DM_TUPLE(Pkcs12, Pkcs12Metadata);
DM_TUPLE(Parameters, ParametersMetadata);
// Held apart: inline, a JWT's headers would make every finding (each record of a file of a million
// certificates among them) take their room. Its dump and JSON forms are those of the metadata itself.
DM_TUPLE(Jwt, model_types::Box<JwtMetadata>);
DM_TUPLE(Ssh, SshMetadata);
DM_TUPLE(Pgp, PgpMetadata);
// Several findings of one extractor; each element is owned by the list.
DM_TUPLE(Multiple, std::vector<CryptographicMetadata>);
}  // namespace cm

// There are 14 alternatives. A Multiple may hold further Multiples, so code that walks findings
// must recurse to reach them all. A copy goes through every nested finding and boxed JWT.
struct CryptographicMetadata {
    DM_VARIANT(CryptographicMetadata, cm::SymmetricKey, cm::PublicKey, cm::PrivateKey, cm::Certificate,
               cm::TrustedCertificate, cm::CertificateSigningRequest, cm::CertificateRevocationList, cm::Pkcs7,
               cm::Pkcs12, cm::Parameters, cm::Jwt, cm::Ssh, cm::Pgp, cm::Multiple);
    // A deep copy (the same as the copy constructor; named for the producers that copy results).
    CryptographicMetadata clone() const { return *this; }
};

}  // namespace fs_scan_models

// Declares the shared writers for the finding at global scope, fully qualified like the
// algorithm's.
FS_SCAN_MODELS_EXTERN_WRITERS(::fs_scan_models::CryptographicMetadata);
