// Whole files through the extractor list: list order, piece rules and the merge of several pieces.

#include <gtest/gtest.h>

#include "file_harness.hpp"
#include "scanner_core_common_impls/shared_match_and_extract.hpp"
#include "test_support.hpp"

namespace scanner_core_common_impls::extractors {
namespace {

using namespace extractors_test;
namespace fsm = fs_scan_models;

TEST(ExtractorList, SharedExtractorFirstThenSlotOrder) {
    const auto list = make_file_extractor_list();
    const auto slots = file_extractor_slots();
    ASSERT_EQ(list.size(), slots.size());
    ASSERT_FALSE(slots.empty());
    EXPECT_EQ(slots[0], ExtractorSlot::Shared);
    EXPECT_NE(dynamic_cast<const SharedMatchAndExtract*>(list[0].get()), nullptr);
    for (std::size_t i = 1; i < slots.size(); ++i) EXPECT_LT(slots[i - 1], slots[i]) << i;
}

// Which extractors report a file, and with which kind of finding.
using Reported = std::vector<std::pair<ExtractorSlot, std::size_t>>;  // (slot, kind index)
struct Expect { const char* file; Reported reports; };

constexpr std::size_t kCertificate = kind_index<fsm::cm::Certificate>, kTrusted = kind_index<fsm::cm::TrustedCertificate>,
                      kCsr = kind_index<fsm::cm::CertificateSigningRequest>,
                      kCrl = kind_index<fsm::cm::CertificateRevocationList>, kPkcs7 = kind_index<fsm::cm::Pkcs7>,
                      kMultiple = kind_index<fsm::cm::Multiple>, kSymmetricKey = kind_index<fsm::cm::SymmetricKey>,
                      kJwt = kind_index<fsm::cm::Jwt>, kPgp = kind_index<fsm::cm::Pgp>, kSsh = kind_index<fsm::cm::Ssh>,
                      kPublicKey = kind_index<fsm::cm::PublicKey>, kPrivateKey = kind_index<fsm::cm::PrivateKey>,
                      kPkcs12 = kind_index<fsm::cm::Pkcs12>, kParameters = kind_index<fsm::cm::Parameters>;
using S = ExtractorSlot;

TEST(ExtractorList, EachFileIsReportedByTheRightExtractors) {
    const Expect cases[] = {
        {"cert_rsa_sha256.der", {{S::X509, kCertificate}}},
        {"cert_rsa_sha256.pem", {{S::X509, kCertificate}}},
        // a DER certificate followed by a line break is a raw piece: only the trusted reader takes it
        {"cert_rsa_sha256_lf.der", {{S::TrustedCert, kTrusted}}},
        {"csr_rsa_sha256.der", {{S::Csr, kCsr}}},
        {"csr_rsa_sha256.pem", {{S::Csr, kCsr}}},
        {"crl_v1.pem", {{S::Crl, kCrl}}},
        {"crl_v2.der", {{S::Crl, kCrl}}},
        {"p7_certs3.der", {{S::Pkcs7, kPkcs7}}},
        {"p7_signed_detached.pem", {{S::Pkcs7, kPkcs7}}},
        // the trusted block is no complete DER value, so the X.509 extractor does not read it
        {"trusted_server_client_reject_code.pem", {{S::TrustedCert, kTrusted}}},
        // a TRUSTED CERTIFICATE block holding just a certificate is read by both
        {"trusted_plain.pem", {{S::X509, kCertificate}, {S::TrustedCert, kTrusted}}},
        {"trusted_raw_all.der", {{S::TrustedCert, kTrusted}}},
        // a certificate chain gives one Multiple from the X.509 extractor
        {"chain3.pem", {{S::X509, kMultiple}}},
        // a certificate and an EC key: each reported by its own extractor, neither as a Multiple
        {"cert_and_ec_key.pem", {{S::X509, kCertificate}, {S::Ec, kPrivateKey}}},
        // keys, containers and parameters
        {"keys/rsa_pkcs8.pem", {{S::Rsa, kPrivateKey}}},
        {"keys/rsa_spki.der", {{S::Rsa, kPublicKey}}},
        {"keys/ec_p256_sec1.der", {{S::Ec, kPrivateKey}}},
        {"keys/ed25519_spki.pem", {{S::Ed25519, kPublicKey}}},
        {"keys/enc_scrypt_aes256.der", {{S::Encrypted, kPrivateKey}}},
        {"keys/p12_default.p12", {{S::Pkcs12, kPkcs12}}},
        {"keys/dh_ffdhe2048.pem", {{S::DhParams, kParameters}}},
        // a PKCS#1 public key is an RSA key, not DH parameters, whether its PEM label or its numbers say so
        {"keys/rsa_pkcs1_public.pem", {{S::Rsa, kPublicKey}}},
        {"keys/rsa_pkcs1_public.der", {{S::Rsa, kPublicKey}}},
        {"keys/dh_generator5_1024.pem", {{S::DhParams, kParameters}}},
        // PKCS#8 forms OpenSSL's own decoder refuses or reads as another key type
        {"keys/rsa_pkcs8_v2.der", {{S::Rsa, kPrivateKey}}},
        {"keys/sm2_pkcs8.pem", {{S::Ec, kPrivateKey}}},
        // a bare OBJECT IDENTIFIER file, matched by its first byte
        {"keys/ecparam_prime256v1.der", {{S::EcParams, kParameters}}},
        // JOSE text files: only the JOSE extractor reads them
        {"jose/jwk_oct_hs256.json", {{S::Jose, kSymmetricKey}}},
        {"jose/jwk_rsa_rs256.json", {{S::Jose, kSymmetricKey}}},
        {"jose/jws_hs256_lf.jwt", {{S::Jose, kJwt}}},
        {"jose/jwe_dir_a256gcm.jwe", {{S::Jose, kJwt}}},
        {"jose/not_a_jwk.json", {}},
        // OpenPGP: binary packets, GnuPG's armour (a raw piece) and armour without its checksum (a PEM block)
        {"pgp/msg_signed.gpg", {{S::Pgp, kPgp}}},
        {"pgp/key_pub.asc", {{S::Pgp, kPgp}}},
        {"pgp/key_pub_nocrc.asc", {{S::Pgp, kPgp}}},
        {"pgp/clearsigned.asc", {}},
        // SSH keys: the PEM ones are matched by every PEM reader, but only the SSH extractor reads them
        {"ssh/id_ed25519.pub", {{S::Ssh, kSsh}}},
        {"ssh/id_ecdsa384.pub", {{S::Ssh, kSsh}}},
        {"ssh/id_rsa", {{S::Ssh, kSsh}}},
        {"ssh/enc_aes256-ctr", {{S::Ssh, kSsh}}},
        {"ssh/blob_ed25519.pem", {{S::Ssh, kSsh}}},
        {"ssh/id_rsa-cert.pub", {{S::Ssh, kSsh}}},
        {"ssh/id_ed25519_with_cert", {{S::Ssh, kSsh}}},
        {"ssh/ppk3_ed25519.ppk", {{S::Ssh, kSsh}}},
    };
    for (const Expect& c : cases) {
        auto reports = scan_bytes(fixture(c.file));
        Reported got;
        for (const auto& r : reports) got.emplace_back(r.slot, r.finding.v.index());
        EXPECT_EQ(got, c.reports) << c.file;
    }
}

TEST(ExtractorList, CertificateSavedWithAByteOrderMarkIsReported) {
    const Bytes with_bom = cat({text("\xEF\xBB\xBF"), fixture("cert_rsa_sha256.pem")});
    auto reports = scan_bytes(with_bom);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].slot, ExtractorSlot::X509);
    const auto* cert = reports[0].finding.get_if<fsm::cm::Certificate>();
    ASSERT_NE(cert, nullptr);
    EXPECT_EQ(cert->value.subject_cn->at("CommonName"), "rsa.example");
}

// A comment in another script between two certificates: wherever the end of the first 1,024 bytes falls, in the
// middle of a character or not, the file is text, and both certificates are reported.
TEST(ExtractorList, ACharacterCutByTheEndOfTheFirst1024BytesLeavesTheFileText) {
    const Bytes cert = fixture("cert_ec_p384.pem");
    ASSERT_LT(cert.size(), 1000u);
    for (std::size_t shift = 0; shift < 3; ++shift) {
        // "# ... F" up to byte 1,023 (counting from 1), then "\xC5\x91" (o with double acute) as bytes 1,024 and
        // 1,025, each shift one byte earlier.
        std::string comment = "# " + std::string(1023 - cert.size() - 3 - shift, '.') + "F";
        const Bytes file = cat({cert, text(comment + "\xC5\x91tan\xC3\xBAs\xC3\xADtv\xC3\xA1ny\n"), cert});
        ASSERT_EQ(file[1023 - shift], 0xC5);
        const auto reports = scan_bytes(file);
        ASSERT_EQ(reports.size(), 1u) << "shift " << shift;
        const auto* multiple = reports[0].finding.get_if<fsm::cm::Multiple>();
        ASSERT_NE(multiple, nullptr) << "shift " << shift;
        EXPECT_EQ(multiple->value.size(), 2u) << "shift " << shift;
    }
}

TEST(ExtractorList, ChainGivesRecordsInBlockOrder) {
    auto reports = scan_bytes(fixture("chain3.pem"));
    ASSERT_EQ(reports.size(), 1u);
    const auto* multiple = reports[0].finding.get_if<fsm::cm::Multiple>();
    ASSERT_NE(multiple, nullptr);
    ASSERT_EQ(multiple->value.size(), 3u);
    std::vector<std::string> names;
    for (const auto& m : multiple->value) {
        names.push_back(m.get_if<fsm::cm::Certificate>()->value.subject_cn->at("CommonName"));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"rsa.example", "Test CA", "p384"}));
}

// The unused bits of each block's padded last Base64 group set, as some writers leave them: the same three
// records as the file openssl wrote.
TEST(ExtractorList, ChainWithSetUnusedBase64BitsGivesTheSameRecords) {
    const auto written = scan_bytes(fixture("chain3.pem"));
    const auto set_bits = scan_bytes(fixture("chain3_pad_bits.pem"));
    ASSERT_EQ(written.size(), 1u);
    ASSERT_EQ(set_bits.size(), 1u);
    EXPECT_EQ(set_bits[0].slot, ExtractorSlot::X509);
    EXPECT_EQ(set_bits[0].finding, written[0].finding);
}

TEST(ExtractorList, NothingForEmptyOrUnrelatedFiles) {
    EXPECT_TRUE(scan_bytes({}).empty());
    EXPECT_TRUE(scan_bytes(text("hello world\n")).empty());
    Bytes random32(32, 0x5A);
    random32[0] = 0x30;
    EXPECT_TRUE(scan_bytes(random32).empty());
}

}  // namespace
}  // namespace scanner_core_common_impls::extractors
