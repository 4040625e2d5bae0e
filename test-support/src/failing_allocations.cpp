#include "test_support/failing_allocations.hpp"

#include <sys/prctl.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "test_support/replaced_operator_new.hpp"

namespace failing_allocations {

namespace {

std::atomic<long> countdown{0};
std::atomic<bool> happened{false};
char target[16] = {};

bool on_target_thread() {
    char name[16] = {};
    ::prctl(PR_GET_NAME, name, 0, 0, 0);
    return std::strncmp(name, target, sizeof name) == 0;
}

}  // namespace

void fail_nth(const char* thread, long nth) {
    countdown = 0;
    if (nth == 0) return;
    std::strncpy(target, thread, sizeof target - 1);
    happened = false;
    countdown = nth;
}

bool failed() { return happened; }

}  // namespace failing_allocations

namespace test_support::replaced_operator_new {

void* allocate(std::size_t size, std::size_t alignment) noexcept {
    using namespace failing_allocations;
    if (countdown.load(std::memory_order_relaxed) > 0 && on_target_thread() &&
        countdown.fetch_sub(1, std::memory_order_relaxed) == 1) {
        happened = true;
        return nullptr;
    }
    if (alignment <= alignof(std::max_align_t)) return std::malloc(size);
    void* p = nullptr;
    return ::posix_memalign(&p, alignment, size) == 0 ? p : nullptr;
}

void release(void* pointer) noexcept { std::free(pointer); }

}  // namespace test_support::replaced_operator_new

