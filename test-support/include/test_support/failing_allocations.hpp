#pragma once
// A test program's own operator new and delete (add the `TEST_SUPPORT_FAILING_ALLOCATIONS` sources to it), which
// can be told to fail (throw std::bad_alloc): once, at the Nth allocation made by the threads of one name (as
// prctl(PR_GET_NAME) gives it), the way an allocation fails when the process is short of memory for a moment; or
// at every allocation of those threads from the Nth on, the way they fail when memory stays short.

#include <cstddef>

namespace failing_allocations {

// From now on, the `nth` allocation (counting from 1) made by a thread named `thread` fails; 0 turns it off.
void fail_nth(const char* thread, long nth);
// From now on, the `nth` allocation made by a thread named `thread` fails, and so does every later one of those
// threads until the failures are turned off (fail_nth(..., 0), or off()).
void fail_from(const char* thread, long nth);
// fail_from(thread, nth) when `for_good`, else fail_nth(thread, nth).
void fail_at(const char* thread, long nth, bool for_good);
// Turns the failures off.
void off();
// Whether the failure last armed has happened (turning it off keeps the answer).
bool failed();
// How many allocations have failed since the failure was last armed.
long failures();
// How many allocations the threads of the name armed have made since it was armed (failed ones included): arm
// with a large `nth` to learn how many a piece of work makes.
long allocations();

// `run(nth)` for nth = 1, 2, ..., each run arming a failure at its nth allocation somewhere, until a run in which
// no allocation failed (the nth is past the last one made); answers how many runs had one fail, or -1 when `most`
// runs all had one (what they try makes ever more allocations: something is wrong). A run sees failed() to know
// whether its failure came.
template <class Run>
int each_allocation(Run&& run, long most = 2000) {
    for (long nth = 1; nth <= most; ++nth) {
        run(nth);
        if (!failed()) return static_cast<int>(nth - 1);
    }
    return -1;
}

// The calling thread goes by `name` (15 bytes at most) while the object lives, so that failures can be aimed at
// it; when the object goes, the failures are turned off and the thread's own name is given back.
class ThreadNamed {
public:
    explicit ThreadNamed(const char* name);
    ~ThreadNamed();
    ThreadNamed(const ThreadNamed&) = delete;
    ThreadNamed& operator=(const ThreadNamed&) = delete;

private:
    char saved_[16] = {};
};

}  // namespace failing_allocations
