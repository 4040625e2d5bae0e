/*
 * Implements the traversal chronometer and report. stop_chronometer and elapsed share one mutex
 * but only try it, so neither blocks, and elapsed falls back to the live time since start.
 * inner_fmt formats each line into a fixed buffer for a writer, which the other two overloads
 * supply.
 */
#include "dal_traits/metrics.hpp"

#include <cmath>
#include <cstdio>

namespace dal_traits {

void FilesystemTraversalMetrics::stop_chronometer() {
    std::unique_lock lock(chronometer_mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return;
    chronometer_ = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start_);
}

std::chrono::nanoseconds FilesystemTraversalMetrics::elapsed() const {
    {
        std::unique_lock lock(chronometer_mutex_, std::try_to_lock);
        if (lock.owns_lock() && chronometer_) return *chronometer_;
    }
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start_);
}

bool FilesystemTraversalMetrics::inner_fmt(const std::function<bool(std::string_view)>& write) const {
    const std::chrono::nanoseconds d = elapsed();
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(d);
    // Whole seconds plus the remaining nanoseconds: 8.25 s gives 8 + 250000000 / 1e9 = 8.25.
    const double seconds =
        static_cast<double>(secs.count()) + static_cast<double>((d - secs).count()) / 1e9;
    const std::uint32_t traversed = get_traversed_entries_count();
    // 100 entries over 8 s gives 12.50; zero entries over zero seconds gives NaN, printed as "NaN"
    // by the branch below.
    const double rate = static_cast<double>(traversed) / seconds;
    char rate_text[64];
    if (std::isnan(rate)) {
        std::snprintf(rate_text, sizeof rate_text, "NaN");
    } else {
        std::snprintf(rate_text, sizeof rate_text, "%.2f", rate);
    }
    char line[160];
    std::snprintf(line, sizeof line, "  traversed_entries_count: %u -- %s/s\n", traversed, rate_text);
    // Each refused line ends the report at once, so later lines are not formatted or written.
    if (!write(line)) return false;
    std::snprintf(line, sizeof line, "  excluded_entries_count: %u\n", get_excluded_entries_count());
    if (!write(line)) return false;
    std::snprintf(line, sizeof line, "  traversal_errors_count: %u\n", get_errors_count());
    return write(line);
}

void FilesystemTraversalMetrics::inner_fmt(std::string& out) const {
    inner_fmt([&out](std::string_view s) {
        out.append(s);
        return true;
    });
}

bool FilesystemTraversalMetrics::inner_fmt(std::FILE* out) const {
    // A short fwrite, fewer bytes than the line holds, counts as a failed write.
    return inner_fmt([out](std::string_view s) { return std::fwrite(s.data(), 1, s.size(), out) == s.size(); });
}

}  // namespace dal_traits
