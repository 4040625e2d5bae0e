#include "scanner_main/heap_ceiling.hpp"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <new>

namespace scanner_main::heap_ceiling {

namespace {

constexpr std::int64_t kNone = std::numeric_limits<std::int64_t>::max();
// What malloc keeps in front of each block besides its usable size.
constexpr std::int64_t kChunkHeader = sizeof(std::size_t);

// The counted bytes of each thread not yet added to the shared count: they go there once they make a batch
// (or make up for one freed), so that the threads meet on the shared count only every so often. The shared
// count is behind the truth by less than a batch for each thread.
constexpr std::int64_t kBatch = 64 << 10;

// The ceiling in force: the smaller of the one set (lower_to, which only comes down) and the one followed.
std::atomic<std::int64_t> ceiling_bytes{kNone};
std::mutex setting;                // held by whoever changes the two below
std::int64_t set_bytes = kNone;    // under `setting`
std::int64_t followed_bytes = kNone;  // under `setting`
std::atomic<std::int64_t> held_bytes{0};
std::atomic<std::int64_t> peak_bytes{0};
thread_local std::int64_t unshared = 0;

void note_peak(std::int64_t now) noexcept {
    std::int64_t peak = peak_bytes.load(std::memory_order_relaxed);
    while (now > peak && !peak_bytes.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
}

std::int64_t charge(void* p) noexcept { return static_cast<std::int64_t>(::malloc_usable_size(p)) + kChunkHeader; }

// Whether `n` bytes more may be asked of malloc under `limit` (an estimate: the block's charge is known only
// once malloc has answered). A block smaller than a batch is always asked for: it is counted against the limit
// with its batch.
bool may_ask(std::size_t n, std::int64_t limit) noexcept {
    if (n < static_cast<std::size_t>(kBatch)) return true;
    return n < static_cast<std::uint64_t>(limit) &&
           held_bytes.load(std::memory_order_relaxed) + unshared + static_cast<std::int64_t>(n) + kChunkHeader <= limit;
}

// Counts `c` bytes more (fewer, when negative) of this thread; false, counting nothing, when the bytes held
// then pass `limit`.
bool add(std::int64_t c, std::int64_t limit) noexcept {
    const std::int64_t mine = unshared + c;
    if (mine < kBatch && mine > -kBatch) {
        unshared = mine;
        return true;
    }
    unshared = 0;
    const std::int64_t now = held_bytes.fetch_add(mine, std::memory_order_relaxed) + mine;
    if (now > limit && c > 0) {
        held_bytes.fetch_sub(c, std::memory_order_relaxed);
        return false;
    }
    note_peak(now);
    return true;
}

// Counts the block malloc gave, or frees it and answers null when it doesn't fit.
void* count(void* p, std::int64_t limit) noexcept {
    if (p == nullptr) return nullptr;
    if (add(charge(p), limit)) return p;
    std::free(p);
    return nullptr;
}

void* system_allocate(std::size_t size, std::size_t alignment) noexcept {
    if (alignment <= alignof(std::max_align_t)) return std::malloc(size);
    void* p = nullptr;
    return ::posix_memalign(&p, alignment, size) == 0 ? p : nullptr;
}

void* allocate(std::size_t size, std::size_t alignment) noexcept {
    const std::int64_t limit = ceiling_bytes.load(std::memory_order_relaxed);
    if (limit == kNone) return system_allocate(size, alignment);
    if (!may_ask(size, limit)) return nullptr;
    return count(system_allocate(size, alignment), limit);
}

void release(void* p) noexcept {
    if (p != nullptr) {
        const std::int64_t limit = ceiling_bytes.load(std::memory_order_relaxed);
        if (limit != kNone) (void)add(-charge(p), limit);
    }
    std::free(p);
}

void* counted_malloc(std::size_t size) { return allocate(size, alignof(std::max_align_t)); }

void* counted_realloc(void* p, std::size_t size) {
    const std::int64_t limit = ceiling_bytes.load(std::memory_order_relaxed);
    if (limit == kNone) return std::realloc(p, size);
    if (p == nullptr) return counted_malloc(size);
    // The new block is counted as if held beside the old one, as it is while realloc copies.
    if (!may_ask(size, limit)) return nullptr;
    const std::int64_t before = charge(p);
    void* q = std::realloc(p, size);
    if (q != nullptr) (void)add(charge(q) - before, kNone);
    return q;
}

}  // namespace

namespace {

std::int64_t bytes_of(std::uint64_t bytes) noexcept {
    return bytes < static_cast<std::uint64_t>(kNone) ? static_cast<std::int64_t>(bytes) : kNone - 1;
}

// Puts the smaller of the ceiling set and the one followed in force (`setting` held).
void put_in_force() noexcept { ceiling_bytes.store(std::min(set_bytes, followed_bytes), std::memory_order_relaxed); }

}  // namespace

void lower_to(std::uint64_t bytes) {
    std::lock_guard lock(setting);
    set_bytes = std::min(set_bytes, bytes_of(bytes));
    put_in_force();
}

void follow(std::uint64_t bytes) noexcept {
    std::lock_guard lock(setting);
    followed_bytes = bytes_of(bytes);
    put_in_force();
}

std::optional<std::uint64_t> ceiling() {
    const std::int64_t limit = ceiling_bytes.load(std::memory_order_relaxed);
    if (limit == kNone) return std::nullopt;
    return static_cast<std::uint64_t>(limit);
}

std::int64_t held() { return held_bytes.load(std::memory_order_relaxed); }

std::int64_t peak() { return peak_bytes.load(std::memory_order_relaxed); }

void reset_peak() { peak_bytes.store(held_bytes.load(std::memory_order_relaxed), std::memory_order_relaxed); }

scanner_core_common_impls::AllocationFunctions allocation_functions() {
    return {counted_malloc, counted_realloc, release};
}

}  // namespace scanner_main::heap_ceiling

// The program's operator new and delete, every form, over the counted allocation above. A failed allocation
// calls the new handler, if one is installed, and tries again, as the standard ones do.

namespace {

using scanner_main::heap_ceiling::allocate;
using scanner_main::heap_ceiling::release;

constexpr std::size_t kPlain = alignof(std::max_align_t);

void* new_or_throw(std::size_t size, std::size_t alignment) {
    if (size == 0) size = 1;
    for (;;) {
        if (void* p = allocate(size, alignment)) return p;
        const std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) throw std::bad_alloc();
        handler();
    }
}

void* new_or_null(std::size_t size, std::size_t alignment) noexcept {
    try {
        return new_or_throw(size, alignment);
    } catch (...) {
        return nullptr;
    }
}

std::size_t alignment_of(std::align_val_t a) { return static_cast<std::size_t>(a); }

}  // namespace

void* operator new(std::size_t n) { return new_or_throw(n, kPlain); }
void* operator new[](std::size_t n) { return new_or_throw(n, kPlain); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return new_or_null(n, kPlain); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return new_or_null(n, kPlain); }
void* operator new(std::size_t n, std::align_val_t a) { return new_or_throw(n, alignment_of(a)); }
void* operator new[](std::size_t n, std::align_val_t a) { return new_or_throw(n, alignment_of(a)); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return new_or_null(n, alignment_of(a));
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return new_or_null(n, alignment_of(a));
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
