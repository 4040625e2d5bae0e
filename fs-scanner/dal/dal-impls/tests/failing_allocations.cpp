/*
 * Replaces the program's global operator new and delete so that a test can make one chosen
 * allocation fail: fail_nth arms a countdown for the thread with a given name, each allocation
 * made on that thread counts it down, and the one that takes it from 1 to 0 returns null (the
 * throwing forms then throw std::bad_alloc). failed tells whether that has happened. Every other
 * allocation goes to malloc or posix_memalign, and every delete form releases with free.
 */
#include "failing_allocations.hpp"

#include <sys/prctl.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace failing_allocations {

namespace {

// Allocations still to go on the target thread before the failing one; 0 means disarmed.
std::atomic<long> countdown{0};
std::atomic<bool> happened{false};
char target[16] = {};

// The thread's name as prctl reports it is at most 16 bytes with its terminator, hence the 16-byte
// buffers.
bool on_target_thread() {
    char name[16] = {};
    ::prctl(PR_GET_NAME, name, 0, 0, 0);
    return std::strncmp(name, target, sizeof name) == 0;
}

// The relaxed load skips the prctl call while disarmed. Only the caller whose fetch_sub sees 1
// fails: with nth = 3 the target thread's calls see 3, 2, 1, and the third gets null. Calls on
// other threads leave the countdown alone.
void* allocate(std::size_t size, std::size_t alignment) {
    if (countdown.load(std::memory_order_relaxed) > 0 && on_target_thread() &&
        countdown.fetch_sub(1, std::memory_order_relaxed) == 1) {
        happened = true;
        return nullptr;
    }
    // A zero size is raised to 1 so that malloc's possible null for zero is not taken for a
    // failure.
    if (size == 0) size = 1;
    if (alignment <= alignof(std::max_align_t)) return std::malloc(size);
    void* p = nullptr;
    return ::posix_memalign(&p, alignment, size) == 0 ? p : nullptr;
}

void* allocate_or_throw(std::size_t size, std::size_t alignment) {
    if (void* p = allocate(size, alignment)) return p;
    throw std::bad_alloc();
}

}  // namespace

// Disarms first, so target is rewritten while no allocation compares against it. nth = 0 leaves it
// disarmed and keeps the previous failed result. The copy stops one byte short, so the last byte
// of target stays zero.
void fail_nth(const char* thread, long nth) {
    countdown = 0;
    if (nth == 0) return;
    std::strncpy(target, thread, sizeof target - 1);
    happened = false;
    countdown = nth;
}

bool failed() { return happened; }

}  // namespace failing_allocations

using failing_allocations::allocate;
using failing_allocations::allocate_or_throw;

constexpr std::size_t kPlain = alignof(std::max_align_t);

void* operator new(std::size_t n) { return allocate_or_throw(n, kPlain); }
void* operator new[](std::size_t n) { return allocate_or_throw(n, kPlain); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return allocate(n, kPlain); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return allocate(n, kPlain); }
void* operator new(std::size_t n, std::align_val_t a) { return allocate_or_throw(n, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t n, std::align_val_t a) { return allocate_or_throw(n, static_cast<std::size_t>(a)); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocate(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocate(n, static_cast<std::size_t>(a));
}
// Plain and aligned blocks both come from malloc or posix_memalign, so free releases every form.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
