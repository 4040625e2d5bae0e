/*
 * Fails chosen allocations of one named thread by supplying the allocate behind the replaced
 * operator new. fail_nth, fail_from or fail_at arm a countdown for a thread name; each allocation
 * on a thread of that name asks fails_now, and a picked one answers null, which a throwing new
 * turns into std::bad_alloc. ThreadNamed gives the current thread a name for the test and disarms
 * on its way out.
 */
#include "test_support/failing_allocations.hpp"

#include <sys/prctl.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "test_support/replaced_operator_new.hpp"

namespace failing_allocations {

namespace {

std::atomic<long> countdown{0};
std::atomic<bool> keep_failing{false};
std::atomic<bool> failing{false};  // past the Nth allocation, while keep_failing
std::atomic<long> failed_count{0};
std::atomic<long> made_count{0};
std::atomic<bool> armed{false};
char target[16] = {};

// prctl names take at most 16 bytes with the terminator, so comparing 16 bytes compares whole
// names; arm copies at most 15 characters.
bool on_target_thread() {
    char name[16] = {};
    ::prctl(PR_GET_NAME, name, 0, 0, 0);
    return std::strncmp(name, target, sizeof name) == 0;
}

// armed is cleared first and set last, with the other fields reset in between; an nth of 0 stops
// after the reset, leaving the counters at their last values.
void arm(const char* thread, long nth, bool keep) {
    armed = false;
    countdown = 0;
    failing = false;
    keep_failing = false;
    if (nth == 0) return;
    std::strncpy(target, thread, sizeof target - 1);
    failed_count = 0;
    made_count = 0;
    keep_failing = keep;
    countdown = nth;
    armed = true;
}

// Whether this allocation is one to fail.
bool fails_now() {
    // Example, nth 3: fetch_sub returns 3, 2, then 1, so only the third allocation fails; later
    // ones see a countdown of 0 and pass, unless keep set failing, in which case every later one
    // fails too. made_count includes the failed allocations.
    if (!armed.load(std::memory_order_relaxed) || !on_target_thread()) return false;
    made_count.fetch_add(1, std::memory_order_relaxed);
    if (failing.load(std::memory_order_relaxed)) return true;
    if (countdown.load(std::memory_order_relaxed) <= 0) return false;
    if (countdown.fetch_sub(1, std::memory_order_relaxed) != 1) return false;
    if (keep_failing.load(std::memory_order_relaxed)) failing = true;
    return true;
}

}  // namespace

void fail_nth(const char* thread, long nth) { arm(thread, nth, false); }
void fail_from(const char* thread, long nth) { arm(thread, nth, true); }
void fail_at(const char* thread, long nth, bool for_good) { arm(thread, nth, for_good); }
void off() { arm("", 0, false); }

bool failed() { return failed_count.load() > 0; }
long failures() { return failed_count.load(); }
long allocations() { return made_count.load(); }

ThreadNamed::ThreadNamed(const char* name) {
    ::prctl(PR_GET_NAME, saved_, 0, 0, 0);
    ::prctl(PR_SET_NAME, name, 0, 0, 0);
}

ThreadNamed::~ThreadNamed() {
    off();
    ::prctl(PR_SET_NAME, saved_, 0, 0, 0);
}

}  // namespace failing_allocations

namespace test_support::replaced_operator_new {

void* allocate(std::size_t size, std::size_t alignment) noexcept {
    if (failing_allocations::fails_now()) {
        failing_allocations::failed_count.fetch_add(1, std::memory_order_relaxed);
        return nullptr;
    }
    // malloc already gives max_align_t alignment; larger ones go to posix_memalign, and release
    // frees memory from either with free.
    if (alignment <= alignof(std::max_align_t)) return std::malloc(size);
    void* p = nullptr;
    return ::posix_memalign(&p, alignment, size) == 0 ? p : nullptr;
}

void release(void* pointer) noexcept { std::free(pointer); }

}  // namespace test_support::replaced_operator_new
