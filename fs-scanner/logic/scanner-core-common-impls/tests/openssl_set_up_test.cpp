// OpenSSL's one-time set-up with one of its allocations failing, whichever it is: the set-up says it failed and
// nothing of OpenSSL is called after it, or it held; never a crash. Each attempt runs in a child process of its
// own, forked from a parent that has not used OpenSSL, so that every attempt is OpenSSL's first use. This program
// installs the watch before OpenSSL allocates anything, over allocation functions that fail when told to.

#include <openssl/x509.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "scanner_core_common_impls/openssl_allocation_watch.hpp"
#include "scanner_core_common_impls/openssl_set_up.hpp"
#include "test_support/temp_dir.hpp"

namespace {

// Allocations still to succeed before the one that fails; -1: none fails. A child process has one thread.
long succeed_before_failing = -1;
long asked = 0;  // the allocations OpenSSL asked for

bool fail_now() {
    ++asked;
    if (succeed_before_failing < 0) return false;
    return succeed_before_failing-- == 0;
}
void* test_allocate(std::size_t size) { return fail_now() ? nullptr : std::malloc(size); }
void* test_reallocate(void* p, std::size_t size) { return fail_now() ? nullptr : std::realloc(p, size); }

const bool installed =
    scanner_core_common_impls::install_openssl_allocation_watch({test_allocate, test_reallocate, std::free});

// How a child that set OpenSSL up with allocation `failing` failed ended.
enum Outcome {
    kToldFailed = 0,  // the allocation failed, and the set-up said so
    kHeld = 1,        // the allocation was not reached: the set-up held, and a certificate parses after it
    kWrong = 2,       // the set-up held after a failure, failed without one, or no certificate parsed after it
};

// Runs the set-up in a child with allocation `failing` (counting from 0; -1: none) failing; answers its wait status,
// and with none failing, how many allocations the set-up made (the child's status tells only so much).
int attempt(long failing, const std::string& certificate, long* allocations = nullptr) {
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        succeed_before_failing = failing;
        const bool held = scanner_core_common_impls::set_up_openssl();
        const bool reached = succeed_before_failing < 0 && failing >= 0;
        succeed_before_failing = -1;
        const long made = asked;
        (void)!::write(fds[1], &made, sizeof made);
        if (reached) ::_exit(held ? kWrong : kToldFailed);
        if (!held) ::_exit(kWrong);
        const auto* p = reinterpret_cast<const unsigned char*>(certificate.data());
        X509* parsed = d2i_X509(nullptr, &p, static_cast<long>(certificate.size()));
        const bool parses = parsed != nullptr;
        X509_free(parsed);
        ::_exit(parses ? kHeld : kWrong);
    }
    ::close(fds[1]);
    long made = 0;
    if (::read(fds[0], &made, sizeof made) == sizeof made && allocations != nullptr) *allocations = made;
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

}  // namespace

// Every seventh allocation of the set-up, from the first on (spread wider when it makes many), fails in a child
// of its own.
TEST(OpensslSetUp, AnAllocationThatFailsInItIsToldAndNeverEndsTheProcess) {
    ASSERT_TRUE(installed);
    const std::string certificate = test_support::read_file(std::string(TEST_SOURCE_DIR "/fixtures/cert.der"));
    long allocations = 0;
    const int with_memory = attempt(-1, certificate, &allocations);
    ASSERT_TRUE(WIFEXITED(with_memory) && WEXITSTATUS(with_memory) == kHeld) << "status " << with_memory;
    ASSERT_GT(allocations, 100) << "so few allocations that the test proves little";
    const long stride = std::max(7L, allocations / 200);
    for (long failing = 0; failing < allocations; failing += stride) {
        const int status = attempt(failing, certificate);
        ASSERT_TRUE(WIFEXITED(status)) << "allocation " << failing << " of " << allocations
                                       << ": the child ended with status " << status;
        ASSERT_EQ(WEXITSTATUS(status), kToldFailed) << "allocation " << failing << " of " << allocations;
    }
}
