// Truncated and bit-flipped versions of every certificate fixture through every certificate-family
// entry and piece operation, and of every family's fixtures through the whole extractor list: nothing
// may crash, leak or read outside its input (the tests run under ASan and UBSan), and every call must
// complete.

#include <gtest/gtest.h>

#include <random>

#include "der_schemas.hpp"
#include "scanner_core_common_impls/extractors/crl.hpp"
#include "scanner_core_common_impls/extractors/csr.hpp"
#include "scanner_core_common_impls/extractors/pkcs7.hpp"
#include "scanner_core_common_impls/extractors/trusted_cert.hpp"
#include "scanner_core_common_impls/extractors/x509.hpp"
#include "file_harness.hpp"
#include "robustness.hpp"
#include "test_support.hpp"

namespace scanner_core_common_impls::extractors {
namespace {

using namespace extractors_test;

void run_everything(const Bytes& input) {
    // Copies of exactly the input length, so ASan sees any read past the end.
    const std::span<const std::uint8_t> view(input);
    (void)X509MatchAndExtract::extract_from_der(view);
    (void)X509MatchAndExtract::spki_oid_to_pubkey_algorithm(view);
    (void)CsrMatchAndExtract::extract_from_der(view);
    (void)CrlMatchAndExtract::extract_from_der(view);
    (void)Pkcs7MatchAndExtract::extract_from_der(view);
    const FileContents raw{FileContents::Raw{scanner_core_traits::SharedBytes(input)}};
    const FileContents block{FileContents::PemBlock{{"TRUSTED CERTIFICATE", input}, false}};
    (void)TrustedCertMatchAndExtract::operation(raw, "p");
    (void)TrustedCertMatchAndExtract::operation(block, "p");
    (void)TrustedCertMatchAndExtract::extract_from_cert_and_usage_bytes(Bytes{}, view);
    (void)schema::trust_settings(view);
    (void)schema::certification_request_signature_algorithm(view);
    (void)schema::certificate_list_signature_algorithm(view);
}

TEST(Robustness, TruncatedFixtures) {
    for (const auto& [name, bytes] : fixture_inputs()) {
        SCOPED_TRACE(name);
        for_each_truncation(bytes, run_everything);
    }
}

TEST(Robustness, BitFlippedFixtures) {
    for (const auto& [name, bytes] : fixture_inputs()) {
        SCOPED_TRACE(name);
        for_each_bit_flip(bytes, run_everything);
    }
}

// Every fixture of every family, cut short and bit-flipped, through the whole file extractor list as
// the scan runs it (match phase, piece split, every extractor's piece rule and entry).
TEST(Robustness, EveryFixtureThroughTheWholeList) {
    test_support::TempDir dir;
    const auto path = dir.write("fixture", Bytes{0});
    for (const auto& [name, bytes] : fixture_inputs("", true)) {
        SCOPED_TRACE(name);
        auto run = [&](const Bytes& input) { (void)scan_bytes_at(path, input); };
        for_each_damaged(bytes, run);
    }
}

// OpenPGP look-alikes: every packet-header first byte before random bytes, shorter and longer than the
// match phase's head (whose last packet the head cuts), through the whole list.
TEST(Robustness, OpenPgpHeaderBytesBeforeRandomBytes) {
    test_support::TempDir dir;
    const auto path = dir.write("fixture", Bytes{0});
    std::mt19937 rng(20);
    for (int first = 0x80; first <= 0xFF; ++first) {
        for (std::size_t size : {2u, 40u, 1023u, 1024u, 1025u, 3000u}) {
            Bytes input(size);
            input[0] = static_cast<std::uint8_t>(first);
            for (std::size_t i = 1; i < size; ++i) input[i] = static_cast<std::uint8_t>(rng());
            (void)scan_bytes_at(path, input);
        }
    }
}

TEST(Robustness, HostileLengthsAndNesting) {
    // Lengths far beyond the input, indefinite lengths and deep nesting.
    const Bytes cases[] = {
        {0x30, 0x84, 0xFF, 0xFF, 0xFF, 0xFF},
        {0x30, 0x88, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00},
        {0x30, 0x80, 0x02, 0x01, 0x00, 0x00, 0x00},
        {0x30, 0x03, 0x1F, 0xFF, 0xFF},
    };
    for (const Bytes& c : cases) run_everything(c);
    Bytes deep;
    for (int i = 0; i < 5000; ++i) deep = tlv(0x30, deep);
    run_everything(deep);
    Bytes deep_sets;
    for (int i = 0; i < 2000; ++i) deep_sets = tlv(0x31, deep_sets);
    run_everything(seq({oid(kOidSignedData), tlv(0xA0, deep_sets)}));
}

}  // namespace
}  // namespace scanner_core_common_impls::extractors
