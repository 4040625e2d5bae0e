#pragma once
// The bytes of whole files that the read-ahead may hold: files read and extracted ahead of their turn and
// not yet let go of by the chain.
//
// A worker reserves a file's size before it reads the file whole, and waits while that does not fit; a file
// larger than the whole budget is never reserved: the chain's thread reads and extracts it at its turn (a
// worker's memory, once it has held a large file, mostly stays with the process). A waiting worker gives
// up when the budget is closed or when the question it was given (its file's turn has come) answers true.
// The chain's thread holds what it reads itself without waiting (it may go over the capacity: no worker
// reserves anything then). Bytes are given back through the BudgetShare that holds them.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace scan_pipeline::detail {

class ByteBudget {
public:
    explicit ByteBudget(std::uint64_t capacity) : capacity_(capacity) {}
    ByteBudget(const ByteBudget&) = delete;
    ByteBudget& operator=(const ByteBudget&) = delete;

    // Holds `n` bytes once they fit; false when it gave up first, or at once when `n` is more than the
    // whole budget. `give_up` is asked under the budget's lock, before waiting and after every wake-up.
    bool reserve(std::uint64_t n, const std::function<bool()>& give_up);
    // Holds `n` bytes at once, whatever is held already.
    void hold(std::uint64_t n);
    void release(std::uint64_t n);
    // Wakes the waiting workers to ask their question again.
    void poke();
    // Every waiting and later reserve gives up.
    void close();

    std::uint64_t held() const;

private:
    bool fits(std::uint64_t n) const { return held_ <= capacity_ && n <= capacity_ - held_; }

    const std::uint64_t capacity_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::uint64_t held_ = 0;
    std::size_t waiting_ = 0;
    bool closed_ = false;
};

// Bytes held of a budget, given back when the share is reset or destroyed.
class BudgetShare {
public:
    BudgetShare() = default;
    BudgetShare(std::shared_ptr<ByteBudget> budget, std::uint64_t bytes) : budget_(std::move(budget)), bytes_(bytes) {}
    BudgetShare(BudgetShare&& other) noexcept
        : budget_(std::move(other.budget_)), bytes_(std::exchange(other.bytes_, 0)) {}
    BudgetShare& operator=(BudgetShare&& other) noexcept {
        if (this != &other) {
            reset();
            budget_ = std::move(other.budget_);
            bytes_ = std::exchange(other.bytes_, 0);
        }
        return *this;
    }
    BudgetShare(const BudgetShare&) = delete;
    BudgetShare& operator=(const BudgetShare&) = delete;
    ~BudgetShare() { reset(); }

    // Holds `more` bytes besides, at once (a file found longer than reserved).
    void grow(std::uint64_t more) {
        if (!budget_ || more == 0) return;
        budget_->hold(more);
        bytes_ += more;
    }
    std::uint64_t bytes() const { return bytes_; }
    void reset() {
        if (budget_ && bytes_ > 0) budget_->release(bytes_);
        budget_.reset();
        bytes_ = 0;
    }

private:
    std::shared_ptr<ByteBudget> budget_;
    std::uint64_t bytes_ = 0;
};

}  // namespace scan_pipeline::detail
