#pragma once
// The read-write lock of the per-file caches: any number of readers, or one writer. A thread that has to
// wait sleeps until the lock is released (no spinning: a writer may hold it across a slow read). Made for
// the case the caches live in, where it is never contended: taking and releasing it is one atomic
// operation each, and waking anyone costs nothing when no one waits. Meets the standard's SharedMutex
// requirements, so std::unique_lock and std::shared_lock take it.

#include <atomic>
#include <cstdint>

namespace scanner_core_common_impls {

class ReadWriteLock {
public:
    ReadWriteLock() = default;
    ReadWriteLock(const ReadWriteLock&) = delete;
    ReadWriteLock& operator=(const ReadWriteLock&) = delete;

    void lock() noexcept {
        std::uint32_t seen = 0;
        while (!state_.compare_exchange_weak(seen, kWriter, std::memory_order_acquire, std::memory_order_relaxed)) {
            if (seen != 0) state_.wait(seen, std::memory_order_relaxed);
            seen = 0;
        }
    }
    bool try_lock() noexcept {
        std::uint32_t seen = 0;
        return state_.compare_exchange_strong(seen, kWriter, std::memory_order_acquire, std::memory_order_relaxed);
    }
    void unlock() noexcept {
        state_.store(0, std::memory_order_release);
        state_.notify_all();
    }

    void lock_shared() noexcept {
        std::uint32_t seen = state_.load(std::memory_order_relaxed);
        for (;;) {
            if (seen & kWriter) {
                state_.wait(seen, std::memory_order_relaxed);
                seen = state_.load(std::memory_order_relaxed);
            } else if (state_.compare_exchange_weak(seen, seen + 1, std::memory_order_acquire,
                                                    std::memory_order_relaxed)) {
                return;
            }
        }
    }
    bool try_lock_shared() noexcept {
        std::uint32_t seen = state_.load(std::memory_order_relaxed);
        while (!(seen & kWriter)) {
            if (state_.compare_exchange_weak(seen, seen + 1, std::memory_order_acquire, std::memory_order_relaxed))
                return true;
        }
        return false;
    }
    void unlock_shared() noexcept {
        // The last reader out lets a waiting writer in.
        if (state_.fetch_sub(1, std::memory_order_release) == 1) state_.notify_all();
    }

private:
    static constexpr std::uint32_t kWriter = 0x80000000u;
    std::atomic<std::uint32_t> state_{0};  // the writer bit, or the number of readers
};

}  // namespace scanner_core_common_impls
