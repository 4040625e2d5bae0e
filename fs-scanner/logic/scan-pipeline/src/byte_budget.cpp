/*
 * Counts the whole-file bytes the read-ahead holds under one mutex: reserve waits on the condition
 * variable until a size fits, while release, poke and close wake the waiters.
 */
#include "byte_budget.hpp"

namespace scan_pipeline::detail {

bool ByteBudget::reserve(std::uint64_t n, const std::function<bool()>& give_up) {
    // A size beyond capacity could never fit, so it fails before locking instead of waiting.
    if (n > capacity_) return false;
    std::unique_lock lock(mutex_);
    for (;;) {
        if (closed_ || give_up()) return false;
        if (fits(n)) {
            held_ += n;
            return true;
        }
        ++waiting_;
        cv_.wait(lock);
        --waiting_;
    }
}

void ByteBudget::hold(std::uint64_t n) {
    std::lock_guard lock(mutex_);
    held_ += n;
}

void ByteBudget::release(std::uint64_t n) {
    bool wake;
    {
        std::lock_guard lock(mutex_);
        // Clamped: releasing 10 with 4 held leaves 0, not a wrapped count.
        held_ -= n < held_ ? n : held_;
        wake = waiting_ > 0;
    }
    if (wake) cv_.notify_all();
}

void ByteBudget::poke() {
    bool wake;
    {
        std::lock_guard lock(mutex_);
        wake = waiting_ > 0;
    }
    if (wake) cv_.notify_all();
}

void ByteBudget::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    cv_.notify_all();
}

std::uint64_t ByteBudget::held() const {
    std::lock_guard lock(mutex_);
    return held_;
}

}  // namespace scan_pipeline::detail
