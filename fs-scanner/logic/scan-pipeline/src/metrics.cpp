/*
 * Formats durations, rates and scan reports as text, and runs a background thread that rewrites a
 * progress line at a fixed interval. ScanMetrics keeps atomic counters and an optional frozen
 * running time guarded by a mutex. write_report sends each line through a caller's writer and
 * stops at the first failed write, and report gathers those lines into a string. ProgressTask
 * starts its thread in the constructor. stop clears running_, wakes the waiting thread and joins
 * it, after which the thread writes closing_.
 */
#include "scan_pipeline/metrics.hpp"

#include <pthread.h>

#include <cmath>
#include <cstdio>
#include <new>
#include <system_error>

#include "model_types/thread_guard.hpp"

namespace scan_pipeline::metrics {

namespace {

// "." + the fraction's digits with trailing zeros removed, or nothing when it is zero.
std::string fraction(std::uint64_t value, int digits) {
    if (value == 0) return {};
    std::string s = std::to_string(value);
    // Pads with leading zeros to `digits` places; callers pass a remainder below 10^digits, so the
    // count is never negative. For example, 5000 with 6 digits becomes "005000", then "005" once
    // trailing zeros are stripped, giving ".005".
    s.insert(0, static_cast<std::size_t>(digits) - s.size(), '0');
    while (!s.empty() && s.back() == '0') s.pop_back();
    return "." + s;
}

}  // namespace

std::string duration_text(std::chrono::nanoseconds d) {
    // Negative durations are clamped to zero.
    const auto ns = static_cast<std::uint64_t>(d.count() < 0 ? 0 : d.count());
    // For example, 1,500,000,000 ns gives "1" plus ".5" plus "s", which is "1.5s".
    if (ns >= 1'000'000'000ull) return std::to_string(ns / 1'000'000'000ull) + fraction(ns % 1'000'000'000ull, 9) + "s";
    if (ns >= 1'000'000ull) return std::to_string(ns / 1'000'000ull) + fraction(ns % 1'000'000ull, 6) + "ms";
    if (ns >= 1'000ull) return std::to_string(ns / 1'000ull) + fraction(ns % 1'000ull, 3) + "\xC2\xB5s";
    return std::to_string(ns) + "ns";
}

std::string rate_text(double rate) {
    if (std::isnan(rate)) return "NaN";
    if (std::isinf(rate)) return rate > 0 ? "inf" : "-inf";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", rate);
    return buf;
}

double seconds(std::chrono::nanoseconds d) {
    const auto ns = d.count();
    // Whole seconds and the remainder are converted separately, so 2,250,000,000 ns gives 2 + 0.25
    // = 2.25.
    return static_cast<double>(ns / 1'000'000'000) + static_cast<double>(ns % 1'000'000'000) / 1e9;
}

ScanMetrics::ScanMetrics(const dal_traits::FilesystemTraversalMetrics* traversal_metrics)
    : start_(Clock::now()), traversal_metrics_(traversal_metrics) {}

// The copy has no traversal metrics, so its report leaves out the traversal lines. The chronometer
// is copied only if its lock is free at that moment.
ScanMetrics::ScanMetrics(const ScanMetrics& other) : start_(other.start_), traversal_metrics_(nullptr) {
    inspected_entries_count_ = other.inspected_entries_count_.load();
    extracted_metadata_count_ = other.extracted_metadata_count_.load();
    inspection_errors_count_ = other.inspection_errors_count_.load();
    extraction_errors_count_ = other.extraction_errors_count_.load();
    sink_errors_count_ = other.sink_errors_count_.load();
    std::unique_lock lock(other.chronometer_mutex_, std::try_to_lock);
    if (lock.owns_lock()) chronometer_ = other.chronometer_;
}

std::chrono::nanoseconds ScanMetrics::running_time() const {
    // If the mutex is busy, this returns the elapsed time since start_ instead of blocking.
    std::unique_lock lock(chronometer_mutex_, std::try_to_lock);
    if (lock.owns_lock() && chronometer_) return *chronometer_;
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start_);
}

bool ScanMetrics::write_report(const TextWriter& write) const {
    const auto running = running_time();
    // A zero value here makes the rates inf or NaN, which rate_text prints as words.
    const double secs = seconds(running);
    const auto counted = [&](const char* name, std::uint32_t n) {
        return write(std::string("  ") + name + ": " + std::to_string(n) + " -- " +
                     rate_text(static_cast<double>(n) / secs) + "/s\n");
    };
    const auto plain = [&](const char* name, std::uint32_t n) {
        return write(std::string("  ") + name + ": " + std::to_string(n) + "\n");
    };
    if (!write("ScanMetrics: \n")) return false;
    if (!write("  running time: " + duration_text(running) + "\n")) return false;
    if (!counted("inspected_entries_count", get_inspected_entries_count())) return false;
    if (!counted("extracted_metadata_count", get_extracted_metadata_count())) return false;
    // The traversal lines appear between the counts and the error counts, and only when a
    // traversal source was given.
    if (traversal_metrics_ && !traversal_metrics_->inner_fmt(write)) return false;
    if (!plain("inspection_errors_count", get_inspection_errors_count())) return false;
    if (!plain("extraction_errors_count", get_extraction_errors_count())) return false;
    return plain("sink_errors_count", get_sink_errors_count());
}

std::string ScanMetrics::report() const {
    std::string out;
    // This writer never fails, so every line is appended.
    write_report([&](std::string_view s) {
        out += s;
        return true;
    });
    return out;
}

std::string progress_line(std::uint32_t traversed, double rate, std::uint32_t extracted) {
    // The trailing spaces blank out what remains of a longer earlier line, and the backspaces move
    // the cursor back over them.
    return "\rProgress: " + std::to_string(traversed) + " files @ " + rate_text(rate) + "/s -- " +
           std::to_string(extracted) + " entries found...      \b\b\b\b\b";
}

// A row of spaces erases the progress line before the newline.
std::string progress_closing_line() { return "\r" + std::string(81, ' ') + "\r\n"; }

ProgressTask::ProgressTask(std::chrono::steady_clock::time_point start,
                           const dal_traits::FilesystemTraversalMetrics& traversal,
                           std::shared_ptr<const ScanMetrics> metrics, Options options)
    : start_(start), traversal_(traversal), metrics_(std::move(metrics)), options_(std::move(options)) {
    try {
        thread_ = std::thread([this] { model_types::run_guarded("progress", [this] { run(); }); });
    } catch (const std::system_error&) {
        running_ = false;  // no progress line; the scan goes on without it
    }
}

ProgressTask::~ProgressTask() { stop(); }

void ProgressTask::stop() {
    {
        std::lock_guard lock(mutex_);
        // running_ is set under the mutex so the thread cannot miss it between its check and its
        // wait.
        running_ = false;
    }
    cv_.notify_all();
    // The joinable check covers a thread that never started and a second call from the destructor.
    if (thread_.joinable()) thread_.join();
}

void ProgressTask::run() {
    ::pthread_setname_np(::pthread_self(), "scan-progress");  // for profilers and top -H
    std::unique_lock lock(mutex_);
    for (;;) {
        if (!running_) {
            lock.unlock();
            options_.write(closing_);
            return;
        }
        // The lock is released while counting and writing, so a slow write never blocks stop().
        lock.unlock();
        const std::uint32_t traversed = traversal_.get_traversed_entries_count();
        const double elapsed = seconds(std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::steady_clock::now() - start_));
        std::string line;
        try {
            line = progress_line(traversed, static_cast<double>(traversed) / elapsed,
                                 metrics_->get_extracted_metadata_count());
        } catch (const std::bad_alloc&) {
            // This tick's line is passed over; the next one is tried again.
        }
        // A failed write ends the thread without writing the closing line.
        if (!line.empty() && !options_.write(line)) return;
        lock.lock();
        // notify_all in stop ends this wait early, and the predicate ignores spurious wake-ups.
        cv_.wait_for(lock, options_.interval, [this] { return !running_; });
    }
}

}  // namespace scan_pipeline::metrics
