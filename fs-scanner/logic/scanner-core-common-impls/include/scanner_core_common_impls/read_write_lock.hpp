#pragma once
// The read-write lock of the per-file caches: any number of readers, or one writer. A thread that has to
// wait sleeps until the lock is released (no spinning: a writer may hold it across a slow read). Made for
// the case the caches live in, where it is never contended: taking and releasing it is one atomic
// operation each, and a release makes no system call unless someone waits. Meets the standard's SharedMutex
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
        std::uint32_t seen = state_.load(std::memory_order_relaxed);
        for (;;) {
            if ((seen & ~kWaiting) == 0) {
                if (state_.compare_exchange_weak(seen, kWriter | seen, std::memory_order_acquire,
                                                 std::memory_order_relaxed))
                    return;
                continue;
            }
            sleep_while(seen);
            seen = state_.load(std::memory_order_relaxed);
        }
    }
    bool try_lock() noexcept {
        std::uint32_t seen = state_.load(std::memory_order_relaxed);
        while ((seen & ~kWaiting) == 0) {
            if (state_.compare_exchange_weak(seen, kWriter | seen, std::memory_order_acquire,
                                             std::memory_order_relaxed))
                return true;
        }
        return false;
    }
    void unlock() noexcept {
        if (state_.exchange(0, std::memory_order_release) & kWaiting) state_.notify_all();
    }

    void lock_shared() noexcept {
        std::uint32_t seen = state_.load(std::memory_order_relaxed);
        for (;;) {
            if (seen & kWriter) {
                sleep_while(seen);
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
        const std::uint32_t before = state_.fetch_sub(1, std::memory_order_release);
        if ((before & kReaders) == 1 && (before & kWaiting)) {
            state_.fetch_and(~kWaiting, std::memory_order_relaxed);
            state_.notify_all();
        }
    }

private:
    static constexpr std::uint32_t kWriter = 0x80000000u;
    // Someone sleeps, or is about to, until the lock changes: only then does a release wake anyone (a
    // wake-up is a system call even when no one sleeps).
    static constexpr std::uint32_t kWaiting = 0x40000000u;
    static constexpr std::uint32_t kReaders = 0x3FFFFFFFu;

    // Sleeps until the lock's state is no longer `seen` (with the waiting mark), after marking it.
    void sleep_while(std::uint32_t seen) noexcept {
        if (!(seen & kWaiting) &&
            !state_.compare_exchange_strong(seen, seen | kWaiting, std::memory_order_relaxed, std::memory_order_relaxed))
            return;  // it changed meanwhile: look again
        state_.wait(seen | kWaiting, std::memory_order_relaxed);
    }

    std::atomic<std::uint32_t> state_{0};  // the writer bit, the waiting mark and the number of readers
};

}  // namespace scanner_core_common_impls
