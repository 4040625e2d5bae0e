// The raw symmetric key file extractor: the path words and file sizes that make a key file, on the
// entry and through the whole list.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "entry_results.hpp"
#include "file_harness.hpp"
#include "scanner_core_common_impls/extractors/aes.hpp"
#include "test_support.hpp"

namespace scanner_core_common_impls::extractors {
namespace {

using namespace extractors_test;
namespace fsm = fs_scan_models;
namespace alg = fs_scan_models::alg;
using fsm::CryptographicAlgorithm;

std::optional<CryptographicAlgorithm> key_algorithm(const std::filesystem::path& path, std::size_t n) {
    auto result = AesMatchAndExtract::extract_from_bytes_file_path(path, n);
    if (nothing(result)) return std::nullopt;
    const auto key = record<fsm::cm::SymmetricKey>(result);
    EXPECT_EQ(key.encryption, fsm::EncryptionMetadata{fsm::enc::Unencrypted{}});
    EXPECT_FALSE(key.fingerprint.has_value());
    return key.algorithm;
}

TEST(RawKeyFileExtractor, PathWordsGiveEncodingAndAlgorithm) {
    struct Case { const char* path; std::size_t n; std::optional<CryptographicAlgorithm> algorithm; };
    const Case cases[] = {
        {"/etc/keys/aes256.raw", 32, alg::Aes{256, std::nullopt}},
        {"/etc/keys/aes256.hex", 64, alg::Aes{256, std::nullopt}},
        {"/etc/keys/aes.key", 16, alg::Aes{0, std::nullopt}},     // neither encoding named
        {"/etc/keys/hmac.raw", 32, alg::HmacSha{256}},
        {"/etc/hs/secret.raw", 32, alg::HmacSha{256}},             // the word in a directory
        {"/etc/keys/raw-hex-hmac", 48, alg::HmacSha{384}},         // "raw" before "hex"
        {"/srv/keys/drawer/aes.bin", 24, alg::Aes{192, std::nullopt}},  // substrings, no word boundaries
        {"/etc/keys/hmac-aes.hex", 32, alg::Aes{128, std::nullopt}},    // "aes" before "hmac"
        {"/etc/keys/AES.RAW", 32, std::nullopt},                   // case-sensitive
        {"/etc/keys/key.raw", 32, std::nullopt},
        {"/etc/keys/k\xff" "aes.raw", 16, alg::Aes{128, std::nullopt}},  // an invalid byte swallows no letter
    };
    for (const Case& c : cases) EXPECT_EQ(key_algorithm(c.path, c.n), c.algorithm) << c.path;
}

TEST(RawKeyFileExtractor, OnlyFilesOfTheFiveKeyLengthsMatch) {
    const auto dir = neutral_temp_dir();
    const auto list = make_file_extractor_list();
    const auto slots = file_extractor_slots();
    const AesMatchAndExtract& extractor = [&]() -> const AesMatchAndExtract& {
        for (std::size_t i = 0; i < slots.size(); ++i) {
            if (slots[i] == ExtractorSlot::Aes) return dynamic_cast<const AesMatchAndExtract&>(*list[i]);
        }
        throw std::runtime_error("no raw key file extractor in the list");
    }();
    for (std::size_t n : {0u, 1u, 15u, 16u, 17u, 24u, 32u, 33u, 48u, 63u, 64u, 65u, 1024u, 1025u}) {
        const Bytes bytes(n, 0x41);
        const auto path = dir->write("aes.raw", bytes);
        MemoryReader reader(bytes);
        scanner_core_traits::FileStorageMap storage;
        const bool key_length = n == 16 || n == 24 || n == 32 || n == 48 || n == 64;
        EXPECT_EQ(extractor.matches(path, reader, storage), key_length) << n;
    }
}

TEST(RawKeyFileExtractor, ThroughTheListTheWholeFileCountsNotAPemBlock) {
    const fsm::CryptographicMetadata aes256 = fsm::cm::SymmetricKey{
        fsm::SymmetricKeyMetadata{alg::Aes{256, std::nullopt}, fsm::enc::Unencrypted{}, std::nullopt}};
    auto reports = scan_bytes(Bytes(32, 0x5A), "aes256.raw");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].slot, ExtractorSlot::Aes);
    EXPECT_EQ(reports[0].finding, aes256);

    // A 32-byte key and a line feed is 33 bytes: no match.
    EXPECT_TRUE(scan_bytes(Bytes(33, 0x5A), "aes.raw").empty());
    // A 24-byte file that happens to be one complete DER value is still a key file.
    const Bytes der = seq({tlv(0x04, Bytes(20, 0x01))});
    ASSERT_EQ(der.size(), 24u);
    reports = scan_bytes(der, "aes.raw");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].slot, ExtractorSlot::Aes);
    EXPECT_EQ(reports[0].finding, (fsm::CryptographicMetadata{fsm::cm::SymmetricKey{fsm::SymmetricKeyMetadata{
                                      alg::Aes{192, std::nullopt}, fsm::enc::Unencrypted{}, std::nullopt}}}));
    // A file of a key length whose content is a PEM block gives a PEM piece, which this extractor skips.
    const Bytes block = text("-----BEGIN A-----\nAA==\n-----END A-----\n");
    const Bytes pem64 = cat({block, Bytes(64 - block.size(), '\n')});
    ASSERT_EQ(pem64.size(), 64u);
    EXPECT_TRUE(scan_bytes(pem64, "aes.raw").empty());
}

}  // namespace
}  // namespace scanner_core_common_impls::extractors
