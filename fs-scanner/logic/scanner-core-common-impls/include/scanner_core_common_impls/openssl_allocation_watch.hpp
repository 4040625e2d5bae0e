#pragma once
// OpenSSL reports an allocation that failed as a parse that failed (a null object, an error on its queue that
// the extractors clear): a certificate read while memory ran out would pass for no certificate, or give a
// record with a field missing, and the certificate memo would remember that for the rest of the scan. The watch
// routes OpenSSL's allocations through functions that count the failures of each thread, so that the framework
// can tell: an extractor's operation (extract_default) and a memoised parse (ResultMemo) during which an OpenSSL
// allocation failed throw std::bad_alloc instead of giving their result.
//
// OpenSSL takes its allocation functions only before its first allocation: the program installs the watch
// first thing in main. Without it (a failed install, a program that never installs it) no failure is counted.

#include <cstddef>
#include <cstdint>

#include "model_types/allocation_functions.hpp"

namespace scanner_core_common_impls {

// The allocation functions the watch calls (the C library's by default).
using AllocationFunctions = model_types::AllocationFunctions;

// Routes OpenSSL's allocations through the watch over `base`; false when OpenSSL has allocated already (or the
// watch is installed), which leaves OpenSSL as it was.
bool install_openssl_allocation_watch();
bool install_openssl_allocation_watch(AllocationFunctions base);

// The OpenSSL allocations that failed on the calling thread so far.
std::uint64_t openssl_allocation_failures();

// Taken before work that calls OpenSSL; `check` throws std::bad_alloc when an OpenSSL allocation of this thread
// failed since.
class OpensslAllocationCheck {
public:
    OpensslAllocationCheck() : before_(openssl_allocation_failures()) {}
    void check() const;

private:
    std::uint64_t before_;
};

}  // namespace scanner_core_common_impls
