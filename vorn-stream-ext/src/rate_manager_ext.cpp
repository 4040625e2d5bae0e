#include "vorn_stream_ext/rate_manager_ext.hpp"

#include <cfenv>
#include <cmath>

namespace vorn_stream_ext {

std::chrono::nanoseconds period_for_rate(double rate) {
    if (!(rate > 0.0) || !std::isfinite(rate)) return std::chrono::nanoseconds{0};
    // 1e9 / rate computed in extended precision, then rounded to nearest, ties to even.
    long double ns = 1e9L / static_cast<long double>(rate);
    if (ns >= 9.0e18L) return std::chrono::nanoseconds::max();
    const int saved = std::fegetround();
    std::fesetround(FE_TONEAREST);
    long double rounded = std::nearbyintl(ns);
    std::fesetround(saved);
    return std::chrono::nanoseconds{static_cast<std::int64_t>(rounded)};
}

}  // namespace vorn_stream_ext
