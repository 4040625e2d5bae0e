#pragma once
// Module `metrics`: the scan's counters, their report and the progress line.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "dal_traits/metrics.hpp"
#include "model_types/console.hpp"

namespace scan_pipeline::metrics {

// "90.5s", "2s", "3.000000001s", "850ms", "1.25ms", "1.5µs", "999ns".
std::string duration_text(std::chrono::nanoseconds d);
// Two decimals, rounded to nearest; "inf" and "NaN" for those values.
std::string rate_text(double rate);
// Seconds as a double: whole seconds plus nanoseconds / 1e9.
double seconds(std::chrono::nanoseconds d);

// Writes one piece of text; answers false when the output failed.
using TextWriter = std::function<bool(std::string_view)>;

class ScanMetrics {
public:
    using Clock = std::chrono::steady_clock;

    explicit ScanMetrics(const dal_traits::FilesystemTraversalMetrics* traversal_metrics = nullptr);
    // A copy: same start, counters read once each, the recorded running time when the source's
    // chronometer is free at that moment, and no link to the traversal's counters.
    ScanMetrics(const ScanMetrics& other);
    ScanMetrics& operator=(const ScanMetrics&) = delete;

    void inc_inspected_entries_count() { inspected_entries_count_.fetch_add(1); }
    void inc_extracted_metadata_count() { extracted_metadata_count_.fetch_add(1); }
    void inc_extraction_errors_count() { extraction_errors_count_.fetch_add(1); }
    // One scanned object the sink could not deliver.
    void inc_sink_errors_count() { sink_errors_count_.fetch_add(1); }
    // One scanned object the sink could not write or send for want of memory, even once more: its file's error
    // in place of one of its records, so that the counts stay those of the lines.
    void record_lost_to_memory() {
        extracted_metadata_count_.fetch_sub(1);
        extraction_errors_count_.fetch_add(1);
    }

    std::uint32_t get_inspected_entries_count() const { return inspected_entries_count_.load(); }
    std::uint32_t get_extracted_metadata_count() const { return extracted_metadata_count_.load(); }
    std::uint32_t get_inspection_errors_count() const { return inspection_errors_count_.load(); }
    std::uint32_t get_extraction_errors_count() const { return extraction_errors_count_.load(); }
    std::uint32_t get_sink_errors_count() const { return sink_errors_count_.load(); }

    Clock::time_point start() const { return start_; }
    const dal_traits::FilesystemTraversalMetrics* traversal_metrics() const { return traversal_metrics_; }

    // The recorded running time when the chronometer is free and holds one, else the time since start.
    std::chrono::nanoseconds running_time() const;

    // The metrics report, line by line; stops and answers false at the first failed write.
    bool write_report(const TextWriter& write) const;
    std::string report() const;

private:
    Clock::time_point start_;
    mutable std::mutex chronometer_mutex_;
    std::optional<std::chrono::nanoseconds> chronometer_;
    const dal_traits::FilesystemTraversalMetrics* traversal_metrics_;
    std::atomic<std::uint32_t> inspected_entries_count_{0};
    std::atomic<std::uint32_t> extracted_metadata_count_{0};
    std::atomic<std::uint32_t> inspection_errors_count_{0};
    std::atomic<std::uint32_t> extraction_errors_count_{0};
    std::atomic<std::uint32_t> sink_errors_count_{0};
};

// "\rProgress: {traversed} files @ {rate}/s -- {extracted} entries found...      \b\b\b\b\b"
std::string progress_line(std::uint32_t traversed, double rate, std::uint32_t extracted);
// "\r" + 81 blanks + "\r\n"
std::string progress_closing_line();

// The progress task: a thread that rewrites the progress line every interval while running and
// writes the closing line once when stopped (by default on standard error, through the console). A
// failed write ends it early (without the closing line); a tick for which memory runs out is passed over. Stopping wakes it at once; the destructor
// stops it, so no way out leaves it running.
class ProgressTask {
public:
    struct Options {
        std::chrono::milliseconds interval{1000};
        TextWriter write = model_types::console::write_progress;
    };

    ProgressTask(std::chrono::steady_clock::time_point start, const dal_traits::FilesystemTraversalMetrics& traversal,
                 std::shared_ptr<const ScanMetrics> metrics, Options options);
    ProgressTask(std::chrono::steady_clock::time_point start, const dal_traits::FilesystemTraversalMetrics& traversal,
                 std::shared_ptr<const ScanMetrics> metrics)
        : ProgressTask(start, traversal, std::move(metrics), Options{}) {}
    ~ProgressTask();
    ProgressTask(const ProgressTask&) = delete;
    ProgressTask& operator=(const ProgressTask&) = delete;

    // Clears the running flag and waits for the task to end. Safe to call more than once.
    void stop();

private:
    void run();

    std::chrono::steady_clock::time_point start_;
    const dal_traits::FilesystemTraversalMetrics& traversal_;
    std::shared_ptr<const ScanMetrics> metrics_;
    Options options_;
    // Made before the thread starts, so that stopping it needs no memory.
    const std::string closing_ = progress_closing_line();
    std::mutex mutex_;
    std::condition_variable cv_;
    bool running_ = true;
    std::thread thread_;
};

}  // namespace scan_pipeline::metrics
