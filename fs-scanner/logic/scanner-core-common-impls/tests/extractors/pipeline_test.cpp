// Whole files through the extractor list: list order, piece rules and the merge of several pieces.

#include <gtest/gtest.h>

#include "file_harness.hpp"
#include "scanner_core_common_impls/extractors/crl.hpp"
#include "scanner_core_common_impls/extractors/csr.hpp"
#include "scanner_core_common_impls/extractors/pkcs7.hpp"
#include "scanner_core_common_impls/extractors/trusted_cert.hpp"
#include "scanner_core_common_impls/extractors/x509.hpp"
#include "scanner_core_common_impls/shared_match_and_extract.hpp"
#include "test_support.hpp"

namespace scanner_core_common_impls::extractors {
namespace {

using namespace extractors_test;
namespace fsm = fs_scan_models;

template <typename T>
bool is_a(const std::shared_ptr<const scanner_core_traits::MatchAndExtract>& p) {
    return dynamic_cast<const T*>(p.get()) != nullptr;
}

TEST(ExtractorList, SharedExtractorFirstThenListOrder) {
    const auto list = make_file_extractor_list();
    ASSERT_EQ(list.size(), 6u);
    EXPECT_TRUE(is_a<SharedMatchAndExtract>(list[0]));
    EXPECT_TRUE(is_a<X509MatchAndExtract>(list[1]));
    EXPECT_TRUE(is_a<CsrMatchAndExtract>(list[2]));
    EXPECT_TRUE(is_a<CrlMatchAndExtract>(list[3]));
    EXPECT_TRUE(is_a<TrustedCertMatchAndExtract>(list[4]));
    EXPECT_TRUE(is_a<Pkcs7MatchAndExtract>(list[5]));
}

// Which extractors report a file, and with which kind of finding.
struct Expect { const char* file; std::vector<std::pair<std::size_t, std::size_t>> reports; };  // (list pos, kind index)

constexpr std::size_t kCertificate = 3, kTrusted = 4, kCsr = 5, kCrl = 6, kPkcs7 = 7, kMultiple = 13;

TEST(ExtractorList, EachFileIsReportedByTheRightExtractors) {
    const auto list = make_file_extractor_list();
    const Expect cases[] = {
        {"cert_rsa_sha256.der", {{1, kCertificate}}},
        {"cert_rsa_sha256.pem", {{1, kCertificate}}},
        // a DER certificate followed by a line break is a raw piece: only the trusted reader takes it
        {"cert_rsa_sha256_lf.der", {{4, kTrusted}}},
        {"csr_rsa_sha256.der", {{2, kCsr}}},
        {"csr_rsa_sha256.pem", {{2, kCsr}}},
        {"crl_v1.pem", {{3, kCrl}}},
        {"crl_v2.der", {{3, kCrl}}},
        {"p7_certs3.der", {{5, kPkcs7}}},
        {"p7_signed_detached.pem", {{5, kPkcs7}}},
        // the trusted block is no complete DER value, so the X.509 extractor does not read it
        {"trusted_server_client_reject_code.pem", {{4, kTrusted}}},
        // a TRUSTED CERTIFICATE block holding just a certificate is read by both
        {"trusted_plain.pem", {{1, kCertificate}, {4, kTrusted}}},
        {"trusted_raw_all.der", {{4, kTrusted}}},
        // a certificate chain gives one Multiple from the X.509 extractor
        {"chain3.pem", {{1, kMultiple}}},
        // a certificate and an EC key: one certificate finding (the EC key is not this list's business)
        {"cert_and_ec_key.pem", {{1, kCertificate}}},
    };
    for (const Expect& c : cases) {
        auto reports = scan_bytes(list, fixture(c.file));
        std::vector<std::pair<std::size_t, std::size_t>> got;
        for (const auto& r : reports) got.emplace_back(r.position, r.finding.v.index());
        EXPECT_EQ(got, c.reports) << c.file;
    }
}

TEST(ExtractorList, ChainGivesRecordsInBlockOrder) {
    const auto list = make_file_extractor_list();
    auto reports = scan_bytes(list, fixture("chain3.pem"));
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

TEST(ExtractorList, NothingForEmptyOrUnrelatedFiles) {
    const auto list = make_file_extractor_list();
    EXPECT_TRUE(scan_bytes(list, {}).empty());
    EXPECT_TRUE(scan_bytes(list, text("hello world\n")).empty());
    Bytes random32(32, 0x5A);
    random32[0] = 0x30;
    EXPECT_TRUE(scan_bytes(list, random32).empty());
}

}  // namespace
}  // namespace scanner_core_common_impls::extractors
