#pragma once
// A pull stream: the consumer asks for the next item and nothing runs ahead of it.
// Every stage of the scan (paths, file chunks, findings, scanned objects) is one of these.

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace model_types {

template <class T>
class Stream {
public:
    using Item = T;
    virtual ~Stream() = default;
    // The next item, or nullopt once the stream has ended. After the end, next() keeps answering nullopt.
    virtual std::optional<T> next() = 0;
};

template <class T>
using BoxStream = std::unique_ptr<Stream<T>>;

// A stream driven by a function; the function answers nullopt at the end and is not called again.
template <class T>
class FnStream final : public Stream<T> {
public:
    explicit FnStream(std::function<std::optional<T>()> fn) : fn_(std::move(fn)) {}
    std::optional<T> next() override {
        if (done_) return std::nullopt;
        auto item = fn_();
        if (!item) done_ = true;
        return item;
    }

private:
    std::function<std::optional<T>()> fn_;
    bool done_ = false;
};

template <class T>
BoxStream<T> stream_from_fn(std::function<std::optional<T>()> fn) {
    return std::make_unique<FnStream<T>>(std::move(fn));
}

template <class T>
BoxStream<T> stream_from_vector(std::vector<T> items) {
    auto state = std::make_shared<std::pair<std::vector<T>, std::size_t>>(std::move(items), 0);
    return stream_from_fn<T>([state]() -> std::optional<T> {
        if (state->second >= state->first.size()) return std::nullopt;
        return std::move(state->first[state->second++]);
    });
}

// A stream of exactly one item.
template <class T>
class OnceStream final : public Stream<T> {
public:
    explicit OnceStream(T item) : item_(std::move(item)) {}
    std::optional<T> next() override {
        std::optional<T> out = std::move(item_);
        item_.reset();
        return out;
    }

private:
    std::optional<T> item_;
};

template <class T>
BoxStream<T> stream_of_one(T item) {
    return std::make_unique<OnceStream<T>>(std::move(item));
}

template <class T>
BoxStream<T> empty_stream() {
    return stream_from_fn<T>([]() -> std::optional<T> { return std::nullopt; });
}

// Drains a stream into a vector (tests and small finite streams only).
template <class T>
std::vector<T> collect(Stream<T>& stream) {
    std::vector<T> out;
    while (auto item = stream.next()) out.push_back(std::move(*item));
    return out;
}

}  // namespace model_types
