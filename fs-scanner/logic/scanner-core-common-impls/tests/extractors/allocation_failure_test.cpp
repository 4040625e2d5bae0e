// One allocation that fails while a file is extracted, whichever one it is: the extraction throws
// std::bad_alloc or gives the file's records as they are with memory (it never ends the process), and the next
// extraction of the same file, with memory, gives them exactly. Nothing the failed attempt left behind (a memo of
// the extractors, a one-time set-up of OpenSSL or ICU) may take a record from a file scanned after it.
//
// This program routes every allocation of OpenSSL, ICU and operator new through one counter, which fails the
// allocation it is told to and no other. Each attempt runs in a child process of its own, forked from a parent
// that has done nothing but what the scanner does at its start (set_up_openssl), so that every attempt is the
// first use of whatever the process sets up lazily.

#include <sys/wait.h>
#include <unicode/uclean.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "file_harness.hpp"
#include "model_types/dump.hpp"
#include "scanner_core_common_impls/openssl_allocation_watch.hpp"
#include "scanner_core_common_impls/openssl_set_up.hpp"
#include "scanner_core_common_impls/text/lower_case.hpp"
#include "test_support/replaced_operator_new.hpp"

namespace {

// Allocations still to succeed before the one that fails; -1: none fails. A child process has one thread.
long succeed_before_failing = -1;

bool fail_now() {
    if (succeed_before_failing < 0) return false;
    return succeed_before_failing-- == 0;
}

void* counted_malloc(std::size_t size) { return fail_now() ? nullptr : std::malloc(size); }
void* counted_realloc(void* p, std::size_t size) { return fail_now() ? nullptr : std::realloc(p, size); }

void* icu_malloc(const void*, std::size_t size) { return counted_malloc(size); }
void* icu_realloc(const void*, void* p, std::size_t size) { return counted_realloc(p, size); }
void icu_free(const void*, void* p) { std::free(p); }

const bool openssl_watched =
    scanner_core_common_impls::install_openssl_allocation_watch({counted_malloc, counted_realloc, std::free});
const bool icu_counted = [] {
    UErrorCode status = U_ZERO_ERROR;
    u_setMemoryFunctions(nullptr, icu_malloc, icu_realloc, icu_free, &status);
    return U_SUCCESS(status);
}();

std::string fixture(const std::string& name) {
    return test_support::read_file(std::filesystem::path(TEST_SOURCE_DIR) / "fixtures" / name);
}

std::string reports_text(const std::vector<extractors_test::Report>& reports) {
    std::string text;
    for (const auto& r : reports) {
        text += std::to_string(static_cast<int>(r.slot)) + " " + model_types::dump(r.finding) + "\n";
    }
    return text;
}

// The text `f` gives, computed in a child process.
std::string in_child(const std::function<std::string()>& f) {
    int fds[2];
    if (::pipe(fds) != 0) return "pipe failed";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        const std::string text = f();
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::write(fds[1], text.data() + done, text.size() - done);
            if (n <= 0) ::_exit(2);
            done += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child ended with status " + std::to_string(status);
    return text;
}

// What a child tells of one attempt that fails allocation `failing` (-1: none): whether that allocation was
// reached, what the attempt gave ("threw" for std::bad_alloc), and what a second attempt with memory gave.
struct Attempt {
    bool reached = false;
    std::string first;
    std::string second;
};

Attempt attempt(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes, long failing) {
    const std::string text = in_child([&] {
        std::string first;
        succeed_before_failing = failing;
        try {
            first = reports_text(extractors_test::scan_bytes_at(path, bytes));
        } catch (const std::bad_alloc&) {
            first = "threw\n";
        }
        const bool reached = failing >= 0 && succeed_before_failing < 0;
        succeed_before_failing = -1;
        std::string second;
        try {
            second = reports_text(extractors_test::scan_bytes_at(path, bytes));
        } catch (const std::bad_alloc&) {
            second = "threw with memory\n";
        }
        return std::string(reached ? "1" : "0") + std::to_string(first.size()) + "\n" + first + second;
    });
    Attempt a;
    const std::size_t nl = text.find('\n');
    if (text.empty() || (text[0] != '0' && text[0] != '1') || nl == std::string::npos) {
        // The child did not end as it should (a crash, say): its text says how.
        a.reached = true;
        a.first = a.second = text;
        return a;
    }
    a.reached = text[0] == '1';
    const std::size_t first_size = std::stoul(text.substr(1, nl - 1));
    a.first = text.substr(nl + 1, first_size);
    a.second = text.substr(nl + 1 + first_size);
    return a;
}

}  // namespace

// operator new through the same counter (the aligned and nothrow forms too).
namespace test_support::replaced_operator_new {

void* allocate(std::size_t size, std::size_t alignment) noexcept {
    if (fail_now()) return nullptr;
    if (alignment <= alignof(std::max_align_t)) return std::malloc(size);
    void* p = nullptr;
    return ::posix_memalign(&p, alignment, size) == 0 ? p : nullptr;
}

void release(void* pointer) noexcept { std::free(pointer); }

}  // namespace test_support::replaced_operator_new

TEST(AllocationFailure, TheCountedAllocationFunctionsAreInstalledBeforeAnyUse) {
    EXPECT_TRUE(openssl_watched);
    EXPECT_TRUE(icu_counted);
}

class AllocationFailureOfAFile : public testing::TestWithParam<const char*> {};

TEST_P(AllocationFailureOfAFile, ThrowsOrGivesTheRecordsAndLeavesNothingBehindForTheNextScanOfIt) {
    ASSERT_TRUE(openssl_watched);
    ASSERT_TRUE(scanner_core_common_impls::set_up_openssl());
    const std::string name = GetParam();
    const std::string content = fixture(name);
    const std::vector<std::uint8_t> bytes(content.begin(), content.end());
    const auto dir = extractors_test::neutral_temp_dir();
    const auto path = dir->write(std::filesystem::path(name).filename(), content);

    const Attempt reference = attempt(path, bytes, -1);
    ASSERT_NE(reference.first, "") << "the fixture gives no record";
    ASSERT_EQ(reference.first, reference.second);
    long failing = 0;
    for (;; ++failing) {
        const Attempt a = attempt(path, bytes, failing);
        if (!a.reached) {
            EXPECT_EQ(a.first, reference.first) << "allocation " << failing << " (none failed)";
            break;
        }
        if (a.first != "threw\n") {
            EXPECT_EQ(a.first, reference.first) << "allocation " << failing << " failed";
        }
        EXPECT_EQ(a.second, reference.first) << "after allocation " << failing << " failed";
        if (HasFailure()) break;
    }
    EXPECT_GT(failing, 10) << "so few allocations that the test proves little";
}

// The lower-casing of text beyond ASCII (a Zeek log's first lines) makes ICU's case map at its first use.
TEST(AllocationFailure, LowerCasingThrowsOrLowerCasesAndWorksOnceMemoryIsThere) {
    ASSERT_TRUE(icu_counted);
    long failing = 0;
    for (;; ++failing) {
        const std::string text = in_child([failing] {
            succeed_before_failing = failing;
            std::string first;
            try {
                first = scanner_core_common_impls::text::unicode_lower("\xc3\x80" "B");
            } catch (const std::bad_alloc&) {
                first = "threw";
            }
            const bool reached = succeed_before_failing < 0;
            succeed_before_failing = -1;
            std::string second;
            try {
                second = scanner_core_common_impls::text::unicode_lower("\xc3\x80" "B");
            } catch (const std::bad_alloc&) {
                second = "threw with memory";
            }
            return std::string(reached ? "1 " : "0 ") + first + " " + second;
        });
        if (text.starts_with("0 ")) {
            EXPECT_EQ(text, "0 \xc3\xa0" "b \xc3\xa0" "b");
            break;
        }
        EXPECT_TRUE(text == "1 threw \xc3\xa0" "b" || text == "1 \xc3\xa0" "b \xc3\xa0" "b")
            << "allocation " << failing << ": " << text;
        if (HasFailure()) break;
    }
    EXPECT_GT(failing, 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, AllocationFailureOfAFile,
                         testing::Values("cert_ec_p384.der", "cert_rsa_sha256.pem", "csr_rsa_sha256.pem", "crl_v1.pem",
                                         "keys/rsa_pkcs1.pem", "keys/ec_p256_sec1.pem", "keys/ed25519_pkcs8.pem",
                                         "keys/dh_ffdhe2048.pem", "keys/enc_pbkdf2_sha256_aes256.pem",
                                         "keys/ec_traditional_encrypted.pem", "keys/p12_default.p12",
                                         "jose/jwk_rsa_rs256.json", "jose/jwk_member_twice.json",
                                         "jose/jws_hs256.jwt"));
