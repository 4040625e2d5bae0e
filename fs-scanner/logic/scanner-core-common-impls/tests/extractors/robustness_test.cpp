// Truncated and bit-flipped versions of every fixture through every certificate-family entry and
// piece operation: nothing may crash, leak or read outside its input (the tests run under ASan and
// UBSan), and every call must complete.

#include <gtest/gtest.h>

#include <filesystem>

#include "der_schemas.hpp"
#include "scanner_core_common_impls/extractors/crl.hpp"
#include "scanner_core_common_impls/extractors/csr.hpp"
#include "scanner_core_common_impls/extractors/pkcs7.hpp"
#include "scanner_core_common_impls/extractors/trusted_cert.hpp"
#include "scanner_core_common_impls/extractors/x509.hpp"
#include "scanner_core_common_impls/pem/pem_parser.hpp"
#include "test_support.hpp"

namespace scanner_core_common_impls::extractors {
namespace {

using namespace extractors_test;

// The DER inputs of every fixture: the file itself, and the contents of each PEM block.
std::vector<std::pair<std::string, Bytes>> fixture_inputs() {
    std::vector<std::pair<std::string, Bytes>> out;
    for (const auto& entry : std::filesystem::directory_iterator(std::string(TEST_SOURCE_DIR) + "/fixtures")) {
        const std::string name = entry.path().filename().string();
        if (entry.path().extension() == ".sh") continue;
        Bytes bytes = fixture(name);
        if (entry.path().extension() == ".pem") {
            auto blocks = pem::parse_blocks(bytes);
            if (blocks) {
                for (auto& b : *blocks) out.emplace_back(name + ":" + b.label, std::move(b.contents));
            }
        }
        out.emplace_back(name, std::move(bytes));
    }
    return out;
}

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
        for (std::size_t len = 0; len < bytes.size(); len += (len < 64 ? 1 : 13)) {
            run_everything(Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(len)));
        }
    }
}

TEST(Robustness, BitFlippedFixtures) {
    for (const auto& [name, bytes] : fixture_inputs()) {
        SCOPED_TRACE(name);
        Bytes mutated = bytes;
        // Every byte of the headers at the start, then a sample of the rest.
        for (std::size_t at = 0; at < bytes.size(); at += (at < 40 ? 1 : 97)) {
            mutated[at] ^= static_cast<std::uint8_t>(1u << (at % 8));
            run_everything(mutated);
            if (at < 40) {
                mutated[at] = 0xFF;  // long-form length, high tag number, all ones
                run_everything(mutated);
            }
            mutated[at] = bytes[at];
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
