// The X.509, CSR, CRL, trusted-certificate and PKCS#7 extractors on openssl-made fixtures and on
// hand-made variants of them.

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <algorithm>

#include "fs_scan_models/on_prem_metadata.hpp"
#include "scanner_core_common_impls/extractors/crl.hpp"
#include "scanner_core_common_impls/extractors/csr.hpp"
#include "scanner_core_common_impls/extractors/pkcs7.hpp"
#include "scanner_core_common_impls/extractors/trusted_cert.hpp"
#include "scanner_core_common_impls/extractors/x509.hpp"
#include "scanner_core_common_impls/pem/pem_parser.hpp"
#include "entry_results.hpp"
#include "file_harness.hpp"
#include "test_support.hpp"

namespace scanner_core_common_impls::extractors {
namespace {

using namespace extractors_test;
namespace fsm = fs_scan_models;
namespace alg = fs_scan_models::alg;
using fsm::CryptographicAlgorithm;

// SHA-256 of the whole input through OpenSSL's one-shot call, the value the tests expect as a
// certificate fingerprint.
Bytes sha256(const Bytes& b) {
    Bytes out(SHA256_DIGEST_LENGTH);
    SHA256(b.data(), b.size(), out.data());
    return out;
}

// ---- X.509 --------------------------------------------------------------------------------------

// ML-DSA, SLH-DSA and unregistered signature algorithms have no entry in OpenSSL 3.0's signature table: such a
// certificate is reported all the same, its signature algorithm by its dotted identifier.
TEST(X509Extractor, KeyAndSignatureAlgorithms) {
    // An Other algorithm that carries only a dotted identifier, with 0 and an empty third field,
    // as the extractor reports unlisted signature algorithms.
    auto other = [](const char* dotted) { return CryptographicAlgorithm{alg::Other{0, dotted, std::nullopt}}; };
    struct Case { const char* file; CryptographicAlgorithm pubkey; CryptographicAlgorithm signature; };
    // Expected values are those the extractor gives, not those a reader might guess. For example,
    // the SHA-1, SHA-512 and PSS certificates report Hidden instead of a Sha value, and Ed448 and
    // X25519 keys report Unknown.
    const Case cases[] = {
        {"cert_rsa_sha256.der", alg::Rsa{2048}, alg::Sha{256}},
        {"cert_rsa_sha384.der", alg::Rsa{2048}, alg::Sha{384}},
        {"cert_rsa_sha1.der", alg::Rsa{2048}, alg::Hidden{}},
        {"cert_rsa_sha512.der", alg::Rsa{2048}, alg::Hidden{}},
        {"cert_rsa_pss.der", alg::Rsa{2048}, alg::Hidden{}},
        {"cert_ec_p384.der", alg::Ecdsa{384, std::nullopt}, alg::Sha{384}},
        {"cert_ec_p256_negserial.der", alg::Ecdsa{256, std::nullopt}, alg::Sha{256}},
        {"cert_ed25519.der", alg::EdDsa{256, fsm::Curve::Ed25519}, alg::Hidden{}},
        {"cert_ed448.der", alg::Unknown{}, alg::Hidden{}},
        {"cert_x25519.der", alg::Unknown{}, alg::Sha{256}},
        {"cert_mldsa65.der", alg::MlDsa{192, fsm::MlDsaParameter::MlDsa65}, alg::Sha{256}},
        {"cert_mldsa44_ca.der", alg::MlDsa{128, fsm::MlDsaParameter::MlDsa44}, other("2.16.840.1.101.3.4.3.17")},
        {"cert_mldsa44_ee.der", alg::MlDsa{128, fsm::MlDsaParameter::MlDsa44}, other("2.16.840.1.101.3.4.3.17")},
        {"cert_mldsa65_signed_mldsa.der", alg::MlDsa{192, fsm::MlDsaParameter::MlDsa65},
         other("2.16.840.1.101.3.4.3.18")},
        {"cert_mldsa87_ca.der", alg::MlDsa{256, fsm::MlDsaParameter::MlDsa87}, other("2.16.840.1.101.3.4.3.19")},
        {"cert_slhdsa_sha2_128s_ca.der", alg::Unknown{}, other("2.16.840.1.101.3.4.3.20")},
        {"cert_rsa_sig_unregistered.der", alg::Rsa{2048}, other("2.25.329800735698586629295641978511506172918")},
    };
    // Each case is checked twice: by extract_from_der directly, and by scanning the same bytes
    // through the whole extractor list.
    for (const Case& c : cases) {
        const auto der = fixture(c.file);
        auto cert = record<fsm::cm::Certificate>(X509MatchAndExtract::extract_from_der(der));
        EXPECT_EQ(cert.pubkey_algorithm, c.pubkey) << c.file;
        EXPECT_EQ(cert.signature_algorithm, c.signature) << c.file;
        // The fingerprint covers the certificate's entire DER encoding.
        EXPECT_EQ(cert.fingerprint, sha256(der)) << c.file;
        // The same record from the file, through the whole extractor list.
        const auto reports = scan_bytes(der);
        // A certificate file must give one report, in the X509 slot, holding the same record, so
        // no other extractor claims it.
        ASSERT_EQ(reports.size(), 1u) << c.file;
        EXPECT_EQ(reports[0].slot, ExtractorSlot::X509) << c.file;
        EXPECT_EQ(reports[0].finding, (fsm::CryptographicMetadata{fsm::cm::Certificate{cert}})) << c.file;
    }
}

TEST(X509Extractor, NamesSerialAndValidity) {
    // Names come back as maps from attribute name to value, in the order of the name.
    auto cert = record<fsm::cm::Certificate>(X509MatchAndExtract::extract_from_der(fixture("cert_rsa_sha256.der")));
    EXPECT_EQ(cert.subject_cn,
              (fsm::NameMap{{"CountryName", "DE"}, {"OrganizationName", "Acme"}, {"CommonName", "rsa.example"}}));
    EXPECT_EQ(cert.issuer_cn,
              (fsm::NameMap{{"CountryName", "US"}, {"OrganizationName", "Example"}, {"CommonName", "Test CA"}}));
    // The serial is written in hex after 0x, with a leading zero that pads it to whole bytes.
    EXPECT_EQ(cert.serial, "0x0A");
    // 86400000 ms is one day of 86400 seconds after the epoch.
    EXPECT_EQ(cert.valid_from_unix_millis, 86400000u);       // 1970-01-02T00:00:00Z
    EXPECT_EQ(cert.valid_to_unix_millis, 1893456000000u);    // 2030-01-01T00:00:00Z

    auto later = record<fsm::cm::Certificate>(X509MatchAndExtract::extract_from_der(fixture("cert_rsa_sha384.der")));
    EXPECT_EQ(later.valid_from_unix_millis, 1709629623000u);  // 2024-03-05T09:07:03Z

    auto negative = record<fsm::cm::Certificate>(
        X509MatchAndExtract::extract_from_der(fixture("cert_ec_p256_negserial.der")));
    // A negative serial keeps its sign after the prefix, so -5 is written 0x-05.
    EXPECT_EQ(negative.serial, "0x-05");

    auto empty = record<fsm::cm::Certificate>(X509MatchAndExtract::extract_from_der(fixture("cert_empty_subject.der")));
    // A certificate with an empty subject gives no map at all, not an empty one.
    EXPECT_FALSE(empty.subject_cn.has_value());
}

// The rest of the record as for any certificate: an ML-DSA-44 CA and the end-entity certificate it issued.
TEST(X509Extractor, MlDsaCaAndTheCertificateItIssued) {
    auto ca = record<fsm::cm::Certificate>(X509MatchAndExtract::extract_from_der(fixture("cert_mldsa44_ca.der")));
    auto ee = record<fsm::cm::Certificate>(X509MatchAndExtract::extract_from_der(fixture("cert_mldsa44_ee.der")));
    const fsm::NameMap ca_name{{"CountryName", "US"}, {"OrganizationName", "Example PQ"}, {"CommonName", "PQ Test CA"}};
    EXPECT_EQ(ca.subject_cn, ca_name);
    // The CA issued itself, so its subject and issuer maps are equal, and both match the
    // end-entity certificate's issuer.
    EXPECT_EQ(ca.issuer_cn, ca_name);
    EXPECT_EQ(ee.subject_cn,
              (fsm::NameMap{{"CountryName", "US"}, {"OrganizationName", "Example PQ"}, {"CommonName", "pq.example"}}));
    EXPECT_EQ(ee.issuer_cn, ca_name);
    EXPECT_EQ(ca.serial, "0x5041");
    EXPECT_EQ(ee.serial, "0x5045");
    // Both certificates share the same validity bounds, so one loop checks them over pointers to
    // the two records.
    for (const auto* c : {&ca, &ee}) {
        EXPECT_EQ(c->valid_from_unix_millis, 1735689600000u);  // 2025-01-01T00:00:00Z
        EXPECT_EQ(c->valid_to_unix_millis, 2051222400000u);    // 2035-01-01T00:00:00Z
    }
}

TEST(X509Extractor, NonCertificatesGiveNothing) {
    for (const char* other : {"crl_v2.der", "csr_rsa_sha256.der", "p7_certs3.der"}) {
        // A CRL, a request and a PKCS#7 bundle are not certificates. Each gives nothing, as does
        // an empty input.
        EXPECT_TRUE(nothing(X509MatchAndExtract::extract_from_der(fixture(other)))) << other;
    }
    EXPECT_TRUE(nothing(X509MatchAndExtract::extract_from_der(Bytes{})));
}

// Validity bounds before 1970 are 0; later ones keep their value.
TEST(X509Extractor, ValidityBeforeTheEpochIsZero) {
    struct Case { const char* file; std::uint64_t from; std::uint64_t to; };
    const Case cases[] = {
        {"cert_notbefore_1950.der", 0, 1893456000000u},  // UTCTime 1950-01-01 to 2030-01-01
        {"cert_validity_before_1970.der", 0, 0},          // GeneralizedTime 1900-01-01 to 1969-12-31T23:59:59Z
    };
    // Each bound is checked apart, since one fixture has a later notAfter and the other has both
    // bounds before the epoch.
    for (const Case& c : cases) {
        auto cert = record<fsm::cm::Certificate>(X509MatchAndExtract::extract_from_der(fixture(c.file)));
        EXPECT_EQ(cert.valid_from_unix_millis, c.from) << c.file;
        EXPECT_EQ(cert.valid_to_unix_millis, c.to) << c.file;
    }
}

// Certificates and requests met again come from the memo: the same record as a parse of their bytes, every time.
TEST(X509Extractor, ACertificateOrRequestMetAgainGivesTheSameRecord) {
    // parse_certificate parses each time, while extract_from_der may answer from its memo. Three
    // calls in a row must each equal the fresh parse, including for a CRL, which parses to
    // nothing.
    for (const char* file : {"cert_rsa_sha256.der", "cert_ec_p384.der", "cert_ed25519.der", "cert_mldsa65_signed_mldsa.der",
                             "crl_v2.der"}) {
        const auto der = fixture(file);
        const auto parsed = X509MatchAndExtract::parse_certificate(der);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(X509MatchAndExtract::extract_from_der(der), parsed) << file;
    }
    // The same holds for requests, and for a certificate handed to the request extractor.
    for (const char* file : {"csr_rsa_sha256.der", "csr_ed25519_empty_subject.der", "cert_rsa_sha256.der"}) {
        const auto der = fixture(file);
        const auto parsed = CsrMatchAndExtract::parse_request(der);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(CsrMatchAndExtract::extract_from_der(der), parsed) << file;
    }
}

TEST(X509Extractor, MlDsaRecognitionNeedsOneStrictCertificate) {
    // The identifier of the public key is mapped only for ML-DSA: the RSA certificate gives no
    // value.
    EXPECT_EQ(X509MatchAndExtract::spki_oid_to_pubkey_algorithm(fixture("cert_mldsa65.der")),
              (CryptographicAlgorithm{alg::MlDsa{192, fsm::MlDsaParameter::MlDsa65}}));
    EXPECT_FALSE(X509MatchAndExtract::spki_oid_to_pubkey_algorithm(fixture("cert_rsa_sha256.der")));
    // One extra byte after the certificate is enough to refuse it, so the strict decode needs
    // exactly one certificate and nothing more.
    auto with_byte = fixture("cert_mldsa65.der");
    with_byte.push_back(0x00);
    EXPECT_FALSE(X509MatchAndExtract::spki_oid_to_pubkey_algorithm(with_byte));
}

// ---- CSR ----------------------------------------------------------------------------------------

TEST(CsrExtractor, RecordsOfOpensslRequests) {
    struct Case { const char* file; CryptographicAlgorithm pubkey; CryptographicAlgorithm signature; };
    // Only the SHA-256 signature of a request maps to a Sha value; the others give Unknown.
    const Case cases[] = {
        {"csr_rsa_sha256.der", alg::Rsa{2048}, alg::Sha{256}},
        {"csr_rsa_sha384.der", alg::Rsa{2048}, alg::Unknown{}},       // not in the identifier map
        {"csr_ec_sha256.der", alg::Ecdsa{256, std::nullopt}, alg::Unknown{}},
        {"csr_ed25519_empty_subject.der", alg::EdDsa{256, fsm::Curve::Ed25519}, alg::Unknown{}},
        // OpenSSL reads a request without attributes; the strict decode does not, and the key type
        // (ML-DSA) has no fallback here
        {"csr_no_attributes.der", alg::Unknown{}, alg::Unknown{}},
    };
    // Each request is checked for its key and signature algorithms.
    for (const Case& c : cases) {
        auto csr = record<fsm::cm::CertificateSigningRequest>(CsrMatchAndExtract::extract_from_der(fixture(c.file)));
        EXPECT_EQ(csr.pubkey_algorithm, c.pubkey) << c.file;
        EXPECT_EQ(csr.signature_algorithm, c.signature) << c.file;
    }
    // The subject of a request is written as a map like a certificate's, and an empty subject
    // gives no map.
    auto named = record<fsm::cm::CertificateSigningRequest>(
        CsrMatchAndExtract::extract_from_der(fixture("csr_rsa_sha256.der")));
    EXPECT_EQ(named.subject_cn,
              (fsm::NameMap{{"CountryName", "DE"}, {"OrganizationName", "Acme"}, {"CommonName", "rsa.example"}}));
    auto empty = record<fsm::cm::CertificateSigningRequest>(
        CsrMatchAndExtract::extract_from_der(fixture("csr_ed25519_empty_subject.der")));
    EXPECT_FALSE(empty.subject_cn.has_value());
    // A certificate handed to the request extractor gives nothing.
    EXPECT_TRUE(nothing(CsrMatchAndExtract::extract_from_der(fixture("cert_rsa_sha256.der"))));
}

// ---- CRL ----------------------------------------------------------------------------------------

TEST(CrlExtractor, VersionOneAndTwoListsReportTheirSignatureAlgorithm) {
    // Version 1 and version 2 lists must give the same issuer, signature algorithm and three
    // revoked entries.
    for (const char* file : {"crl_v1.der", "crl_v2.der"}) {
        auto crl = record<fsm::cm::CertificateRevocationList>(CrlMatchAndExtract::extract_from_der(fixture(file)));
        EXPECT_EQ(crl.signature_algorithm, (CryptographicAlgorithm{alg::Sha{256}})) << file;
        EXPECT_EQ(crl.issuer_cn,
                  (fsm::NameMap{{"CountryName", "US"}, {"OrganizationName", "Example"}, {"CommonName", "Test CA"}}));
        EXPECT_TRUE(crl.next_update.has_value());
        ASSERT_EQ(crl.revoked_certificates.size(), 3u) << file;
        EXPECT_EQ(crl.revoked_certificates[0].serial, "0x02");  // openssl ca writes them sorted
        EXPECT_EQ(crl.revoked_certificates[2].serial, "0x012C");
        // Each revocation time is text of 24 characters: month, day, time, year and GMT.
        EXPECT_EQ(crl.revoked_certificates[0].revoked_at.size(), std::string("Dec 16 04:09:36 2026 GMT").size());
    }
    // The EC-signed list is still reported, with an Unknown signature algorithm and no revoked
    // entries.
    auto ec = record<fsm::cm::CertificateRevocationList>(CrlMatchAndExtract::extract_from_der(fixture("crl_ec_empty.der")));
    EXPECT_EQ(ec.signature_algorithm, (CryptographicAlgorithm{alg::Unknown{}}));  // ecdsa-with-SHA256
    EXPECT_TRUE(ec.revoked_certificates.empty());
}

TEST(CrlExtractor, EntryOrderTimesAndMissingNextUpdate) {
    // This list keeps its entries in file order (0x05, 0x02, then a negative serial), unlike the
    // sorted lists above.
    auto crl = record<fsm::cm::CertificateRevocationList>(
        CrlMatchAndExtract::extract_from_der(fixture("crl_no_next_update.der")));
    EXPECT_FALSE(crl.next_update.has_value());
    // A one-digit day is padded with a space, and the fraction of the thisUpdate time is kept in
    // the text.
    EXPECT_EQ(crl.last_update, "Mar  5 09:07:03.25 2024 GMT");
    ASSERT_EQ(crl.revoked_certificates.size(), 3u);
    EXPECT_EQ(crl.revoked_certificates[0].serial, "0x05");
    // The revoked entries have whole-second times, written without a fraction.
    EXPECT_EQ(crl.revoked_certificates[0].revoked_at, "Mar  5 09:07:03 2024 GMT");
    EXPECT_EQ(crl.revoked_certificates[1].serial, "0x02");
    EXPECT_EQ(crl.revoked_certificates[1].revoked_at, "Dec 31 23:59:59 2024 GMT");
    EXPECT_EQ(crl.revoked_certificates[2].serial, "0x-012C");
    EXPECT_EQ(crl.revoked_certificates[2].revoked_at, "Jan  1 00:00:00 2050 GMT");
    // The fractional thisUpdate is not DER: the strict decode refuses the list.
    EXPECT_EQ(crl.signature_algorithm, (CryptographicAlgorithm{alg::Unknown{}}));
    // A certificate handed to the CRL extractor gives nothing.
    EXPECT_TRUE(nothing(CrlMatchAndExtract::extract_from_der(fixture("cert_rsa_sha256.der"))));
}

// ---- trusted certificate ------------------------------------------------------------------------

fsm::TrustedCertificateMetadata trusted_from(const Bytes& bytes) {
    // Feeds raw bytes, such as a DER certificate followed by trust settings, to the
    // trusted-certificate extractor as a Raw piece. record unwraps the TrustedCertificate finding.
    FileContents piece{FileContents::Raw{scanner_core_traits::SharedBytes(bytes)}};
    return record<fsm::cm::TrustedCertificate>(TrustedCertMatchAndExtract::operation(piece, "x"));
}

fsm::TrustedCertificateMetadata trusted_from_pem(const std::string& file) {
    // The fixture must hold exactly one PEM block. It goes to the extractor as a block not marked
    // as DER, because trailing settings make it more than one element.
    auto blocks = pem::parse_blocks(fixture(file));
    EXPECT_TRUE(blocks && blocks->size() == 1);
    FileContents piece{FileContents::PemBlock{(*blocks)[0], false}};
    return record<fsm::cm::TrustedCertificate>(TrustedCertMatchAndExtract::operation(piece, "x"));
}

using Usages = std::vector<fsm::ExtendedKeyUsage>;

TEST(TrustedCertExtractor, OpensslTrustSettings) {
    namespace eku = fsm::eku;
    // Allowed and rejected usages are kept apart, each in the order of the settings, and the
    // certificate part is the same record as the plain certificate, fingerprint included.
    auto both = trusted_from_pem("trusted_server_client_reject_code.pem");
    ASSERT_TRUE(both.extended_usage);
    EXPECT_EQ(both.extended_usage->allowed_usages, (Usages{eku::ServerAuth{}, eku::ClientAuth{}}));
    EXPECT_EQ(both.extended_usage->rejected_usages, (Usages{eku::CodeSigning{}}));
    EXPECT_EQ(both.certificate.subject_cn->at("CommonName"), "rsa.example");
    EXPECT_EQ(both.certificate.fingerprint, sha256(fixture("cert_rsa_sha256.der")));

    auto alias = trusted_from_pem("trusted_alias.pem");  // the alias is taken as the rejected element
    ASSERT_TRUE(alias.extended_usage);
    EXPECT_EQ(alias.extended_usage->allowed_usages, (Usages{eku::ServerAuth{}}));
    EXPECT_FALSE(alias.extended_usage->rejected_usages);

    EXPECT_FALSE(trusted_from_pem("trusted_reject_alias.pem").extended_usage);  // one element too many
    EXPECT_FALSE(trusted_from_pem("trusted_plain.pem").extended_usage);         // no settings at all
}

TEST(TrustedCertExtractor, RawCertificateFollowedBySettings) {
    namespace eku = fsm::eku;
    EXPECT_FALSE(trusted_from(fixture("cert_rsa_sha256_lf.der")).extended_usage);  // a line break is no SEQUENCE
    EXPECT_FALSE(trusted_from(fixture("cert_rsa_sha256.der")).extended_usage);

    // The settings are present but list no usages, which differs from having no settings:
    // extended_usage is set while both lists are empty.
    auto empty = trusted_from(fixture("trusted_raw_empty.der"));
    ASSERT_TRUE(empty.extended_usage);
    EXPECT_FALSE(empty.extended_usage->allowed_usages);
    EXPECT_FALSE(empty.extended_usage->rejected_usages);

    // An identifier without a named usage is kept as Unknown with its dotted form, beside a named
    // one.
    auto any_eku = trusted_from(fixture("trusted_raw_anyeku.der"));
    ASSERT_TRUE(any_eku.extended_usage);
    EXPECT_EQ(any_eku.extended_usage->allowed_usages,
              (Usages{eku::Unknown{"1.3.6.1.5.5.7.3.5"}, eku::OcspSigning{}}));
    EXPECT_FALSE(any_eku.extended_usage->rejected_usages);  // a 6-byte identifier

    auto mixed = trusted_from(fixture("trusted_raw_mixed20.der"));  // 6 + 14 bytes: not 10-byte pieces
    ASSERT_TRUE(mixed.extended_usage);
    EXPECT_FALSE(mixed.extended_usage->allowed_usages);
    EXPECT_FALSE(mixed.extended_usage->rejected_usages);

    // All five named usages are recognised, split between the allowed and rejected lists.
    auto all = trusted_from(fixture("trusted_raw_all.der"));
    ASSERT_TRUE(all.extended_usage);
    EXPECT_EQ(all.extended_usage->allowed_usages,
              (Usages{eku::EmailProtection{}, eku::TimeStamping{}, eku::OcspSigning{}}));
    EXPECT_EQ(all.extended_usage->rejected_usages, (Usages{eku::ServerAuth{}, eku::ClientAuth{}}));
}

TEST(TrustedCertExtractor, UnknownUsageWithAnArcAbove64Bits) {
    // The settings are built by hand: a SEQUENCE holding a SEQUENCE of two identifiers, one with
    // an arc above 64 bits.
    const auto settings = seq({seq({oid(kOidArcAbove64Bits), oid(kOidUuidArc)})});
    auto trusted = trusted_from(cat({fixture("cert_rsa_sha256.der"), settings}));
    ASSERT_TRUE(trusted.extended_usage);
    // Both identifiers come back as Unknown, with dotted forms written exactly, arc above 64 bits
    // included.
    EXPECT_EQ(trusted.extended_usage->allowed_usages,
              (Usages{fsm::eku::Unknown{kDottedArcAbove64Bits}, fsm::eku::Unknown{kDottedUuidArc}}));
    // 0x86 has its continuation bit set, and no byte follows it, so the bytes end inside an arc
    // and name no identifier.
    EXPECT_FALSE(extended_key_usage_from_oid(Bytes{0x2A, 0x86}));  // no identifier, no usage
}

TEST(TrustedCertExtractor, PieceSelection) {
    const auto cert = fixture("cert_rsa_sha256.der");
    // The piece is passed by value so each call gets its own FileContents.
    auto run = [](FileContents piece) { return TrustedCertMatchAndExtract::operation(piece, "x"); };
    // Der pieces and PEM blocks labelled CERTIFICATE are passed over, and the label is matched
    // with its case. A label holding TRUSTED CERTIFICATE among other words is taken, whether or
    // not the block is marked as DER, and a Raw CRL gives nothing.
    EXPECT_TRUE(nothing(run(FileContents{FileContents::Der{scanner_core_traits::SharedBytes(cert)}})));
    EXPECT_TRUE(nothing(run(FileContents{FileContents::PemBlock{{"CERTIFICATE", cert}, true}})));
    EXPECT_TRUE(nothing(run(FileContents{FileContents::PemBlock{{"trusted certificate", cert}, true}})));
    EXPECT_FALSE(nothing(run(FileContents{FileContents::PemBlock{{"TRUSTED CERTIFICATE", cert}, true}})));
    EXPECT_FALSE(nothing(run(FileContents{FileContents::PemBlock{{"X TRUSTED CERTIFICATE Y", cert}, false}})));
    EXPECT_TRUE(nothing(run(FileContents{FileContents::Raw{scanner_core_traits::SharedBytes(fixture("crl_v1.der"))}})));
}

TEST(TrustedCertExtractor, UsageMapAndOidEncoding) {
    // The first two arcs make one byte, 1*40+3 = 43 = 0x2B, and each later arc below 128 is one
    // byte.
    const std::uint64_t server[] = {1, 3, 6, 1, 5, 5, 7, 3, 1};
    auto encoded = oid_constant_to_der_oid(server);
    ASSERT_TRUE(encoded);
    EXPECT_EQ(*encoded, (Bytes{0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03, 0x01}));
    EXPECT_EQ(extended_key_usage_from_oid(*encoded), (fsm::ExtendedKeyUsage{fsm::eku::ServerAuth{}}));
    // 2*40+999 = 1079 = 8*128+55 gives 0x88 0x37. 2^32 is 16 followed by four zero groups of 7
    // bits in base 128, which gives 0x90 0x80 0x80 0x80 0x00.
    const std::uint64_t big[] = {2, 999, 4294967296ull};
    EXPECT_EQ(oid_constant_to_der_oid(big), (Bytes{0x88, 0x37, 0x90, 0x80, 0x80, 0x80, 0x00}));
    // A second arc of 40 or more under a first arc of 0 or 1 cannot be encoded, so no bytes come
    // back, and neither do they for no arcs at all.
    const std::uint64_t bad[] = {1, 40};
    EXPECT_FALSE(oid_constant_to_der_oid(bad));
    EXPECT_FALSE(oid_constant_to_der_oid(std::span<const std::uint64_t>{}));
}

// ---- PKCS#7 -------------------------------------------------------------------------------------

fsm::Pkcs7SignedDataMetadata signed_data(const Bytes& der) {
    // On a PKCS#7 record of another kind the test fails here, and the caller gets empty metadata
    // instead of a null dereference.
    auto p7 = record<fsm::cm::Pkcs7>(Pkcs7MatchAndExtract::extract_from_der(der));
    const auto* sd = p7.get_if<fsm::pkcs7::SignedData>();
    EXPECT_NE(sd, nullptr);
    return sd ? sd->value : fsm::Pkcs7SignedDataMetadata{};
}

TEST(Pkcs7Extractor, CertificateBundlesAndEmbeddedLists) {
    // A certificates-only bundle has no digest algorithms and no signers. Its certificate field is
    // present with three entries, while the CRL field is absent.
    auto bundle = signed_data(fixture("p7_certs3.der"));
    EXPECT_EQ(bundle.version, 1u);
    EXPECT_EQ(bundle.encapsulated_content_type, "1.2.840.113549.1.7.1");
    EXPECT_TRUE(bundle.digest_algorithms.empty());
    EXPECT_TRUE(bundle.signer_info.empty());
    ASSERT_TRUE(bundle.certificates);
    EXPECT_EQ(bundle.certificates->size(), 3u);
    EXPECT_FALSE(bundle.crls);

    auto with_crl = signed_data(fixture("p7_cert_crl.der"));
    ASSERT_TRUE(with_crl.certificates && with_crl.crls);
    EXPECT_EQ(with_crl.certificates->size(), 1u);
    ASSERT_EQ(with_crl.crls->size(), 1u);
    EXPECT_EQ((*with_crl.crls)[0].revoked_certificates.size(), 3u);

    // A bundle without the certificate field gives no list, and an empty field gives an empty
    // list, so absence and emptiness stay apart.
    EXPECT_FALSE(signed_data(fixture("p7_nocerts.der")).certificates);
    auto empty = signed_data(fixture("p7_empty_certs.der"));
    ASSERT_TRUE(empty.certificates);
    EXPECT_TRUE(empty.certificates->empty());
}

TEST(Pkcs7Extractor, SignerIdentifiedByIssuerAndSerialOrKeyId) {
    auto by_issuer = signed_data(fixture("p7_signed_issuer_serial.der"));
    EXPECT_EQ(by_issuer.version, 1u);
    // Digest algorithms are reported as Other with their dotted identifier.
    EXPECT_EQ(by_issuer.digest_algorithms,
              (std::vector<CryptographicAlgorithm>{alg::Other{0, "2.16.840.1.101.3.4.2.1", std::nullopt}}));
    ASSERT_EQ(by_issuer.signer_info.size(), 1u);
    const auto& signer = by_issuer.signer_info[0];
    EXPECT_EQ(signer.version, 1u);
    EXPECT_EQ(signer.digest_alg, (CryptographicAlgorithm{alg::Other{0, "2.16.840.1.101.3.4.2.1", std::nullopt}}));
    const auto* sid = signer.sid.get_if<fsm::sid::IssuerAndSerialNumber>();
    ASSERT_NE(sid, nullptr);
    EXPECT_EQ(sid->name, (std::vector<std::string>{"C=US", "O=Example", "CN=Test CA"}));
    // The serial is kept as the INTEGER's content bytes, including the leading 0x00 that keeps
    // 0x80 positive.
    EXPECT_EQ(sid->serial_number, (Bytes{0x00, 0x80}));
    // The signature bytes are kept whole.
    EXPECT_EQ(signer.signature.size(), 256u);
    EXPECT_FALSE(signer.signed_attributes);  // present in the file, never reported
    EXPECT_FALSE(signer.unsigned_attributes);

    auto by_key = signed_data(fixture("p7_signed_keyid.der"));
    // A signer named by key identifier comes with a SignedData of version 3, and its identifier is
    // 20 bytes long.
    EXPECT_EQ(by_key.version, 3u);
    ASSERT_EQ(by_key.signer_info.size(), 1u);
    const auto* ski = by_key.signer_info[0].sid.get_if<fsm::sid::SubjectKeyIdentifier>();
    ASSERT_NE(ski, nullptr);
    EXPECT_EQ(ski->id.size(), 20u);

    // A detached signature in a PEM file still gives its one signer.
    auto detached = signed_data(pem_contents("p7_signed_detached.pem"));
    EXPECT_EQ(detached.signer_info.size(), 1u);
}

TEST(Pkcs7Extractor, ContentTypes) {
    // EnvelopedData is reported with its version, 0 and 2 alike.
    auto v0 = record<fsm::cm::Pkcs7>(Pkcs7MatchAndExtract::extract_from_der(fixture("p7_enveloped_v0.der")));
    ASSERT_NE(v0.get_if<fsm::pkcs7::EnvelopedData>(), nullptr);
    EXPECT_EQ(v0.get_if<fsm::pkcs7::EnvelopedData>()->value.version, 0u);
    auto v2 = record<fsm::cm::Pkcs7>(Pkcs7MatchAndExtract::extract_from_der(fixture("p7_enveloped_v2.der")));
    ASSERT_NE(v2.get_if<fsm::pkcs7::EnvelopedData>(), nullptr);
    EXPECT_EQ(v2.get_if<fsm::pkcs7::EnvelopedData>()->value.version, 2u);
    // Data, EncryptedData and a plain certificate give nothing from this extractor.
    for (const char* none : {"p7_data.der", "p7_encrypted_data.der", "cert_rsa_sha256.der"}) {
        EXPECT_TRUE(nothing(Pkcs7MatchAndExtract::extract_from_der(fixture(none)))) << none;
    }
    EXPECT_EQ(Pkcs7DataType::from_oid(kOidSignedData), Pkcs7DataType::SignedData);
    EXPECT_EQ(Pkcs7DataType::from_oid(Bytes{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x08}),
              Pkcs7DataType::EncryptedPrivateKeyInfo);
    // from_oid needs an exact match: the next arc, the identifier cut short and the identifier
    // with one arc more all give no type.
    EXPECT_FALSE(Pkcs7DataType::from_oid(Bytes{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x09}));
    EXPECT_FALSE(Pkcs7DataType::from_oid(Bytes{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07}));
    EXPECT_FALSE(Pkcs7DataType::from_oid(Bytes{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01, 0x01}));
}

// A certificates-only SignedData around the given certificate field content.
Bytes bundle(const Bytes& certificates_content, std::uint8_t version = 1, std::uint8_t field_tag = 0xA0) {
    // A ContentInfo holding a SignedData: the version, an empty digest-algorithm SET, an
    // encapsulated data identifier, the certificates under field_tag, and an empty SET of signers.
    // field_tag defaults to [0] constructed (0xA0).
    return seq({oid(kOidSignedData),
                tlv(0xA0, seq({integer(version), set({}), seq({oid(kOidData)}),
                               tlv(field_tag, certificates_content), set({})}))});
}

TEST(Pkcs7Extractor, SetsAreSortedAndDuplicatesRefused) {
    const auto a = fixture("cert_rsa_sha256.der");
    const auto b = fixture("cert_ec_p384.der");
    // first is the certificate whose DER sorts lower, compared byte by byte, so the expected order
    // is known whatever the fixtures hold.
    const auto& [first, second] = std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end())
                                      ? std::pair<const Bytes&, const Bytes&>{a, b}
                                      : std::pair<const Bytes&, const Bytes&>{b, a};
    auto fingerprints = [](const fsm::Pkcs7SignedDataMetadata& sd) {
        std::vector<Bytes> out;
        // Every certificate record in a bundle is expected to carry a fingerprint, which is
        // dereferenced here without a check.
        for (const auto& c : *sd.certificates) out.push_back(*c.fingerprint);
        return out;
    };
    // Whatever the file order, the certificates come back in DER order.
    EXPECT_EQ(fingerprints(signed_data(bundle(cat({second, first})))),
              (std::vector<Bytes>{sha256(first), sha256(second)}));
    EXPECT_EQ(fingerprints(signed_data(bundle(cat({first, second})))),
              (std::vector<Bytes>{sha256(first), sha256(second)}));
    // Two identical elements and a version outside 0..5 fail the decode.
    EXPECT_TRUE(nothing(Pkcs7MatchAndExtract::extract_from_der(bundle(cat({a, b, a})))));
    // A version of 6 is refused.
    EXPECT_TRUE(nothing(Pkcs7MatchAndExtract::extract_from_der(bundle(a, 6))));
    // A certificate whose signature algorithm OpenSSL's table doesn't list is kept like the others.
    auto post_quantum = signed_data(bundle(cat({a, fixture("cert_mldsa65_signed_mldsa.der")})));
    // Both certificates are reported, including the ML-DSA-signed one.
    EXPECT_EQ(post_quantum.certificates->size(), 2u);
    // A plain element that is not a well-formed certificate fails the whole record.
    EXPECT_TRUE(nothing(Pkcs7MatchAndExtract::extract_from_der(bundle(cat({a, seq({integer(1)})})))));
}

TEST(Pkcs7Extractor, OtherCertificateFormatsAreSkipped) {
    const auto a = fixture("cert_rsa_sha256.der");
    const auto b = fixture("cert_ec_p384.der");
    // Shapes of the other CertificateChoices, each an IMPLICIT SEQUENCE (RFC 5652, RFC 5755).
    const Bytes extended = tlv(0xA0, cat({seq({integer(0), a}), seq({oid(kOidSha256WithRsa)}), tlv(0x03, {0x00, 0x01})}));
    const Bytes v1_attribute = tlv(0xA1, cat({seq({integer(0), seq({}), seq({}), seq({oid(kOidSha256WithRsa)})}),
                                              seq({oid(kOidSha256WithRsa)}), tlv(0x03, {0x00, 0x01})}));
    const Bytes v2_attribute = tlv(0xA2, cat({seq({integer(1), seq({}), seq({}), seq({oid(kOidSha256WithRsa)})}),
                                              seq({oid(kOidSha256WithRsa)}), tlv(0x03, {0x00, 0x01})}));
    const Bytes other = tlv(0xA3, cat({oid(kOidData), integer(1)}));
    struct Case { const char* name; Bytes choice; };
    const Case cases[] = {
        {"[0] extended certificate", extended},
        {"[1] v1 attribute certificate", v1_attribute},
        {"[2] v2 attribute certificate", v2_attribute},
        {"[3] other", other},
    };
    // Each other choice sits between two certificates, and only the two certificates are reported.
    for (const Case& c : cases) {
        auto sd = signed_data(bundle(cat({a, c.choice, b})));
        ASSERT_TRUE(sd.certificates) << c.name;
        EXPECT_EQ(sd.certificates->size(), 2u) << c.name;
    }
    // With four other choices around one certificate, that certificate alone is kept, and its
    // fingerprint shows which one.
    auto all = signed_data(bundle(cat({extended, v1_attribute, a, v2_attribute, other})));
    ASSERT_TRUE(all.certificates);
    EXPECT_EQ(all.certificates->size(), 1u);
    EXPECT_EQ(*(*all.certificates)[0].fingerprint, sha256(a));
    // The other forms are constructed; a primitive [2], or a [4], is no certificate choice.
    EXPECT_TRUE(nothing(Pkcs7MatchAndExtract::extract_from_der(bundle(cat({a, tlv(0x82, {0x01})})))));
    EXPECT_TRUE(nothing(Pkcs7MatchAndExtract::extract_from_der(bundle(cat({a, tlv(0xA4, seq({}))})))));
}

TEST(Pkcs7Extractor, IdentifiersWithArcsAbove64BitsAreWrittenExactly) {
    // The attribute type has an arc above 64 bits, and its value is a UTF8String (tag 0x0C)
    // holding x.
    const auto issuer = seq({set({seq({oid(kOidArcAbove64Bits), tlv(0x0C, text("x"))})})});
    const auto signer = seq({integer(1), seq({issuer, integer(1)}), seq({oid(kOidUuidArc)}),
                             seq({oid(kOidArcAbove64Bits)}), tlv(0x04, {1})});
    // Every identifier in the SignedData (content type, digest algorithm, the signer's algorithms)
    // uses one of the two long-arc identifiers.
    const auto der = seq({oid(kOidSignedData),
                          tlv(0xA0, seq({integer(1), set({seq({oid(kOidArcAbove64Bits)})}),
                                         seq({oid(kOidUuidArc)}), set({signer})}))});
    auto sd = signed_data(der);
    EXPECT_EQ(sd.encapsulated_content_type, kDottedUuidArc);
    EXPECT_EQ(sd.digest_algorithms,
              (std::vector<CryptographicAlgorithm>{alg::Other{0, kDottedArcAbove64Bits, std::nullopt}}));
    ASSERT_EQ(sd.signer_info.size(), 1u);
    EXPECT_EQ(sd.signer_info[0].digest_alg, (CryptographicAlgorithm{alg::Other{0, kDottedUuidArc, std::nullopt}}));
    EXPECT_EQ(sd.signer_info[0].signature_alg,
              (CryptographicAlgorithm{alg::Other{0, kDottedArcAbove64Bits, std::nullopt}}));
    // An attribute whose type has no short name is written as its dotted identifier, then # and
    // the hex of the whole value element: 0c tag, 01 length, 78 for x.
    EXPECT_EQ(sd.signer_info[0].sid.get_if<fsm::sid::IssuerAndSerialNumber>()->name,
              (std::vector<std::string>{std::string(kDottedArcAbove64Bits) + "=#0c0178"}));
}

TEST(Pkcs7Extractor, SignerNameTextOfAMultiValuedRdn) {
    // issuer { C=US + O=Ex,ample } serial 1, in file order O before C
    const auto issuer = seq({set({atav(kOidOrganization, 0x0C, "Ex,ample"), atav(kOidCountry, 0x13, "US")})});
    const auto signer = seq({integer(1), seq({issuer, integer(1)}), seq({oid(kOidSha256)}),
                             seq({oid(kOidSha256WithRsa)}), tlv(0x04, {1, 2, 3})});
    // The digest algorithms are given to set() with SHA-384 first.
    const auto der = seq({oid(kOidSignedData), tlv(0xA0, seq({integer(1), set({seq({oid(kOidSha384)}), seq({oid(kOidSha256)})}),
                                                              seq({oid(kOidData)}), set({signer})}))});
    auto sd = signed_data(der);
    // The record lists the SHA-256 identifier before the SHA-384 one, the reverse of the order
    // given to set().
    EXPECT_EQ(sd.digest_algorithms,
              (std::vector<CryptographicAlgorithm>{alg::Other{0, "2.16.840.1.101.3.4.2.1", std::nullopt},
                                                   alg::Other{0, "2.16.840.1.101.3.4.2.2", std::nullopt}}));
    ASSERT_EQ(sd.signer_info.size(), 1u);
    // The RDN is written C first, values joined by +, and the comma in the value escaped with a
    // backslash.
    EXPECT_EQ(sd.signer_info[0].sid.get_if<fsm::sid::IssuerAndSerialNumber>()->name,
              (std::vector<std::string>{"C=US+O=Ex\\,ample"}));
    EXPECT_EQ(sd.signer_info[0].signature_alg,
              (CryptographicAlgorithm{alg::Other{0, "1.2.840.113549.1.1.11", std::nullopt}}));
    // The signature is the OCTET STRING's content, here the three bytes given.
    EXPECT_EQ(sd.signer_info[0].signature, (Bytes{1, 2, 3}));
}

// ---- post-quantum certificates in the containers -------------------------------------------------

fsm::CertificateMetadata certificate_of(const char* file) {
    // The record of a certificate extracted alone, to compare against the same certificate inside
    // a container.
    return record<fsm::cm::Certificate>(X509MatchAndExtract::extract_from_der(fixture(file)));
}

TEST(Pkcs7Extractor, BundleOfAnMlDsaCaAndTheCertificateItIssued) {
    // openssl crl2pkcs7 -nocrl -certfile over both: the two records, each as the certificate gives it alone.
    auto sd = signed_data(fixture("p7_mldsa44_chain.der"));
    ASSERT_TRUE(sd.certificates);
    std::vector<fsm::CertificateMetadata> want{certificate_of("cert_mldsa44_ca.der"), certificate_of("cert_mldsa44_ee.der")};
    // Sorts by fingerprint so that the bundle's order and the order of want don't matter in the
    // comparison.
    auto in_der_order = [](std::vector<fsm::CertificateMetadata> v) {
        std::sort(v.begin(), v.end(), [](const auto& x, const auto& y) { return *x.fingerprint < *y.fingerprint; });
        return v;
    };
    EXPECT_EQ(in_der_order(*sd.certificates), in_der_order(want));
    // Every certificate in the chain keeps its ML-DSA-44 key and its signature algorithm as a
    // dotted identifier.
    for (const auto& c : *sd.certificates) {
        EXPECT_EQ(c.signature_algorithm, (CryptographicAlgorithm{alg::Other{0, "2.16.840.1.101.3.4.3.17", std::nullopt}}));
        EXPECT_EQ(c.pubkey_algorithm, (CryptographicAlgorithm{alg::MlDsa{128, fsm::MlDsaParameter::MlDsa44}}));
    }
}

TEST(TrustedCertExtractor, MlDsaCaWithTrustSettings) {
    // openssl x509 -addtrust serverAuth -trustout over the ML-DSA-44 CA.
    auto trusted = trusted_from_pem("trusted_mldsa44_ca.pem");
    // The certificate part of the trusted record equals the certificate extracted alone.
    EXPECT_EQ(trusted.certificate, certificate_of("cert_mldsa44_ca.der"));
    ASSERT_TRUE(trusted.extended_usage);
    // The one setting added is serverAuth as an allowed usage, with no rejected list.
    EXPECT_EQ(trusted.extended_usage->allowed_usages, (Usages{fsm::eku::ServerAuth{}}));
    EXPECT_FALSE(trusted.extended_usage->rejected_usages);
}

}  // namespace
}  // namespace scanner_core_common_impls::extractors
