#include "failing_mallocs.hpp"

#include <cerrno>
#include <cstddef>

extern "C" {
void* __real_malloc(std::size_t size);
void* __real_calloc(std::size_t count, std::size_t size);
void* __real_realloc(void* pointer, std::size_t size);
int __real_posix_memalign(void** pointer, std::size_t alignment, std::size_t size);
}

namespace failing_mallocs {

namespace {

// Only the armed thread reads or changes the counts (a thread-local flag in static storage, which takes no memory).
thread_local bool t_armed = false;
long asked = 0;
long failing_at = 0;
bool keep = false;

bool fails_now() {
    if (!t_armed) return false;
    ++asked;
    return failing_at > 0 && (asked == failing_at || (keep && asked > failing_at));
}

}  // namespace

void arm(long nth, bool keep_failing) {
    asked = 0;
    failing_at = nth;
    keep = keep_failing;
    t_armed = true;
}

long allocations() { return asked; }

}  // namespace failing_mallocs

using failing_mallocs::fails_now;

extern "C" {

void* __wrap_malloc(std::size_t size) { return fails_now() ? nullptr : __real_malloc(size); }

void* __wrap_calloc(std::size_t count, std::size_t size) { return fails_now() ? nullptr : __real_calloc(count, size); }

void* __wrap_realloc(void* pointer, std::size_t size) {
    return fails_now() ? nullptr : __real_realloc(pointer, size);
}

int __wrap_posix_memalign(void** pointer, std::size_t alignment, std::size_t size) {
    return fails_now() ? ENOMEM : __real_posix_memalign(pointer, alignment, size);
}

}  // extern "C"
