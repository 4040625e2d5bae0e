#pragma once
// A test program's own operator new and delete (add the `TEST_SUPPORT_FAILING_ALLOCATIONS` sources to it), which
// can be told to fail (throw std::bad_alloc) once: at the Nth allocation made by the threads of one name (as
// prctl(PR_GET_NAME) gives it), the way an allocation fails when the process has no more memory to give.

#include <cstddef>

namespace failing_allocations {

// From now on, the `nth` allocation (counting from 1) made by a thread named `thread` fails; 0 turns it off.
void fail_nth(const char* thread, long nth);
// Whether the failure last armed has happened (turning it off keeps the answer).
bool failed();

}  // namespace failing_allocations
