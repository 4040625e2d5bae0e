// Truncated and bit-flipped versions of every key-family fixture (and of the PEM blocks in them)
// through every key-family entry, piece operation and strict decode: nothing may crash, leak or read
// outside its input (the tests run under ASan and UBSan), and every call must complete.

#include <gtest/gtest.h>

#include "encrypted_key_schema.hpp"
#include "pkcs12_schema.hpp"
#include "robustness.hpp"
#include "scanner_core_common_impls/extractors/aes.hpp"
#include "scanner_core_common_impls/extractors/dh_params.hpp"
#include "scanner_core_common_impls/extractors/ec.hpp"
#include "scanner_core_common_impls/extractors/ec_params.hpp"
#include "scanner_core_common_impls/extractors/ed25519.hpp"
#include "scanner_core_common_impls/extractors/encrypted.hpp"
#include "scanner_core_common_impls/extractors/pkcs12.hpp"
#include "scanner_core_common_impls/extractors/rsa.hpp"
#include "scanner_core_common_impls/pem/pem_parser.hpp"
#include "test_support.hpp"
#include "traditional_pem_encryption.hpp"

namespace scanner_core_common_impls::extractors {
namespace {

using namespace extractors_test;

void run_key_entries(const Bytes& input) {
    const std::span<const std::uint8_t> view(input);
    (void)RsaMatchAndExtract::extract_from_der(view);
    (void)EcMatchAndExtract::extract_from_der(view);
    (void)EncryptedMatchAndExtract::extract_from_der(view);
    (void)Pkcs12MatchAndExtract::extract_from_der(view);
    (void)DhParamsMatchAndExtract::extract_from_der(view);
    // A PEM block's label decides for a pair of INTEGERs before its numbers are looked at.
    (void)RsaMatchAndExtract::extract_from_der(view, "RSA PUBLIC KEY");
    (void)DhParamsMatchAndExtract::extract_from_der(view, "DH PARAMETERS");
    (void)EcParamsMatchAndExtract::extract_from_der(view);
    (void)schema::encrypted_private_key_info(view);
    (void)schema::pfx(view);
    // The Ed25519 entry behind its key gate, as the scan calls it: OpenSSL's generic decoders are
    // slow, and the gate keeps every input that is no PKCS#8 or SubjectPublicKeyInfo away from them.
    const FileContents der{FileContents::Der{scanner_core_traits::SharedBytes(input)}};
    (void)Ed25519MatchAndExtract::operation(der, "p");
    (void)AesMatchAndExtract::operation(der, "aes.raw");
}

TEST(KeyFamilyRobustness, TruncatedAndBitFlippedFixtures) {
    for (const auto& [name, bytes] : fixture_inputs("keys")) {
        SCOPED_TRACE(name);
        for_each_damaged(bytes, run_key_entries);
    }
}

// The header lines and the body of every PEM key fixture with header lines, damaged apart (a damaged
// whole file seldom keeps its Base64 intact), through the traditional-encryption reading.
TEST(KeyFamilyRobustness, DamagedPemHeaderLinesAndBodies) {
    std::size_t blocks_with_headers = 0;
    for (const auto& [name, bytes] : fixture_inputs("keys")) {
        auto blocks = pem::parse_blocks(bytes);
        if (!blocks) continue;
        for (const PemBlock& block : *blocks) {
            if (block.headers.empty()) continue;
            SCOPED_TRACE(name);
            ++blocks_with_headers;
            auto run = [](const PemBlock& damaged) {
                (void)schema::traditional_encryption(damaged);
                (void)EncryptedMatchAndExtract::extract_from_pem_block(damaged);
                (void)EncryptedMatchAndExtract::operation(FileContents{FileContents::PemBlock{damaged, false}}, "p");
            };
            for_each_damaged(Bytes(block.headers.begin(), block.headers.end()), [&](const Bytes& headers) {
                run(PemBlock{block.label, block.contents, std::string(headers.begin(), headers.end())});
            });
            for_each_damaged(block.contents, [&](const Bytes& body) { run(PemBlock{block.label, body, block.headers}); });
        }
    }
    EXPECT_GE(blocks_with_headers, 16u) << "the traditionally encrypted fixtures";
}

TEST(KeyFamilyRobustness, HostileLengthsAndNesting) {
    const Bytes cases[] = {
        {0x30, 0x84, 0xFF, 0xFF, 0xFF, 0xFF},
        {0x30, 0x88, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00},
        {0x30, 0x80, 0x02, 0x01, 0x03, 0x00, 0x00},
        {0x06, 0x84, 0xFF, 0xFF, 0xFF, 0xFF},
        {0x06, 0x01, 0xFF},
        {0x02, 0x09, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
    };
    for (const Bytes& c : cases) run_key_entries(c);
    Bytes deep;
    for (int i = 0; i < 5000; ++i) deep = tlv(0x30, deep);
    run_key_entries(deep);
    run_key_entries(seq({integer(3), tlv(0x30, cat({oid({0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01}),
                                                  tlv(0xA0, tlv(0x04, deep))}))}));
    // The costliest pair of INTEGERs: two odd numbers, the first of 10000 bits, gets the Fermat test;
    // a bit more and it is an RSA modulus without one; a megabyte-long one neither.
    for (std::size_t size : {1250u, 1251u, 1u << 20}) {
        Bytes modulus(size, 0x8B);
        modulus.insert(modulus.begin(), 0x00);
        run_key_entries(seq({tlv(0x02, modulus), tlv(0x02, {0x01, 0x00, 0x01})}));
    }
}

}  // namespace
}  // namespace scanner_core_common_impls::extractors
