// The finding records: field orders, the JSON departures wherever the records nest, the
// dump shapes, and deep copies.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fs_scan_models/models.hpp"

namespace {
using namespace fs_scan_models;
using model_types::dump;
using model_types::dump_pretty;
using model_types::to_json_string;

// Default-constructs R and collects the field names in the order for_each_field visits them, so R
// must be default-constructible; the values are ignored.
template <class R>
std::vector<std::string> field_names() {
    std::vector<std::string> names;
    R r{};
    model_types::for_each_field(r, [&](std::string_view n, const auto&) { names.emplace_back(n); });
    return names;
}

using Names = std::vector<std::string>;

// These orders are also the JSON key orders, and names such as "algorith" are checked exactly as
// written. The last three checks pin the number of alternatives in each variant, so adding an
// alternative means updating them.
TEST(Records, FieldsInDeclaredOrder) {
    EXPECT_EQ(field_names<SymmetricKeyMetadata>(), (Names{"algorithm", "encryption", "fingerprint"}));
    EXPECT_EQ(field_names<PublicKeyMetadata>(), (Names{"algorithm", "fingerprint"}));
    EXPECT_EQ(field_names<PrivateKeyMetadata>(), (Names{"algorithm", "encryption", "fingerprint"}));
    EXPECT_EQ(field_names<CertificateMetadata>(),
              (Names{"subject_cn", "issuer_cn", "serial", "valid_from_unix_millis", "valid_to_unix_millis",
                     "signature_algorithm", "pubkey_algorithm", "fingerprint"}));
    EXPECT_EQ(field_names<TrustedCertificateMetadata>(), (Names{"certificate", "extended_usage"}));
    EXPECT_EQ(field_names<ExtendedUsage>(), (Names{"allowed_usages", "rejected_usages"}));
    EXPECT_EQ(field_names<CertificateSigningRequest>(), (Names{"subject_cn", "signature_algorithm", "pubkey_algorithm"}));
    EXPECT_EQ(field_names<CertificateRevocationList>(),
              (Names{"issuer_cn", "next_update", "last_update", "signature_algorithm", "revoked_certificates"}));
    EXPECT_EQ(field_names<RevokedCertificate>(), (Names{"serial", "revoked_at"}));
    EXPECT_EQ(field_names<Pkcs7SignedDataMetadata>(),
              (Names{"version", "encapsulated_content_type", "digest_algorithms", "signer_info", "certificates", "crls"}));
    EXPECT_EQ(field_names<Pkcs7SignerInfoMetadata>(),
              (Names{"version", "digest_alg", "sid", "signature_alg", "signature", "signed_attributes",
                     "unsigned_attributes"}));
    EXPECT_EQ(field_names<Pkcs7Attribute>(), (Names{"attribute_type", "values"}));
    EXPECT_EQ(field_names<Pkcs12Metadata>(), (Names{"encrypted", "mac_data"}));
    EXPECT_EQ(field_names<Pkcs12MacMetadata>(), (Names{"algorith", "digest"}));
    EXPECT_EQ(field_names<DiffieHellmanParamsMetadata>(), (Names{"p", "g", "q"}));
    EXPECT_EQ(field_names<JwtMetadata>(), (Names{"header", "signature"}));
    EXPECT_EQ(field_names<OpenSshPublicKeyMetadata>(), (Names{"comment", "public_key"}));
    EXPECT_EQ(field_names<OpenSshPrivateKeyMetadata>(), (Names{"comment", "public_key", "private_key"}));
    EXPECT_EQ(field_names<PuTTYKeyMetadata>(), (Names{"version", "comment", "public_key", "private_key", "private_mac"}));
    EXPECT_TRUE(field_names<PgpPublicKeyMetadata>().empty());
    EXPECT_EQ(field_names<Pkcs7EncryptedPrivateKeyInfoMetadata>(), (Names{"version"}));
    EXPECT_EQ(std::variant_size_v<CryptographicMetadata::dm_variant_type>, 14u);
    EXPECT_EQ(std::variant_size_v<Pkcs7Metadata::dm_variant_type>, 8u);
    EXPECT_EQ(std::variant_size_v<ExtendedKeyUsage::dm_variant_type>, 7u);
}

// The issuer value holds a double quote, which checks escaping as \" in both JSON and the dump.
CertificateMetadata certificate(std::optional<Bytes> fingerprint) {
    return CertificateMetadata{std::nullopt, NameMap{{"CommonName", "x\"y"}}, "0x01", 1, 2, alg::Unknown{},
                               alg::Rsa{2048}, std::move(fingerprint)};
}

// An absent fingerprint drops its key from JSON, while an absent subject_cn is still written as
// null. The dump shows both as None.
TEST(Records, CertificateWithoutFingerprintOrSubject) {
    CryptographicMetadata f = cm::Certificate{certificate(std::nullopt)};
    EXPECT_EQ(to_json_string(f).value(),
              R"({"certificate":{"subject_cn":null,"issuer_cn":{"CommonName":"x\"y"},"serial":"0x01","valid_from_unix_millis":1,"valid_to_unix_millis":2,"signature_algorithm":"unknown","pubkey_algorithm":{"rsa":{"size":2048}}}})");
    EXPECT_EQ(dump(f),
              R"(Certificate(CertificateMetadata { subject_cn: None, issuer_cn: Some({"CommonName": "x\"y"}), serial: "0x01", valid_from_unix_millis: 1, valid_to_unix_millis: 2, signature_algorithm: Unknown, pubkey_algorithm: Rsa { size: 2048 }, fingerprint: None }))");
}

// Each finding is built twice, with the fingerprint(s) set and absent; the key is left out
// exactly when absent, wherever the record sits, and the dump always shows the field.
TEST(Records, FingerprintLeftOutWhenAbsentWhereverNested) {
    using Maker = CryptographicMetadata (*)(std::optional<Bytes>);
    // Each lambda puts the fingerprint at a different depth: directly in a key, in a certificate,
    // inside an SSH key, in a trusted certificate, in a PKCS#7 certificate list, and in a JWT
    // header's boxed jwk.
    const std::pair<const char*, Maker> makers[] = {
        {"symmetric", [](std::optional<Bytes> f) -> CryptographicMetadata {
             return cm::SymmetricKey{{alg::Aes{128, std::nullopt}, enc::Unencrypted{}, f}};
         }},
        {"public", [](std::optional<Bytes> f) -> CryptographicMetadata { return cm::PublicKey{{alg::Rsa{1024}, f}}; }},
        {"private", [](std::optional<Bytes> f) -> CryptographicMetadata {
             return cm::PrivateKey{{alg::Ed25519{256}, enc::Unencrypted{}, f}};
         }},
        {"certificate", [](std::optional<Bytes> f) -> CryptographicMetadata { return cm::Certificate{certificate(f)}; }},
        {"ssh public", [](std::optional<Bytes> f) -> CryptographicMetadata {
             return cm::Ssh{ssh::OpenSshPublicKey{{"c", {alg::Rsa{2048}, f}}}};
         }},
        {"trusted", [](std::optional<Bytes> f) -> CryptographicMetadata {
             return cm::TrustedCertificate{{certificate(f), std::nullopt}};
         }},
        {"pkcs7 certificates", [](std::optional<Bytes> f) -> CryptographicMetadata {
             Pkcs7SignedDataMetadata sd{1, "1.2.840.113549.1.7.1", {}, {}, std::vector{certificate(f)}, std::nullopt};
             return cm::Pkcs7{pkcs7::SignedData{sd}};
         }},
        {"jwk", [](std::optional<Bytes> f) -> CryptographicMetadata {
             JwsHeaderMetadata h{};
             h.jwk = model_types::Box<CryptographicMetadata>(cm::PublicKey{{alg::Rsa{1024}, f}});
             return cm::Jwt{JwtMetadata{jwt::JwsHeader{h}, {}}};
         }},
    };
    // SCOPED_TRACE labels any failure with the maker's name. Each maker is called afresh for each
    // output, so the JSON and the dump see equal values.
    for (const auto& [name, make] : makers) {
        SCOPED_TRACE(name);
        const std::string with = to_json_string(make(Bytes{0, 255})).value();
        const std::string without = to_json_string(make(std::nullopt)).value();
        EXPECT_NE(with.find(R"("fingerprint":[0,255])"), std::string::npos) << with;
        EXPECT_EQ(without.find("fingerprint"), std::string::npos) << without;
        EXPECT_NE(dump(make(Bytes{0, 255})).find("fingerprint: Some([0, 255])"), std::string::npos);
        EXPECT_NE(dump(make(std::nullopt)).find("fingerprint: None"), std::string::npos);
    }
    // Nested keys of an SSH private key and a PuTTY key: both fingerprints follow the rule.
    CryptographicMetadata putty = cm::Ssh{ssh::PuttyKey{{3, "k", {alg::Rsa{2048}, Bytes{1}}, {alg::Rsa{2048}, enc::Unencrypted{}, std::nullopt}, "mac"}}};
    // The public key's fingerprint is present and written. The private key's fingerprint is
    // absent, so JSON omits it while the dump shows None.
    EXPECT_EQ(to_json_string(putty).value(),
              R"({"ssh":{"putty_key":{"version":3,"comment":"k","public_key":{"algorithm":{"rsa":{"size":2048}},"fingerprint":[1]},"private_key":{"algorithm":{"rsa":{"size":2048}},"encryption":"unencrypted"},"private_mac":"mac"}}})");
    EXPECT_EQ(dump(putty),
              R"(Ssh(PuttyKey(PuTTYKeyMetadata { version: 3, comment: "k", public_key: PublicKeyMetadata { algorithm: Rsa { size: 2048 }, fingerprint: Some([1]) }, private_key: PrivateKeyMetadata { algorithm: Rsa { size: 2048 }, encryption: Unencrypted, fingerprint: None }, private_mac: "mac" })))");
}

// One finding with its expected JSON text and dump text.
struct FindingRow {
    CryptographicMetadata value;
    const char* json;
    const char* dump;  // empty: not checked
};

// Unit alternatives such as implicit_curve, unencrypted and hidden are written as bare strings.
// Alternatives that carry data are written as single-key objects, and the Pgp tags keep their
// PascalCase names. Absent optional fields other than fingerprints, such as mac_data or q, are
// written as null.
TEST(Records, VariantShapesOfTheFindings) {
    // signed_attributes is set and unsigned_attributes is absent, so both the present form and the
    // null form appear in the expected texts.
    Pkcs7SignerInfoMetadata signer{1, alg::Sha{256}, sid::SubjectKeyIdentifier{{170}}, alg::Rsa{2048}, {9},
                                   std::vector<Pkcs7Attribute>{{"1.2.840.113549.1.9.3", {"1.2"}}}, std::nullopt};
    const FindingRow rows[] = {
        {cm::Pkcs12{{true, Pkcs12MacMetadata{alg::Sha{256}, {1, 2}}}},
         R"({"pkcs12":{"encrypted":true,"mac_data":{"algorith":{"sha":{"size":256}},"digest":[1,2]}}})",
         "Pkcs12(Pkcs12Metadata { encrypted: true, mac_data: Some(Pkcs12MacMetadata { algorith: Sha { size: 256 }, digest: [1, 2] }) })"},
        {cm::Pkcs12{{false, std::nullopt}}, R"({"pkcs12":{"encrypted":false,"mac_data":null}})", ""},
        {cm::Pkcs7{pkcs7::Data{{1}}}, R"({"pkcs7":{"data":{"version":1}}})", "Pkcs7(Data(Pkcs7DataMetadata { version: 1 }))"},
        {cm::Pkcs7{pkcs7::EncryptedPrivateKeyInfo{{0}}}, R"({"pkcs7":{"encrypted_private_key_info":{"version":0}}})",
         "Pkcs7(EncryptedPrivateKeyInfo(Pkcs7EncryptedPrivateKeyInfoMetadata { version: 0 }))"},
        {cm::Pkcs7{pkcs7::SignedData{{1, "1.2.840.113549.1.7.1", {alg::Sha{256}}, {signer}, std::nullopt, std::nullopt}}},
         R"({"pkcs7":{"signed_data":{"version":1,"encapsulated_content_type":"1.2.840.113549.1.7.1","digest_algorithms":[{"sha":{"size":256}}],"signer_info":[{"version":1,"digest_alg":{"sha":{"size":256}},"sid":{"subject_key_identifier":{"id":[170]}},"signature_alg":{"rsa":{"size":2048}},"signature":[9],"signed_attributes":[{"attribute_type":"1.2.840.113549.1.9.3","values":["1.2"]}],"unsigned_attributes":null}],"certificates":null,"crls":null}}})",
         R"(Pkcs7(SignedData(Pkcs7SignedDataMetadata { version: 1, encapsulated_content_type: "1.2.840.113549.1.7.1", digest_algorithms: [Sha { size: 256 }], signer_info: [Pkcs7SignerInfoMetadata { version: 1, digest_alg: Sha { size: 256 }, sid: SubjectKeyIdentifier { id: [170] }, signature_alg: Rsa { size: 2048 }, signature: [9], signed_attributes: Some([Pkcs7Attribute { attribute_type: "1.2.840.113549.1.9.3", values: ["1.2"] }]), unsigned_attributes: None }], certificates: None, crls: None })))"},
        {cm::Parameters{params::DiffieHellman{{{23}, {5}, std::nullopt}}},
         R"({"parameters":{"diffie_hellman":{"p":[23],"g":[5],"q":null}}})",
         "Parameters(DiffieHellman(DiffieHellmanParamsMetadata { p: [23], g: [5], q: None }))"},
        {cm::Parameters{params::EllipticCurve{ecparams::NamedCurve{Curve::P256}}},
         R"({"parameters":{"elliptic_curve":{"named_curve":"p256"}}})", "Parameters(EllipticCurve(NamedCurve(P256)))"},
        {cm::Parameters{params::EllipticCurve{ecparams::ImplicitCurve{}}},
         R"({"parameters":{"elliptic_curve":"implicit_curve"}})", "Parameters(EllipticCurve(ImplicitCurve))"},
        {cm::Parameters{params::EllipticCurve{ecparams::SpecifiedCurve{}}},
         R"({"parameters":{"elliptic_curve":"specified_curve"}})", "Parameters(EllipticCurve(SpecifiedCurve))"},
        {cm::PrivateKey{{alg::Hidden{}, enc::Encrypted{alg::Hidden{}}, std::nullopt}},
         R"({"private_key":{"algorithm":"hidden","encryption":{"encrypted":{"algorithm":"hidden"}}}})",
         "PrivateKey(PrivateKeyMetadata { algorithm: Hidden, encryption: Encrypted { algorithm: Hidden }, fingerprint: None })"},
        {cm::Pgp{pgp::PublicKey{}}, R"({"pgp":{"PublicKey":{}}})", "Pgp(PublicKey(PgpPublicKeyMetadata))"},
        {cm::Pgp{pgp::PrivateKey{}}, R"({"pgp":{"PrivateKey":{}}})", "Pgp(PrivateKey(PgpPrivateKeyMetadata))"},
        {cm::Pgp{pgp::Signature{}}, R"({"pgp":{"Signature":{}}})", "Pgp(Signature(PgpSignatureMetadata))"},
        {cm::Pgp{pgp::Message{PgpMessageType::SignedOnePass}}, R"({"pgp":{"Message":"SignedOnePass"}})",
         "Pgp(Message(SignedOnePass))"},
        {cm::Ssh{ssh::OpenSshPublicKey{{"me@h", {alg::Ed25519{256}, std::nullopt}}}},
         R"({"ssh":{"open_ssh_public_key":{"comment":"me@h","public_key":{"algorithm":{"ed25519":{"size":256}}}}}})",
         R"(Ssh(OpenSshPublicKey(OpenSshPublicKeyMetadata { comment: "me@h", public_key: PublicKeyMetadata { algorithm: Ed25519 { size: 256 }, fingerprint: None } })))"},
        {cm::CertificateSigningRequest{{std::nullopt, alg::Unknown{}, alg::Rsa{512}}},
         R"({"certificate_signing_request":{"subject_cn":null,"signature_algorithm":"unknown","pubkey_algorithm":{"rsa":{"size":512}}}})",
         "CertificateSigningRequest(CertificateSigningRequest { subject_cn: None, signature_algorithm: Unknown, pubkey_algorithm: Rsa { size: 512 } })"},
        {cm::CertificateRevocationList{{NameMap{}, std::nullopt, "Jan  1 00:00:00 2020 GMT", alg::Unknown{}, {{"0x01", "t"}}}},
         R"({"certificate_revocation_list":{"issuer_cn":{},"next_update":null,"last_update":"Jan  1 00:00:00 2020 GMT","signature_algorithm":"unknown","revoked_certificates":[{"serial":"0x01","revoked_at":"t"}]}})",
         R"(CertificateRevocationList(CertificateRevocationList { issuer_cn: Some({}), next_update: None, last_update: "Jan  1 00:00:00 2020 GMT", signature_algorithm: Unknown, revoked_certificates: [RevokedCertificate { serial: "0x01", revoked_at: "t" }] }))"},
        {cm::Multiple{{}}, R"({"multiple":[]})", "Multiple([])"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(to_json_string(row.value).value(), row.json);
        // *row.dump is false for the empty string, which skips the dump check.
        if (*row.dump) {
            EXPECT_EQ(dump(row.value), row.dump);
        }
    }
}

TEST(Records, SignerIdentifiersAndUsages) {
    // A signer id is written as a single-key object named after its alternative, and the dump
    // prints the payload fields under that alternative's name.
    Pkcs7SignerIdentifieroMetadata by_issuer = sid::IssuerAndSerialNumber{{"CN=x"}, {1}};
    EXPECT_EQ(to_json_string(by_issuer).value(), R"({"issuer_and_serial_number":{"name":["CN=x"],"serial_number":[1]}})");
    EXPECT_EQ(dump(by_issuer), R"(IssuerAndSerialNumber { name: ["CN=x"], serial_number: [1] })");

    // Unit usages are written as snake-case strings and Unknown as {"unknown": oid}. An absent
    // rejected_usages is written as null.
    ExtendedUsage usage{std::vector<ExtendedKeyUsage>{eku::ServerAuth{}, eku::Unknown{"1.2.3.4"}}, std::nullopt};
    EXPECT_EQ(to_json_string(usage).value(), R"({"allowed_usages":["server_auth",{"unknown":"1.2.3.4"}],"rejected_usages":null})");
    EXPECT_EQ(dump(usage), R"(ExtendedUsage { allowed_usages: Some([ServerAuth, Unknown("1.2.3.4")]), rejected_usages: None })");
    const std::pair<ExtendedKeyUsage, const char*> units[] = {
        {eku::ClientAuth{}, "client_auth"}, {eku::CodeSigning{}, "code_signing"},
        {eku::EmailProtection{}, "email_protection"}, {eku::TimeStamping{}, "time_stamping"},
        {eku::OcspSigning{}, "ocsp_signing"}};
    // Each unit alternative on its own is written as a bare JSON string.
    for (const auto& [u, tag] : units) EXPECT_EQ(to_json_string(u).value(), std::string("\"") + tag + "\"");
    // Here the certificate has a fingerprint, so it appears as the last key of the nested
    // certificate object.
    CryptographicMetadata trusted = cm::TrustedCertificate{{certificate(Bytes{0, 255}), usage}};
    EXPECT_EQ(to_json_string(trusted).value(),
              R"({"trusted_certificate":{"certificate":{"subject_cn":null,"issuer_cn":{"CommonName":"x\"y"},"serial":"0x01","valid_from_unix_millis":1,"valid_to_unix_millis":2,"signature_algorithm":"unknown","pubkey_algorithm":{"rsa":{"size":2048}},"fingerprint":[0,255]},"extended_usage":{"allowed_usages":["server_auth",{"unknown":"1.2.3.4"}],"rejected_usages":null}}})");
}

// A minimal scanner for this test's own output. It collects the strings seen at depth 0 while a
// key is expected, and a ',' at depth 0 makes it expect the next key. It assumes the scanned text
// has no escaped quotes.
std::vector<std::string> object_keys_of(const std::string& json, const std::string& tag) {
    // Keys of the object that follows "tag":{ in a flat header object (values hold no braces here).
    std::vector<std::string> keys;
    auto pos = json.find("\"" + tag + "\":{");
    if (pos == std::string::npos) return keys;
    // Skips the tag's two quotes, the colon and the opening brace, landing just inside the header
    // object.
    pos += tag.size() + 4;
    int depth = 0;
    bool in_string = false, expect_key = true;
    std::string current;
    for (; pos < json.size(); ++pos) {
        const char c = json[pos];
        if (in_string) {
            if (c == '"') {
                in_string = false;
                // Example: in {"a":"x","b":[1,2]} both a and b are collected. "x" is not, because
                // expect_key turned false after a, and the comma inside [1,2] sits at depth 1.
                if (depth == 0 && expect_key) {
                    keys.push_back(current);
                    expect_key = false;
                }
            } else {
                current.push_back(c);
            }
            continue;
        }
        if (c == '"') {
            in_string = true;
            current.clear();
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            // A closing brace at depth 0 ends the header object.
            if (depth == 0) break;
            --depth;
        } else if (c == ',' && depth == 0) {
            expect_key = true;
        }
    }
    return keys;
}

TEST(Records, JoseHeadersWriteEveryKey) {
    // Every header field is written, as null when unset, in declaration order.
    CryptographicMetadata jws = cm::Jwt{JwtMetadata{jwt::JwsHeader{JwsHeaderMetadata{}}, {7}}};
    EXPECT_EQ(to_json_string(jws).value(),
              R"({"jwt":{"header":{"jws_header":{"algorithm":null,"jwk":null,"content_type":null,"token_type":null,"url":null,"jwk_set_url":null,"key_id":null,"critical":null,"x509_url":null,"nonce":null,"x509_certificate_chain":null,"x509_certificate_sha1_thumbprint":null,"x509_certificate_sha256_thumbprint":null}},"signature":[7]}})");

    JweHeaderMetadata jwe{};
    jwe.algorithm = "RSA-OAEP";
    jwe.x509_certificate_chain = std::vector<Bytes>{{1}, {2, 3}};
    CryptographicMetadata f = cm::Jwt{JwtMetadata{jwt::ProtectedJweHeader{jwe}, {}}};
    const std::string json = to_json_string(f).value();
    // The JWE header has more keys than the JWS one, interleaved among the shared ones rather than
    // appended at the end.
    EXPECT_EQ(object_keys_of(json, "protected_jwe_header"),
              (Names{"algorithm", "jwk", "content_type", "subject", "token_type", "url", "jwk_set_url", "key_id",
                     "critical", "agreement_partyuinfo", "agreement_partyvinfo", "audience", "compression", "issuer",
                     "content_encryption", "x509_url", "nonce", "x509_certificate_chain",
                     "x509_certificate_sha1_thumbprint", "x509_certificate_sha256_thumbprint"}));
    EXPECT_NE(json.find(R"("algorithm":"RSA-OAEP","jwk":null,)"), std::string::npos);
    // The certificate chain is written as an array holding one byte array per certificate.
    EXPECT_NE(json.find(R"("x509_certificate_chain":[[1],[2,3]])"), std::string::npos);
    EXPECT_TRUE(json.ends_with(R"("x509_certificate_sha256_thumbprint":null}},"signature":[]}})")) << json;

    // Each alternative of the header keeps its own tag although two share a payload type.
    const std::pair<JwtHeader, const char*> tags[] = {
        {jwt::JwsHeader{}, "jws_header"}, {jwt::ProtectedJwsHeader{}, "protected_jws_header"},
        {jwt::JweHeader{}, "jwe_header"}, {jwt::ProtectedJweHeader{}, "protected_jwe_header"}};
    // A find result of 0 checks that the tag is the very first key.
    for (const auto& [h, tag] : tags) EXPECT_EQ(to_json_string(h).value().find(std::string("{\"") + tag + "\":{"), 0u) << tag;
    // 38 is the length of the expected prefix: the dump names the alternative first, then its
    // payload type.
    EXPECT_EQ(dump(JwtHeader{jwt::ProtectedJwsHeader{}}).substr(0, 38), "ProtectedJwsHeader(JwsHeaderMetadata {");

    JwsHeaderMetadata with_key{};
    with_key.jwk = model_types::Box<CryptographicMetadata>(cm::SymmetricKey{{alg::Aes{256, std::nullopt}, enc::Unencrypted{}, std::nullopt}});
    const std::string keyed = to_json_string(CryptographicMetadata{cm::Jwt{JwtMetadata{jwt::JwsHeader{with_key}, {}}}}).value();
    // The boxed jwk is written as a full finding: its absent fingerprint is omitted and the unset
    // AES mode is written as null.
    EXPECT_NE(keyed.find(R"("jwk":{"symmetric_key":{"algorithm":{"aes":{"size":256,"mode":null}},"encryption":"unencrypted"}},)"),
              std::string::npos)
        << keyed;
    // Dumped on its own, the header shows the Box as Some(...) around the finding.
    EXPECT_NE(dump(with_key).find("jwk: Some(SymmetricKey(SymmetricKeyMetadata { algorithm: Aes { size: 256, mode: None }, encryption: Unencrypted, fingerprint: None })),"),
              std::string::npos);
}

TEST(Records, MultipleHoldsFullFindings) {
    CryptographicMetadata a = cm::Certificate{certificate(std::nullopt)};
    CryptographicMetadata two = cm::Multiple{{a, a}};
    const std::string one = to_json_string(a).value();
    // Elements of Multiple are written exactly as they are on their own, joined by commas.
    EXPECT_EQ(to_json_string(two).value(), R"({"multiple":[)" + one + "," + one + "]}");
    CryptographicMetadata nested = cm::Multiple{{cm::Pgp{pgp::PublicKey{}}, cm::Multiple{{}}}};
    EXPECT_EQ(to_json_string(nested).value(), R"({"multiple":[{"pgp":{"PublicKey":{}}},{"multiple":[]}]})");
    EXPECT_EQ(dump(nested), "Multiple([Pgp(PublicKey(PgpPublicKeyMetadata)), Multiple([])])");
    // dump_pretty indents each level by four spaces, puts each item on its own line and ends each
    // item with a comma.
    EXPECT_EQ(dump_pretty(CryptographicMetadata{cm::Multiple{{cm::Pgp{pgp::PublicKey{}}}}}),
              "Multiple(\n"
              "    [\n"
              "        Pgp(\n"
              "            PublicKey(\n"
              "                PgpPublicKeyMetadata,\n"
              "            ),\n"
              "        ),\n"
              "    ],\n"
              ")");
    // An empty list stays on one line as [].
    EXPECT_EQ(dump_pretty(CryptographicMetadata{cm::Multiple{{}}}), "Multiple(\n    [],\n)");
}

// Nests three levels: a Multiple inside a Multiple, and a Multiple inside the JWT header's boxed
// jwk, with a free-text curve. The copy test changes each of these.
CryptographicMetadata nested_finding() {
    JwsHeaderMetadata h{};
    h.key_id = "kid";
    h.jwk = model_types::Box<CryptographicMetadata>(
        cm::Multiple{{cm::PublicKey{{alg::Ecdsa{256, Curve::other("1.2.3")}, Bytes{1, 2, 3}}}}});
    return cm::Multiple{{cm::Multiple{{cm::Certificate{certificate(Bytes{9})}}}, cm::Jwt{JwtMetadata{jwt::JwsHeader{h}, {5}}}}};
}

// Makes three copies, by copy construction, copy assignment and clone, then changes and destroys
// the source. Each copy must still equal a separately built snapshot, which shows that Box and the
// nested vectors are copied deeply.
TEST(Records, CopiesShareNothingWithTheirSource) {
    const CryptographicMetadata snapshot = nested_finding();
    const std::string snapshot_dump = dump(snapshot);

    // Held on the heap so that reset() destroys the source while the copies live on.
    auto original = std::make_unique<CryptographicMetadata>(nested_finding());
    CryptographicMetadata copy = *original;
    CryptographicMetadata assigned = cm::Pgp{pgp::Signature{}};
    assigned = *original;
    CryptographicMetadata cloned = original->clone();

    // Change everything reachable in the original, then destroy it.
    auto& list = original->get_if<cm::Multiple>()->value;
    // The header sits inside the second list element's boxed JwtMetadata and is reached through
    // its variant with std::get.
    auto& header = std::get<jwt::JwsHeader>(list[1].get_if<cm::Jwt>()->value->header.v).value;
    auto& inner_key = (*header.jwk)->get_if<cm::Multiple>()->value[0].get_if<cm::PublicKey>()->value;
    // Replaces the fingerprint with 100 bytes of 0xEE, which would show in any copy that shared
    // the bytes.
    inner_key.fingerprint->assign(100, 0xEE);
    inner_key.algorithm = alg::Unknown{};
    // The innermost lists are cleared before the outer list, because clearing list first would
    // destroy the elements that header and inner_key refer into.
    header.jwk->get()->get_if<cm::Multiple>()->value.clear();
    list[0].get_if<cm::Multiple>()->value.clear();
    list.clear();
    original.reset();

    for (const auto* c : {&copy, &assigned, &cloned}) {
        EXPECT_EQ(*c, snapshot);
        EXPECT_EQ(dump(*c), snapshot_dump);
    }
    // Self-assignment and copies of a moved-from key.
    copy = *&copy;
    EXPECT_EQ(copy, snapshot);
    // Copies a header after its Box was moved from; only the moved-to header is checked.
    JwsHeaderMetadata h{};
    h.jwk = model_types::Box<CryptographicMetadata>(cm::Multiple{{}});
    JwsHeaderMetadata moved_to = std::move(h);
    JwsHeaderMetadata from_moved = h;  // NOLINT: copying a moved-from header is safe
    EXPECT_EQ(dump(moved_to.jwk), "Some(Multiple([]))");
    (void)from_moved;
}

}  // namespace
