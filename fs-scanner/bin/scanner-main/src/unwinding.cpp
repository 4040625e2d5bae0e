#include "scanner_main/unwinding.hpp"

#include <pthread.h>

namespace scanner_main {

namespace {

struct Unwound {};

void throw_from_once() { throw Unwound{}; }

}  // namespace

void set_up_unwinding() noexcept {
    // The once control is left as it was by an exception (glibc's own cleanup, which is what needs the link).
    pthread_once_t once = PTHREAD_ONCE_INIT;
    try {
        (void)pthread_once(&once, throw_from_once);
    } catch (const Unwound&) {
    }
}

}  // namespace scanner_main
