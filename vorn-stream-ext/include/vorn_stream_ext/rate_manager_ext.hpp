#pragma once
// Pacing of a pull stream: at most one item passes per tick of a ticker whose period is the
// reciprocal of a rate in items per second.
//
// The ticker's first deadline is fixed when the throttled stream is made. Each request first
// fetches the next inner item (so the inner stream runs at most one item ahead), then waits for
// the deadline if it has not passed; the next deadline counts from the moment the tick was
// observed, so ticks never pile up and there is never a burst. The inner stream's end passes at
// once.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include "model_types/stream.hpp"

namespace vorn_stream_ext {

// 1/rate seconds as whole nanoseconds, rounded to nearest with ties to even. `rate` must be
// positive and finite; rates above 2e9 per second give a zero period.
std::chrono::nanoseconds period_for_rate(double rate);

template <class T>
class ThrottledStream final : public model_types::Stream<T> {
public:
    using Clock = std::chrono::steady_clock;

    ThrottledStream(model_types::BoxStream<T> inner, std::chrono::nanoseconds period)
        : inner_(std::move(inner)), period_(period), deadline_(Clock::now() + period) {}

    std::optional<T> next() override {
        if (!held_ && !inner_ended_) {
            held_ = inner_ ? inner_->next() : std::nullopt;
            if (!held_) inner_ended_ = true;
        }
        if (!held_) return std::nullopt;  // the end passes without waiting for a tick
        auto now = Clock::now();
        if (now < deadline_) {
            std::this_thread::sleep_until(deadline_);
            now = Clock::now();
        }
        deadline_ = now + period_;
        std::optional<T> out = std::move(held_);
        held_.reset();
        return out;
    }

private:
    model_types::BoxStream<T> inner_;
    std::chrono::nanoseconds period_;
    Clock::time_point deadline_;
    std::optional<T> held_;
    bool inner_ended_ = false;
};

template <class T>
model_types::BoxStream<T> throttle_stream(model_types::BoxStream<T> stream, double rate) {
    return std::make_unique<ThrottledStream<T>>(std::move(stream), period_for_rate(rate));
}

}  // namespace vorn_stream_ext
