/*
 * Routes OpenSSL's allocator through wrappers that forward to replaceable base functions and
 * count, per thread, each allocation that returns null. Callers compare the count against an
 * earlier value, directly or through OpensslAllocationCheck.
 */
#include "scanner_core_common_impls/openssl_allocation_watch.hpp"

#include <openssl/crypto.h>

#include <cstdlib>
#include <new>

namespace scanner_core_common_impls {

namespace {

AllocationFunctions base_functions{std::malloc, std::realloc, std::free};

// Thread-local, so a failure is only seen on the thread where OpenSSL allocated.
thread_local std::uint64_t failures = 0;

void* watched_malloc(std::size_t size, const char*, int) {
    if (size == 0) return nullptr;  // as OpenSSL's own: nothing to allocate, no failure
    void* p = base_functions.allocate(size);
    if (p == nullptr) ++failures;
    return p;
}

void* watched_realloc(void* pointer, std::size_t size, const char*, int) {
    // A zero-size realloc frees the block and returns null without counting a failure.
    if (size == 0) {
        base_functions.release(pointer);
        return nullptr;
    }
    void* p = base_functions.reallocate(pointer, size);
    if (p == nullptr) ++failures;
    return p;
}

void watched_free(void* pointer, const char*, int) { base_functions.release(pointer); }

}  // namespace

bool install_openssl_allocation_watch() { return install_openssl_allocation_watch({std::malloc, std::realloc, std::free}); }

bool install_openssl_allocation_watch(AllocationFunctions base) {
    CRYPTO_malloc_fn installed = nullptr;
    CRYPTO_realloc_fn reallocate = nullptr;
    CRYPTO_free_fn release = nullptr;
    CRYPTO_get_mem_functions(&installed, &reallocate, &release);
    // A second install is refused, leaving the live base functions untouched.
    if (installed == watched_malloc) return false;
    const AllocationFunctions previous = base_functions;
    // Set before registering so the wrappers forward to the new base from their first call;
    // restored if OpenSSL rejects the registration.
    base_functions = base;
    if (CRYPTO_set_mem_functions(watched_malloc, watched_realloc, watched_free) == 1) return true;
    base_functions = previous;
    return false;
}

std::uint64_t openssl_allocation_failures() { return failures; }

void OpensslAllocationCheck::check() const {
    if (failures != before_) throw std::bad_alloc();
}

}  // namespace scanner_core_common_impls
