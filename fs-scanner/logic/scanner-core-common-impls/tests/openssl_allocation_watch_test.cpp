// OpenSSL's allocations that fail while a file is extracted: never taken for bytes that hold nothing (or less),
// nor remembered as such. This program installs the watch before OpenSSL allocates anything, over allocation
// functions that fail when told to.

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <new>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fake_reader.hpp"
#include "model_types/dump.hpp"
#include "scanner_core_common_impls/content_readers/local_file_readers.hpp"
#include "scanner_core_common_impls/extract_default.hpp"
#include "scanner_core_common_impls/extractors/dh_params.hpp"
#include "scanner_core_common_impls/extractors/ec.hpp"
#include "scanner_core_common_impls/extractors/rsa.hpp"
#include "scanner_core_common_impls/extractors/x509.hpp"
#include "scanner_core_common_impls/openssl_allocation_watch.hpp"
#include "test_support/temp_dir.hpp"

using namespace scanner_core_common_impls;

namespace {

// Allocations of this thread still to succeed before one fails; -1: none fails. `all` fails every one.
thread_local long succeed_before_failing = -1;
thread_local bool fail_all = false;
// The allocations OpenSSL asked this thread for.
thread_local long allocations = 0;

bool fail_now() {
    if (fail_all) return true;
    if (succeed_before_failing < 0) return false;
    if (succeed_before_failing-- > 0) return false;
    return true;
}
void* test_allocate(std::size_t size) {
    ++allocations;
    return fail_now() ? nullptr : std::malloc(size);
}
void* test_reallocate(void* p, std::size_t size) {
    ++allocations;
    return fail_now() ? nullptr : std::realloc(p, size);
}

const bool installed = install_openssl_allocation_watch({test_allocate, test_reallocate, std::free});

std::string fixture(const char* name) { return test_support::read_file(std::string(TEST_SOURCE_DIR "/fixtures/") + name); }
std::string key_fixture(const char* name) {
    return test_support::read_file(std::string(TEST_SOURCE_DIR "/extractors/fixtures/keys/") + name);
}

std::span<const std::uint8_t> bytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

TEST(OpensslAllocationWatch, IsInstalledOnceBeforeOpenSslAllocates) {
    EXPECT_TRUE(installed);
    EXPECT_FALSE(install_openssl_allocation_watch());
}

// A certificate parsed while OpenSSL finds no memory throws std::bad_alloc, and is not remembered as no
// certificate: parsed again with memory, it gives its record.
TEST(OpensslAllocationWatch, ACertificateParsedWithoutMemoryIsNeitherNoCertificateNorRememberedAsOne) {
    const std::string der = fixture("cert.der");
    // OpenSSL sets itself up at its first use, with memory (a set-up that fails is not tried again); the
    // certificate is parsed without the memo.
    ASSERT_TRUE(extractors::X509MatchAndExtract::parse_certificate(bytes(der)).has_value());
    fail_all = true;
    EXPECT_THROW((void)extractors::X509MatchAndExtract::extract_from_der(bytes(der)), std::bad_alloc);
    fail_all = false;
    const auto result = extractors::X509MatchAndExtract::extract_from_der(bytes(der));
    ASSERT_TRUE(result && *result);
    EXPECT_TRUE(model_types::dump(**result).starts_with("Certificate(")) << model_types::dump(**result);
}

// A pair of numbers that only a test of the numbers tells apart (an RSA public key under "PUBLIC KEY"), tested
// while OpenSSL finds no memory: std::bad_alloc from both extractors, not DH parameters, and no answer kept:
// with memory it is tested again and is the RSA key.
TEST(OpensslAllocationWatch, APairTestedWithoutMemoryGetsNoAnswer) {
    const std::string pair =
        test_support::read_file(std::string(TEST_SOURCE_DIR "/extractors/fixtures/keys/rsa_pkcs1_public.der"));
    ASSERT_TRUE(extractors::RsaMatchAndExtract::extract_from_der(bytes(fixture("rsa_pkcs1.der"))).has_value());
    fail_all = true;
    EXPECT_THROW((void)extractors::RsaMatchAndExtract::extract_from_der(bytes(pair), "PUBLIC KEY"), std::bad_alloc);
    EXPECT_THROW((void)extractors::DhParamsMatchAndExtract::extract_from_der(bytes(pair), "PUBLIC KEY"),
                 std::bad_alloc);
    fail_all = false;
    const auto dh = extractors::DhParamsMatchAndExtract::extract_from_der(bytes(pair), "PUBLIC KEY");
    EXPECT_TRUE(dh && !*dh);
    const auto rsa = extractors::RsaMatchAndExtract::extract_from_der(bytes(pair), "PUBLIC KEY");
    ASSERT_TRUE(rsa && *rsa);
    EXPECT_TRUE(model_types::dump(**rsa).starts_with("PublicKey(")) << model_types::dump(**rsa);
}

// Whichever one OpenSSL allocation of an RSA key's extraction fails, the extraction throws std::bad_alloc or
// gives exactly the record it gives with memory: never no record, never one with something missing. A key read
// with memory is remembered (result_memo.hpp), so the record with memory is that of the last attempt, the first
// that no failure reached; the key is one no other test of this program extracts. OpenSSL has set itself up
// before, with memory, reading the same key with a byte more (which its decoder leaves).
TEST(OpensslAllocationWatch, AnyOneFailedAllocationOfAnExtractionThrowsOrChangesNothing) {
    const std::string der = key_fixture("rsa_pkcs1.der");
    ASSERT_TRUE(extractors::RsaMatchAndExtract::extract_from_der(bytes(der + std::string(1, '\0'))).has_value());
    auto extract = [&der] {
        CachedFileReader<test_support::FakeReader> reader{test_support::FakeReader(test_support::chunks_script({der}))};
        FileStorageMap storage;
        return extract_default<extractors::RsaMatchAndExtract>("k.der", reader, storage);
    };
    std::vector<std::pair<long, std::string>> given;  // what the attempts that did not throw gave
    long failing = 0;
    for (;; ++failing) {
        succeed_before_failing = failing;
        try {
            const auto result = extract();
            ASSERT_TRUE(result && *result) << "allocation " << failing << ": no record";
            given.emplace_back(failing, model_types::dump(**result));
        } catch (const std::bad_alloc&) {
        }
        const bool none_failed = succeed_before_failing >= 0;
        succeed_before_failing = -1;
        if (none_failed) break;
    }
    EXPECT_GT(failing, 10) << "the extraction makes so few OpenSSL allocations that the test proves little";
    ASSERT_FALSE(given.empty());
    const std::string expected = given.back().second;
    for (const auto& [at, got] : given) EXPECT_EQ(got, expected) << "allocation " << at;
}

// A key or parameter block met again is not decoded again: its record comes from its extractor's memo, and
// OpenSSL is not asked. A block decoded while OpenSSL finds no memory throws std::bad_alloc and is not
// remembered as no key: with memory it is decoded and gives its record. Each on a thread of its own, whose first
// decode of a P-256 key makes the thread's group (or cannot, without memory). The blocks are ones no other test of
// this program extracts; OpenSSL has read each kind once before, with memory, in a block with a byte more.
TEST(OpensslAllocationWatch, ABlockMetAgainIsNotDecodedAgainButOneThatRanOutOfMemoryIs) {
    using Extract = std::function<scanner_core_traits::ExtractResult(std::span<const std::uint8_t>)>;
    const Extract rsa = [](auto der) { return extractors::RsaMatchAndExtract::extract_from_der(der); };
    const Extract rsa_pair = [](auto der) {
        return extractors::RsaMatchAndExtract::extract_from_der(der, "RSA PUBLIC KEY");
    };
    const Extract ec = [](auto der) { return extractors::EcMatchAndExtract::extract_from_der(der); };
    const Extract dh = [](auto der) { return extractors::DhParamsMatchAndExtract::extract_from_der(der); };
    struct Case {
        const char* file;
        const Extract& extract;
    };
    const Case cases[] = {
        {"rsa2047_spki.der", rsa},         {"rsa_pkcs8_v2.der", rsa},        {"rsa_e3_pkcs1_public.der", rsa_pair},
        {"ec_p256_sec1.der", ec},          {"ec_p256_spki.der", ec},         {"ec_p256_explicit_spki.der", ec},
        {"ec_p256_pkcs8_v2.der", ec},      {"dh_ffdhe2048_length.der", dh},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string der = key_fixture(c.file);
        const std::string longer = der + std::string(1, '\0');
        ASSERT_TRUE(c.extract(bytes(longer)).has_value());
        std::thread([&] {
            fail_all = true;
            EXPECT_THROW((void)c.extract(bytes(der)), std::bad_alloc);
            fail_all = false;
            allocations = 0;
            const auto first = c.extract(bytes(der));
            ASSERT_TRUE(first && *first);
            EXPECT_GT(allocations, 0) << "not decoded with memory";
            allocations = 0;
            const auto again = c.extract(bytes(der));
            ASSERT_TRUE(again && *again);
            EXPECT_EQ(model_types::dump(**again), model_types::dump(**first));
            EXPECT_EQ(allocations, 0) << "decoded again";
        }).join();
    }
}
