#include "scanner_main/runtime.hpp"

#include <cerrno>
#include <system_error>

#include "model_types/process_limits.hpp"

namespace scanner_main {
namespace {
thread_local Runtime* t_current = nullptr;
}

Runtime::CurrentGuard::CurrentGuard(Runtime* rt) : previous(t_current) { t_current = rt; }
Runtime::CurrentGuard::~CurrentGuard() { t_current = previous; }

Runtime* Runtime::current() { return t_current; }

std::size_t Runtime::available_cpus() { return model_types::process_limits::usable_cpus(); }

std::expected<std::unique_ptr<Runtime>, int> Runtime::build(std::size_t workers) {
    if (workers == 0) workers = available_cpus();
    std::unique_ptr<Runtime> rt(new Runtime());
    rt->workers_.reserve(workers);
    for (std::size_t i = 0; i < workers; ++i) {
        try {
            rt->workers_.emplace_back([state = rt->state_] { worker_loop(state); });
        } catch (const std::system_error& e) {
            int code = e.code().value();
            rt->shutdown();
            return std::unexpected(code != 0 ? code : EAGAIN);
        }
    }
    return rt;
}

Runtime::~Runtime() { shutdown(); }

void Runtime::stop() {
    // Takes no memory (it runs from the destructor, where an allocation that failed would end the process): the
    // tasks not started are taken out one at a time and dropped, each once the lock is let go (declared before it).
    // A worker takes no task once it sees the runtime stopping.
    for (;;) {
        std::unique_ptr<Job> dropped;
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
        if (state_->queue.empty()) break;
        dropped = std::move(state_->queue.front());
        state_->queue.pop_front();
        dropped->drop(state_->dropped);
    }
    state_->cv.notify_all();
}

void Runtime::shutdown() {
    stop();
    for (auto& w : workers_) {
        if (w.joinable()) w.join();
    }
}

void Runtime::shutdown_background() {
    stop();
    for (auto& w : workers_) {
        if (w.joinable()) w.detach();
    }
}

void Runtime::worker_loop(const std::shared_ptr<State>& state) {
    while (true) {
        std::unique_ptr<Job> task;
        {
            std::unique_lock lock(state->mutex);
            state->cv.wait(lock, [&] { return state->stopping || !state->queue.empty(); });
            if (state->stopping) return;
            task = std::move(state->queue.front());
            state->queue.pop_front();
        }
        task->run();
    }
}

}  // namespace scanner_main
