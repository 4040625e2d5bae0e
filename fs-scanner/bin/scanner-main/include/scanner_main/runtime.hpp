#pragma once
// The program's runtime: the worker threads built before anything else runs, on which
// blocking operations of the main body are handed off and awaited.
//
// It is built once by the program entry; a failure to build it (the system refuses a thread)
// ends the program before any output. While the main body runs under `block_on`, `current()`
// names it, so deep callers can hand work off without carrying it around.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace scanner_main {

class Runtime {
public:
    // One worker per CPU the process may run on (at least one) when `workers` is 0.
    // Fails with the errno of the refused resource; throws std::bad_alloc when memory runs out, with every
    // worker started so far stopped again.
    static std::expected<std::unique_ptr<Runtime>, int> build(std::size_t workers = 0);

    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;
    ~Runtime();

    std::size_t worker_count() const { return workers_.size(); }

    // Queues `fn` on a worker. The future holds its result, or std::future_error
    // (broken_promise) when the runtime shut down before the task ran.
    template <class F>
    auto spawn(F&& fn) -> std::future<std::invoke_result_t<std::decay_t<F>>> {
        using R = std::invoke_result_t<std::decay_t<F>>;
        auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(fn));
        auto future = task->get_future();
        {
            std::lock_guard lock(state_->mutex);
            if (state_->stopping) return future;  // the task is dropped: its future is broken
            state_->queue.emplace_back([task] { (*task)(); });
        }
        state_->cv.notify_one();
        return future;
    }

    // Runs `body` on the calling thread with this runtime as the current one.
    template <class F>
    auto block_on(F&& body) -> std::invoke_result_t<F> {
        CurrentGuard guard(this);
        return std::forward<F>(body)();
    }

    // Stops the workers and waits for them; queued tasks that have not started are dropped
    // without running.
    void shutdown();

    // As shutdown, without waiting: a task still running is left to finish (or to end with the
    // process) on its own.
    void shutdown_background();

    // The runtime whose `block_on` is running on this thread, or nullptr.
    static Runtime* current();

    // The number of CPUs this process may run on (at least 1).
    static std::size_t available_cpus();

private:
    struct State {
        std::mutex mutex;
        std::condition_variable cv;
        std::deque<std::function<void()>> queue;
        bool stopping = false;
    };

    Runtime() : state_(std::make_shared<State>()) {}
    static void worker_loop(const std::shared_ptr<State>& state);
    void stop();

    struct CurrentGuard {
        explicit CurrentGuard(Runtime* rt);
        ~CurrentGuard();
        Runtime* previous;
    };

    std::shared_ptr<State> state_;  // shared with the workers, which may outlive a background shutdown
    std::vector<std::thread> workers_;
};

}  // namespace scanner_main
