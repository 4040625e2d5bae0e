#pragma once
// A stuck-work watchdog. Workers register a unit of work under an identifier when they start it
// and remove it when it is done. A monitor thread of the watchdog's own checks the entries every
// check interval; as soon as more than `tolerated_stuck_count` entries are older than the
// threshold, the watchdog trips: it takes no new work and waits one more threshold (the grace
// period). If the map empties before (the work was only slow), it tells its hooks' `on_recovered`
// (when they have one) which work tripped it, goes back to watching at once, and the registrations
// held up meanwhile go through.
//
// What is still registered at the end of the grace period is named only once it has been
// registered for the threshold and the grace period together, each entry counting from its own
// registration: an entry younger than that is waited for until it has that age or goes. Once no
// entry is left that is neither gone nor named, the watchdog melts down if any is named (it hands
// them to its hooks' `on_meltdown` and refuses work for good), and otherwise goes back to watching
// as above.
//
// A registration while the watchdog has tripped waits until it is either watching again (the
// work is then recorded) or melted down. The test for tripping and the insert are one step under
// the map's lock, so nothing is recorded at the moment of a trip. A meltdown's `on_meltdown` is
// expected to end the process; until it returns, every registration (and `melted_down`) waits,
// so that no worker is refused, and winds its work up as if it were complete, while the meltdown
// is still on its way to ending the process. Only once `on_meltdown` has returned is work refused.
// A removal waits for it too: work the meltdown names is still in flight when `on_meltdown` runs,
// and none of it is handed on as done while the meltdown is on its way.
//
// The monitor thread is detached and keeps the watchdog alive through a shared reference; it
// ends after a meltdown, when `on_meltdown` returns. Memory that runs out for its own lists puts a
// trip or a meltdown off by a check interval, and costs an `on_recovered` line; anything else that
// escapes it ends the process as failed (model_types/thread_guard.hpp).
//
// Registering and removing work is cheap enough to do for every file of a scan: an identifier that
// comes back reuses its entry (the event is copied into the text already there), and removed entries
// are kept aside, node and all, for the next registrations (as many as kSpares, for work of a few
// identifiers at once), so that steady work allocates nothing.

#include <pthread.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <shared_mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "model_types/memory_relief.hpp"
#include "model_types/thread_guard.hpp"

namespace vorn_watchdog {

// Milliseconds since the process-wide watchdog epoch, fixed at its first use.
std::uint64_t millis_since_start();

// Reports that the monitor thread could not be started and ends the process with status 101.
[[noreturn]] void fail_thread_spawn(const std::system_error& error);

// The hooks interface a watchdog calls into. `HooksType` needs only a matching `on_meltdown`.
template <class ExecutorIdType, class EventType>
class Hooks {
public:
    virtual ~Hooks() = default;
    virtual void on_meltdown(std::vector<std::pair<ExecutorIdType, EventType>> stuck) = 0;
};

template <class EventType>
struct Entry {
    EventType event;
    std::uint64_t start = 0;  // millis_since_start() at registration
    std::atomic<bool> stuck{false};

    Entry(EventType e, std::uint64_t s) : event(std::move(e)), start(s) {}

    // Makes this the entry of a new registration.
    template <class E>
    void restart(const E& e, std::uint64_t s) {
        event = e;
        start = s;
        stuck.store(false);
    }
};

template <class ExecutorIdType, class EventType, class HooksType>
class Watchdog {
public:
    Watchdog(HooksType hooks, std::size_t tolerated_stuck_count, std::chrono::milliseconds threshold,
             std::chrono::milliseconds check_interval)
        : hooks_(std::move(hooks)),
          tolerated_stuck_count_(tolerated_stuck_count),
          threshold_(threshold),
          check_interval_(check_interval) {}

    // Not noexcept: the condition variables are made anew, and that takes memory.
    Watchdog(Watchdog&& other)
        : entries_(std::move(other.entries_)),
          hooks_(std::move(other.hooks_)),
          tolerated_stuck_count_(other.tolerated_stuck_count_),
          threshold_(other.threshold_),
          check_interval_(other.check_interval_),
          state_(other.state_),
          meltdown_over_(other.meltdown_over_) {}

    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;
    Watchdog& operator=(Watchdog&&) = delete;

    // Moves the watchdog into shared ownership and starts its monitor thread. Memory that runs out throws
    // std::bad_alloc, with no thread started.
    static std::shared_ptr<Watchdog> start(Watchdog&& watchdog) {
        auto shared = std::make_shared<Watchdog>(std::move(watchdog));
        const auto monitor = [shared] {
            ::pthread_setname_np(::pthread_self(), "scan-watchdog");  // for profilers and top -H
            model_types::run_guarded("watchdog", [&] { shared->monitor(); });
        };
        try {
            std::thread(monitor).detach();
        } catch (const std::system_error&) {
            // The system had no room for the thread (memory, or the limit of processes and threads): asked once
            // more, after a wait for memory.
            model_types::memory_relief::wait_for_memory();
            try {
                std::thread(monitor).detach();
            } catch (const std::system_error& e) {
                fail_thread_spawn(e);
            }
        }
        return shared;
    }

    // True when the work is refused (nothing recorded); otherwise records the work under `id`,
    // replacing any earlier entry of that id, and answers false. While the watchdog has tripped the
    // call waits for its decision, and after a meltdown for `on_meltdown` to return. `event` is
    // anything an EventType can be assigned from.
    template <class E>
    bool on_work_start(const ExecutorIdType& id, const E& event) {
        return register_work(id, event, std::nullopt);
    }

    // The same for work that began earlier, at `since` (millis_since_start()), which its age counts from.
    template <class E>
    bool on_work_start_at(const ExecutorIdType& id, const E& event, std::uint64_t since) {
        return register_work(id, event, since);
    }

    // Removes the entry of `id`, if there is one. After a meltdown decision it waits until `on_meltdown` has
    // returned.
    void on_work_end(const ExecutorIdType& id) {
        std::unique_lock lock(mutex_);
        if (state_ == State::MeltedDown) settle(lock);
        if (auto node = entries_.extract(id)) {
            for (auto& spare : spares_) {
                if (!spare.empty()) continue;
                spare = std::move(node);
                break;
            }
            if (state_ == State::Tripped) {
                ++removals_;
                lock.unlock();
                removed_.notify_all();
            }
        }
    }

    // True when the watchdog has melted down. Waits as a registration does: while it has tripped,
    // for its decision, and after a meltdown, until `on_meltdown` has returned.
    bool melted_down() {
        std::unique_lock lock(mutex_);
        return state_ != State::Watching && settle(lock);
    }

    // True while the watchdog watches (not tripped, not melted down).
    bool is_accepting() const {
        std::shared_lock lock(mutex_);
        return state_ == State::Watching;
    }

    std::size_t entry_count() const {
        std::shared_lock lock(mutex_);
        return entries_.size();
    }

    std::chrono::milliseconds check_interval() const { return check_interval_; }

private:
    template <class E>
    bool register_work(const ExecutorIdType& id, const E& event, std::optional<std::uint64_t> since) {
        std::unique_lock lock(mutex_);
        if (state_ != State::Watching && settle(lock)) return true;
        const std::uint64_t start = since ? *since : millis_since_start();
        if (auto it = entries_.find(id); it != entries_.end()) {
            it->second->restart(event, start);
            return false;
        }
        for (auto& spare : spares_) {
            if (spare.empty()) continue;
            spare.key() = id;
            spare.mapped()->restart(event, start);
            entries_.insert(std::move(spare));
            return false;
        }
        entries_.emplace(id, std::make_unique<Entry<EventType>>(EventType(event), start));
        return false;
    }

    void monitor() {
        for (;;) {
            std::vector<std::pair<ExecutorIdType, EventType>> tripped = watch();
            std::vector<std::pair<ExecutorIdType, EventType>> remaining;
            {
                std::unique_lock lock(mutex_);
                grace(lock);
                // What is left is named; a list that memory runs out for is made again a check interval later.
                while (!entries_.empty()) {
                    try {
                        remaining.reserve(entries_.size());
                        for (auto& [id, entry] : entries_) remaining.emplace_back(id, entry->event);
                        break;
                    } catch (const std::bad_alloc&) {
                        remaining.clear();
                        removed_.wait_for(lock, check_interval_);
                    }
                }
                if (!entries_.empty()) state_ = State::MeltedDown;
            }
            if (!remaining.empty()) {
                hooks_.on_meltdown(std::move(remaining));
                {
                    std::lock_guard lock(mutex_);
                    meltdown_over_ = true;
                }
                resumed_.notify_all();
                return;
            }
            // Only slow: its line first, then the work held up meanwhile goes on, so that nothing that work does
            // comes before the line.
            if constexpr (requires { hooks_.on_recovered(std::move(tripped)); }) {
                try {
                    hooks_.on_recovered(std::move(tripped));
                } catch (const std::bad_alloc&) {
                    // Only a line of news: the watchdog watches on without it.
                }
            }
            {
                std::lock_guard lock(mutex_);
                state_ = State::Watching;
            }
            resumed_.notify_all();
        }
    }

    // Checks every check interval until more than the tolerated count of entries are older than the
    // threshold; then trips, under the same lock, and answers those entries.
    std::vector<std::pair<ExecutorIdType, EventType>> watch() {
        const auto threshold_ms = static_cast<std::uint64_t>(threshold_.count());
        for (;;) {
            std::this_thread::sleep_for(check_interval_);
            const std::uint64_t now = millis_since_start();
            std::size_t stuck = 0;
            {
                std::shared_lock lock(mutex_);
                for (auto& [id, entry] : entries_) {
                    const std::uint64_t age = now > entry->start ? now - entry->start : 0;
                    if (age > threshold_ms) {
                        entry->stuck.store(true);
                        ++stuck;
                    }
                }
            }
            if (stuck <= tolerated_stuck_count_) continue;
            std::unique_lock lock(mutex_);
            std::vector<std::pair<ExecutorIdType, EventType>> tripped;
            try {
                for (auto& [id, entry] : entries_)
                    if (entry->stuck.load()) tripped.emplace_back(id, entry->event);
            } catch (const std::bad_alloc&) {
                continue;  // no memory for the list: the next check trips
            }
            if (tripped.size() <= tolerated_stuck_count_) continue;  // gone since the check
            state_ = State::Tripped;
            return tripped;
        }
    }

    // The grace period after a trip, cut short when the last entry goes; then, for as long as an entry is
    // younger than the threshold and the grace period together, until it has that age or goes.
    void grace(std::unique_lock<std::shared_mutex>& lock) {
        removed_.wait_for(lock, threshold_, [&] { return entries_.empty(); });
        const auto full = static_cast<std::uint64_t>(2 * threshold_.count());
        for (;;) {
            const std::uint64_t now = millis_since_start();
            std::uint64_t wait = 0;
            for (auto& [id, entry] : entries_) {
                const std::uint64_t age = now > entry->start ? now - entry->start : 0;
                if (age < full) wait = std::max(wait, full - age);
            }
            if (wait == 0) return;
            const std::uint64_t seen = removals_;
            removed_.wait_for(lock, std::chrono::milliseconds(wait), [&] { return removals_ != seen; });
        }
    }

    // Waits, with the lock held, until the watchdog watches again or its meltdown is over; true for
    // a meltdown.
    bool settle(std::unique_lock<std::shared_mutex>& lock) {
        resumed_.wait(lock, [this] { return state_ == State::Watching || meltdown_over_; });
        return state_ == State::MeltedDown;
    }

    enum class State { Watching, Tripped, MeltedDown };

    using Map = std::unordered_map<ExecutorIdType, std::unique_ptr<Entry<EventType>>>;
    static constexpr std::size_t kSpares = 2;

    mutable std::shared_mutex mutex_;
    Map entries_;
    std::array<typename Map::node_type, kSpares> spares_;  // removed entries, kept for the next registrations
    HooksType hooks_;
    std::size_t tolerated_stuck_count_;
    std::chrono::milliseconds threshold_;
    std::chrono::milliseconds check_interval_;
    State state_ = State::Watching;             // under mutex_
    bool meltdown_over_ = false;                // under mutex_: on_meltdown has returned
    std::uint64_t removals_ = 0;                // under mutex_: entries removed while tripped
    std::condition_variable_any removed_;       // the monitor, in the grace period: an entry went
    std::condition_variable_any resumed_;       // registrations held up: watching again, or the meltdown over
};

}  // namespace vorn_watchdog
