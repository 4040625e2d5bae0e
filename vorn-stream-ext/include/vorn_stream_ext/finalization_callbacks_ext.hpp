#pragma once
// A stream wrapper that runs exactly one of two callbacks, once: the completion callback when
// the wrapped stream reaches its end, or the cancellation callback when the wrapper is dropped
// before that.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "model_types/stream.hpp"

namespace vorn_stream_ext {

template <class T, class FComplete = std::function<void()>, class FCancel = std::function<void()>>
class StreamWithFinalizationCallbacks final : public model_types::Stream<T> {
public:
    StreamWithFinalizationCallbacks(model_types::BoxStream<T> inner, FComplete on_complete, FCancel on_cancel)
        : inner_(std::move(inner)), on_complete_(std::move(on_complete)), on_cancel_(std::move(on_cancel)) {}

    StreamWithFinalizationCallbacks(const StreamWithFinalizationCallbacks&) = delete;
    StreamWithFinalizationCallbacks& operator=(const StreamWithFinalizationCallbacks&) = delete;

    ~StreamWithFinalizationCallbacks() override {
        if (auto cb = take(on_cancel_)) {
            if (!finalised_.exchange(true)) (*cb)();
        }
    }

    std::optional<T> next() override {
        std::optional<T> item = inner_ ? inner_->next() : std::nullopt;
        if (!item) {
            if (auto cb = take(on_complete_)) {
                if (!finalised_.exchange(true)) (*cb)();
            }
        }
        return item;
    }

private:
    template <class F>
    static std::optional<F> take(std::optional<F>& slot) {
        std::optional<F> out = std::move(slot);
        slot.reset();
        return out;
    }

    model_types::BoxStream<T> inner_;
    std::optional<FComplete> on_complete_;
    std::optional<FCancel> on_cancel_;
    std::atomic<bool> finalised_{false};
};

// Boxes `inner` into a finalisation wrapper.
template <class T, class FComplete, class FCancel>
model_types::BoxStream<T> with_finalization_callbacks(model_types::BoxStream<T> inner, FComplete on_complete,
                                                      FCancel on_cancel) {
    return std::make_unique<StreamWithFinalizationCallbacks<T, FComplete, FCancel>>(
        std::move(inner), std::move(on_complete), std::move(on_cancel));
}

}  // namespace vorn_stream_ext
