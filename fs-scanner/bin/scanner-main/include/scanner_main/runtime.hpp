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
#include <exception>
#include <expected>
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
        auto job = std::make_unique<JobFor<R, std::decay_t<F>>>(std::forward<F>(fn));
        auto future = job->promise.get_future();
        std::unique_lock lock(state_->mutex);
        if (state_->stopping) {
            job->drop(state_->dropped);
            return future;
        }
        try {
            state_->queue.push_back(std::move(job));
        } catch (...) {
            if (job) job->drop(state_->dropped);  // not queued: the move takes place once there is room
            throw;
        }
        lock.unlock();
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
    // A queued task. Dropping one takes no memory: its future is given the broken promise made with the runtime
    // (a promise left unkept would make one, and an allocation that failed there would end the process).
    struct Job {
        virtual ~Job() = default;
        virtual void run() noexcept = 0;
        virtual void drop(const std::exception_ptr& broken) noexcept = 0;
    };

    template <class R, class F>
    struct JobFor final : Job {
        template <class G>
        explicit JobFor(G&& g) : fn(std::forward<G>(g)) {}

        void run() noexcept override {
            try {
                if constexpr (std::is_void_v<R>) {
                    fn();
                    promise.set_value();
                } else {
                    promise.set_value(fn());
                }
            } catch (...) {
                promise.set_exception(std::current_exception());
            }
        }

        void drop(const std::exception_ptr& broken) noexcept override { promise.set_exception(broken); }

        F fn;
        std::promise<R> promise;
    };

    struct State {
        std::mutex mutex;
        std::condition_variable cv;
        std::deque<std::unique_ptr<Job>> queue;
        bool stopping = false;
        // What the future of a task dropped unrun reports.
        std::exception_ptr dropped = std::make_exception_ptr(std::future_error(std::future_errc::broken_promise));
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
