#pragma once
// A first-in, first-out queue of bounded length whose room is made once, when it is built: putting an item in and
// taking one out never allocate, so that a queue of the scan's items can be filled and emptied while memory runs
// out.

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

namespace scan_pipeline::detail {

template <class T>
class FixedRing {
public:
    explicit FixedRing(std::size_t capacity) : slots_(capacity > 0 ? capacity : 1) {}

    std::size_t capacity() const { return slots_.size(); }
    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    bool full() const { return count_ == slots_.size(); }

    // At the back; the queue must not be full.
    void push(T item) {
        slots_[(head_ + count_) % slots_.size()].emplace(std::move(item));
        ++count_;
    }
    // The first item, left in place; the queue must not be empty.
    T& front() { return *slots_[head_]; }
    // Takes the first item out; the queue must not be empty.
    T pop() {
        T item = std::move(*slots_[head_]);
        slots_[head_].reset();
        head_ = (head_ + 1) % slots_.size();
        --count_;
        return item;
    }
    void clear() {
        while (!empty()) (void)pop();
    }

    // Each item in queue order.
    template <class F>
    void for_each(F&& f) {
        for (std::size_t i = 0; i < count_; ++i) f(*slots_[(head_ + i) % slots_.size()]);
    }

private:
    std::vector<std::optional<T>> slots_;
    std::size_t head_ = 0;
    std::size_t count_ = 0;
};

}  // namespace scan_pipeline::detail
