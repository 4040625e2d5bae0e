// OpenSSL's allocations that fail while a file is extracted: never taken for bytes that hold nothing (or less),
// nor remembered as such. This program installs the watch before OpenSSL allocates anything, over allocation
// functions that fail when told to.

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

#include "fake_reader.hpp"
#include "model_types/dump.hpp"
#include "scanner_core_common_impls/content_readers/local_file_readers.hpp"
#include "scanner_core_common_impls/extract_default.hpp"
#include "scanner_core_common_impls/extractors/dh_params.hpp"
#include "scanner_core_common_impls/extractors/rsa.hpp"
#include "scanner_core_common_impls/extractors/x509.hpp"
#include "scanner_core_common_impls/openssl_allocation_watch.hpp"
#include "test_support/temp_dir.hpp"

using namespace scanner_core_common_impls;

namespace {

// Allocations of this thread still to succeed before one fails; -1: none fails. `all` fails every one.
thread_local long succeed_before_failing = -1;
thread_local bool fail_all = false;

bool fail_now() {
    if (fail_all) return true;
    if (succeed_before_failing < 0) return false;
    if (succeed_before_failing-- > 0) return false;
    return true;
}
void* test_allocate(std::size_t size) { return fail_now() ? nullptr : std::malloc(size); }
void* test_reallocate(void* p, std::size_t size) { return fail_now() ? nullptr : std::realloc(p, size); }

const bool installed = install_openssl_allocation_watch({test_allocate, test_reallocate, std::free});

std::string fixture(const char* name) { return test_support::read_file(std::string(TEST_SOURCE_DIR "/fixtures/") + name); }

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
// gives exactly the record it gives with memory: never no record, never one with something missing.
TEST(OpensslAllocationWatch, AnyOneFailedAllocationOfAnExtractionThrowsOrChangesNothing) {
    const std::string der = fixture("rsa_pkcs1.der");
    auto extract = [&der] {
        CachedFileReader<test_support::FakeReader> reader{test_support::FakeReader(test_support::chunks_script({der}))};
        FileStorageMap storage;
        return extract_default<extractors::RsaMatchAndExtract>("k.der", reader, storage);
    };
    const auto reference = extract();
    ASSERT_TRUE(reference && *reference);
    const std::string expected = model_types::dump(**reference);
    long failing = 0;
    for (;; ++failing) {
        succeed_before_failing = failing;
        bool threw = false;
        std::string got;
        try {
            const auto result = extract();
            ASSERT_TRUE(result && *result) << "allocation " << failing << ": no record";
            got = model_types::dump(**result);
        } catch (const std::bad_alloc&) {
            threw = true;
        }
        const bool none_failed = succeed_before_failing >= 0;
        succeed_before_failing = -1;
        if (!threw) {
            EXPECT_EQ(got, expected) << "allocation " << failing;
        }
        if (none_failed) break;
    }
    EXPECT_GT(failing, 10) << "the extraction makes so few OpenSSL allocations that the test proves little";
}
