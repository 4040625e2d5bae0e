/*
 * Replaces every global form of operator new and delete (plain, array, nothrow and aligned) with
 * calls to the allocate and release a test program defines. Throwing forms turn a null answer into
 * std::bad_alloc, nothrow forms hand the null on, and every delete drops the size and alignment it
 * is given because release takes only the pointer.
 */
#include "test_support/replaced_operator_new.hpp"

#include <new>

namespace {

using test_support::replaced_operator_new::allocate;
using test_support::replaced_operator_new::release;

// The alignment asked of allocate by the forms that take no std::align_val_t.
constexpr std::size_t kPlain = alignof(std::max_align_t);

// A size of 0 is asked as 1, so a zero-byte new still gets a non-null pointer while allocate keeps
// its at-least-1 rule.
void* allocate_or_null(std::size_t size, std::size_t alignment) noexcept { return allocate(size == 0 ? 1 : size, alignment); }

void* allocate_or_throw(std::size_t size, std::size_t alignment) {
    if (void* p = allocate_or_null(size, alignment)) return p;
    throw std::bad_alloc();
}

std::size_t alignment_of(std::align_val_t a) { return static_cast<std::size_t>(a); }

}  // namespace

void* operator new(std::size_t n) { return allocate_or_throw(n, kPlain); }
void* operator new[](std::size_t n) { return allocate_or_throw(n, kPlain); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return allocate_or_null(n, kPlain); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return allocate_or_null(n, kPlain); }
void* operator new(std::size_t n, std::align_val_t a) { return allocate_or_throw(n, alignment_of(a)); }
void* operator new[](std::size_t n, std::align_val_t a) { return allocate_or_throw(n, alignment_of(a)); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocate_or_null(n, alignment_of(a));
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocate_or_null(n, alignment_of(a));
}
// Deleting null passes null to release, which the header allows.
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
