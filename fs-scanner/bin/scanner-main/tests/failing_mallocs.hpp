#pragma once
// The C allocation functions as the objects linked into a test program call them (the program is linked with
// failing_mallocs_link_options: --wrap of malloc, calloc, realloc and posix_memalign), which can be told to fail on
// the thread that arms them: once, at its Nth allocation, or at every one from the Nth on. The program's operator
// new and OpenSSL's allocation functions allocate with malloc (heap_ceiling.cpp), so they fail with it; the C
// library's own allocations don't.

namespace failing_mallocs {

// From now on the calling thread's allocations are counted, and its `nth` (counting from 1) fails, or every one
// from the `nth` on when `keep_failing`; 0 fails none.
void arm(long nth, bool keep_failing = false);

// The allocations the armed thread has asked for since it was armed (those that failed included).
long allocations();

}  // namespace failing_mallocs
