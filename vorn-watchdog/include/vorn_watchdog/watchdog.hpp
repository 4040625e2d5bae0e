#pragma once
// A stuck-work watchdog. Workers register a unit of work under an identifier when they start it
// and remove it when it is done. A monitor thread of the watchdog's own checks the entries every
// check interval; as soon as more than `tolerated_stuck_count` entries are older than the
// threshold, the watchdog stops accepting work for good, waits one more threshold (the grace
// period) and, if entries are still registered then, hands them to its hooks' `on_meltdown`.
//
// The monitor thread is detached and keeps the watchdog alive through a shared reference; it
// ends after the grace period (quietly, or after `on_meltdown` returns).
//
// Registering and removing work is cheap enough to do for every file of a scan: an identifier that
// comes back reuses its entry (the event is copied into the text already there), and a removed entry
// is kept aside, node and all, for the next registration, so that steady work allocates nothing.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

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
    void restart(const EventType& e, std::uint64_t s) {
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

    Watchdog(Watchdog&& other) noexcept
        : entries_(std::move(other.entries_)),
          hooks_(std::move(other.hooks_)),
          tolerated_stuck_count_(other.tolerated_stuck_count_),
          threshold_(other.threshold_),
          check_interval_(other.check_interval_),
          accepting_(other.accepting_.load()) {}

    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;
    Watchdog& operator=(Watchdog&&) = delete;

    // Moves the watchdog into shared ownership and starts its monitor thread.
    static std::shared_ptr<Watchdog> start(Watchdog&& watchdog) {
        auto shared = std::make_shared<Watchdog>(std::move(watchdog));
        try {
            std::thread([shared] { shared->monitor(); }).detach();
        } catch (const std::system_error& e) {
            fail_thread_spawn(e);
        }
        return shared;
    }

    // True when the work is refused (nothing recorded); otherwise records the work under `id`,
    // replacing any earlier entry of that id, and answers false.
    bool on_work_start(const ExecutorIdType& id, const EventType& event) {
        if (!accepting_.load()) return true;
        const std::uint64_t start = millis_since_start();
        std::unique_lock lock(mutex_);
        if (auto it = entries_.find(id); it != entries_.end()) {
            it->second->restart(event, start);
        } else if (!spare_.empty()) {
            spare_.key() = id;
            spare_.mapped()->restart(event, start);
            entries_.insert(std::move(spare_));
            spare_ = {};
        } else {
            entries_.emplace(id, std::make_unique<Entry<EventType>>(event, start));
        }
        return false;
    }

    void on_work_end(const ExecutorIdType& id) {
        std::unique_lock lock(mutex_);
        auto node = entries_.extract(id);
        if (node && spare_.empty()) spare_ = std::move(node);
    }

    bool is_accepting() const { return accepting_.load(); }

    std::size_t entry_count() const {
        std::shared_lock lock(mutex_);
        return entries_.size();
    }

private:
    void monitor() {
        for (;;) {
            std::this_thread::sleep_for(check_interval_);
            const std::uint64_t now = millis_since_start();
            const auto threshold_ms = static_cast<std::uint64_t>(threshold_.count());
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
            if (stuck > tolerated_stuck_count_) break;
        }
        accepting_.store(false);
        std::this_thread::sleep_for(threshold_);
        std::vector<std::pair<ExecutorIdType, EventType>> remaining;
        {
            std::shared_lock lock(mutex_);
            for (auto& [id, entry] : entries_) remaining.emplace_back(id, entry->event);
        }
        if (remaining.empty()) return;
        hooks_.on_meltdown(std::move(remaining));
    }

    using Map = std::unordered_map<ExecutorIdType, std::unique_ptr<Entry<EventType>>>;

    mutable std::shared_mutex mutex_;
    Map entries_;
    typename Map::node_type spare_;  // a removed entry, kept for the next registration
    HooksType hooks_;
    std::size_t tolerated_stuck_count_;
    std::chrono::milliseconds threshold_;
    std::chrono::milliseconds check_interval_;
    std::atomic<bool> accepting_{true};
};

}  // namespace vorn_watchdog
