#pragma once
// The counters every traversal keeps: a start instant (monotonic), a chronometer that is only ever tried,
// never waited for, and three wrapping 32-bit atomic counters. Safe to use from any thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace dal_traits {

class FilesystemTraversalMetrics {
public:
    using Clock = std::chrono::steady_clock;

    // `new`: start instant now, chronometer empty, counters 0.
    FilesystemTraversalMetrics() : FilesystemTraversalMetrics(Clock::now()) {}
    // The same with a given start instant.
    explicit FilesystemTraversalMetrics(Clock::time_point start) : start_(start) {}

    FilesystemTraversalMetrics(const FilesystemTraversalMetrics&) = delete;
    FilesystemTraversalMetrics& operator=(const FilesystemTraversalMetrics&) = delete;

    void inc_traversed_entries_count() { traversed_.fetch_add(1); }
    void inc_excluded_entries_count() { excluded_.fetch_add(1); }
    void inc_errors_count() { errors_.fetch_add(1); }

    std::uint32_t get_traversed_entries_count() const { return traversed_.load(); }
    std::uint32_t get_excluded_entries_count() const { return excluded_.load(); }
    std::uint32_t get_errors_count() const { return errors_.load(); }

    Clock::time_point start_instant() const { return start_; }

    // Records the time elapsed since the start instant, replacing an earlier record, when the chronometer's
    // lock is free at once; does nothing when it is busy.
    void stop_chronometer();

    // The recorded duration when the chronometer's lock is free at once and one is recorded, otherwise the
    // time elapsed since the start instant.
    std::chrono::nanoseconds elapsed() const;

    // Writes the three report lines through `write`, which answers false when its output fails; stops at
    // the first refused line and answers false then.
    //   "  traversed_entries_count: N -- R.RR/s\n"
    //   "  excluded_entries_count: N\n"
    //   "  traversal_errors_count: N\n"
    bool inner_fmt(const std::function<bool(std::string_view)>& write) const;
    // The same, appended to a text.
    void inner_fmt(std::string& out) const;
    // The same, written to a C stream; false when a write fails.
    bool inner_fmt(std::FILE* out) const;

private:
    Clock::time_point start_;
    mutable std::mutex chronometer_mutex_;
    std::optional<std::chrono::nanoseconds> chronometer_;
    std::atomic<std::uint32_t> traversed_{0};
    std::atomic<std::uint32_t> excluded_{0};
    std::atomic<std::uint32_t> errors_{0};
};

}  // namespace dal_traits
