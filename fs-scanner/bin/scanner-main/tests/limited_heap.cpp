/*
 * Replaces every global operator new and delete with functions that count the bytes the program
 * holds, so a test can set a limit past which allocation fails. held, limit and highest are
 * process-wide atomics shared by all threads. Each block is counted at its malloc_usable_size both
 * when it is taken and when it is freed, so the two sides always match.
 */
#include "limited_heap.hpp"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace limited_heap {

namespace {

// limit starts at the largest size_t, so nothing fails until limit_to is called.
std::atomic<std::size_t> held{0};
std::atomic<std::size_t> limit{static_cast<std::size_t>(-1)};
std::atomic<std::size_t> highest{0};

// A zero size becomes 1 so that each new(0) still returns a distinct non-null block. Alignments up
// to max_align_t are served by malloc; larger ones go to posix_memalign.
void* allocate(std::size_t size, std::size_t alignment) noexcept {
    if (size == 0) size = 1;
    void* p = nullptr;
    if (alignment <= alignof(std::max_align_t)) {
        p = std::malloc(size);
    } else if (::posix_memalign(&p, alignment, size) != 0) {
        p = nullptr;
    }
    if (p == nullptr) return nullptr;
    const std::size_t usable = ::malloc_usable_size(p);
    // The bytes are added before the check and taken back on overshoot, so two racing threads each
    // see the other's share and cannot pass the limit together.
    const std::size_t now = held.fetch_add(usable, std::memory_order_relaxed) + usable;
    if (now > limit.load(std::memory_order_relaxed)) {
        held.fetch_sub(usable, std::memory_order_relaxed);
        std::free(p);
        return nullptr;
    }
    // Raises highest to now unless another thread has already set it higher. A failed
    // compare_exchange_weak reloads seen, and the loop tries again.
    for (std::size_t seen = highest.load(std::memory_order_relaxed);
         now > seen && !highest.compare_exchange_weak(seen, now, std::memory_order_relaxed);) {
    }
    return p;
}

void release(void* p) noexcept {
    // Deleting null does nothing and changes no count.
    if (p == nullptr) return;
    held.fetch_sub(::malloc_usable_size(p), std::memory_order_relaxed);
    std::free(p);
}

void* allocate_or_throw(std::size_t size, std::size_t alignment) {
    if (void* p = allocate(size, alignment)) return p;
    throw std::bad_alloc();
}

}  // namespace

std::size_t in_use() { return held.load(); }

void limit_to(std::size_t bytes) { limit.store(bytes); }

std::size_t peak() { return highest.load(); }

// The peak restarts from what is held now, not zero, so it is never below in_use().
void reset_peak() { highest.store(held.load()); }

}  // namespace limited_heap

using limited_heap::allocate;
using limited_heap::allocate_or_throw;
using limited_heap::release;

constexpr std::size_t kPlain = alignof(std::max_align_t);

// The size and alignment arguments of the delete forms are ignored, because release reads each
// block's size from the block itself.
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
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
