#include "model_types/memory_relief.hpp"

#include <malloc.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>
#include <thread>

namespace model_types::memory_relief {

struct Holder::State {
    Holder* holder = nullptr;  // null: the slot is free
    std::thread::id thread;
    // The last request the holder has let go for.
    std::atomic<std::uint64_t> answered{0};
    std::atomic<bool> idle{false};
};

namespace {

// Made once and never destroyed: a thread may still wait for memory while the process ends.
struct Table {
    std::mutex mutex;
    std::condition_variable cv;  // a holder let go, went idle or went away
    std::array<Holder::State, Holder::kMostHolders> slots;
    // Each wait for memory asks every holder with a number one higher.
    std::atomic<std::uint64_t> requested{0};
    std::atomic<std::size_t> waits{0};
};

Table& table() {
    // In static storage, not on the heap: the first wait for memory may come before any holder was made.
    alignas(Table) static unsigned char storage[sizeof(Table)];
    static Table* t = new (storage) Table();
    return *t;
}

}  // namespace

Holder::Holder() noexcept : state_(nullptr) {
    Table& t = table();
    std::lock_guard lock(t.mutex);
    for (State& slot : t.slots) {
        if (slot.holder != nullptr) continue;
        slot.holder = this;
        slot.thread = std::this_thread::get_id();
        slot.answered.store(t.requested.load());
        slot.idle.store(false);
        state_ = &slot;
        return;
    }
}

Holder::~Holder() {
    if (state_ == nullptr) return;
    Table& t = table();
    {
        std::lock_guard lock(t.mutex);
        state_->holder = nullptr;
    }
    t.cv.notify_all();
}

void Holder::answer_requests() noexcept {
    if (state_ == nullptr) return;
    Table& t = table();
    const std::uint64_t asked = t.requested.load(std::memory_order_acquire);
    if (state_->answered.load(std::memory_order_relaxed) >= asked) return;
    let_go();
    {
        std::lock_guard lock(t.mutex);
        state_->answered.store(asked);
    }
    t.cv.notify_all();
}

void Holder::set_idle(bool idle) noexcept {
    if (state_ == nullptr) return;
    Table& t = table();
    {
        std::lock_guard lock(t.mutex);
        state_->idle.store(idle);
    }
    if (idle) t.cv.notify_all();
}

void wait_for_memory(std::chrono::milliseconds wait) noexcept {
    Table& t = table();
    t.waits.fetch_add(1);
    const std::thread::id me = std::this_thread::get_id();
    std::array<Holder*, Holder::kMostHolders> mine{};
    std::array<bool, Holder::kMostHolders> was_idle{};
    std::size_t own = 0;
    std::uint64_t asked;
    {
        std::lock_guard lock(t.mutex);
        asked = t.requested.fetch_add(1) + 1;
        for (Holder::State& slot : t.slots) {
            if (slot.holder == nullptr || slot.thread != me) continue;
            was_idle[own] = slot.idle.load();
            // While this thread waits, another that runs out of memory must not wait for it.
            slot.idle.store(true);
            mine[own++] = slot.holder;
        }
    }
    if (own > 0) t.cv.notify_all();
    // This thread's own holders let go here and now; nothing else touches them meanwhile.
    for (std::size_t i = 0; i < own; ++i) {
        mine[i]->let_go();
        mine[i]->state_->answered.store(asked);
    }
    {
        std::unique_lock lock(t.mutex);
        t.cv.wait_for(lock, wait, [&] {
            for (const Holder::State& slot : t.slots) {
                if (slot.holder == nullptr || slot.thread == me || slot.idle.load()) continue;
                if (slot.answered.load() < asked) return false;
            }
            return true;
        });
        for (std::size_t i = 0; i < own; ++i) mine[i]->state_->idle.store(was_idle[i]);
    }
    ::malloc_trim(0);
}

std::size_t waits() noexcept { return table().waits.load(); }

}  // namespace model_types::memory_relief
