#pragma once
// The ceiling of the memory the program holds from operator new (every form: the program replaces them) and
// from OpenSSL's allocation functions (through the allocation watch, over the functions below): file buffers,
// records, parse trees and OpenSSL's objects. An allocation that would bring the bytes held above the ceiling
// fails as if the system had no more memory to give: operator new throws std::bad_alloc (a nothrow new answers
// null), an OpenSSL allocation answers null, which the watch turns into std::bad_alloc. So a file that needs
// more than there is becomes its out-of-memory item and the scan goes on, before the kernel's own limit (a
// cgroup's, which kills rather than fails) is reached.
//
// Without a ceiling nothing is counted: an allocation costs one load more than malloc's. The bytes are counted
// from the first ceiling on (malloc's usable size of each block and its chunk header), by each thread on its
// own until they make 64 KiB, and then together, so that the threads seldom meet on one count: the count is
// behind what is held by less than 64 KiB for each thread. A block allocated before the first ceiling counts
// for nothing when it is freed, so that what was held then is a little below the count.

#include <cstdint>
#include <optional>

#include "scanner_core_common_impls/openssl_allocation_watch.hpp"

namespace scanner_main::heap_ceiling {

// From now on an allocation that would bring held() above `bytes` fails. A ceiling set so only comes down: a
// higher one than the ceiling set before changes nothing.
void lower_to(std::uint64_t bytes);

// The ceiling that what others hold beside the process leaves it: in force in place of the one followed before,
// higher or lower, but never above the one set with lower_to. Allocates nothing.
void follow(std::uint64_t bytes) noexcept;

// The ceiling in force, if any.
std::optional<std::uint64_t> ceiling();

// The bytes held by the counted allocations made since the first ceiling, less what was freed of them and of
// the blocks allocated before it (it may be below zero), as the threads have added them together so far.
std::int64_t held();

// The most held() has been since reset_peak() (or the first ceiling), as the batches have added up.
std::int64_t peak();
void reset_peak();

// malloc, realloc and free, counted against the ceiling; for the OpenSSL allocation watch.
scanner_core_common_impls::AllocationFunctions allocation_functions();

}  // namespace scanner_main::heap_ceiling
