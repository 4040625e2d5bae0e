#include "read_ahead.hpp"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "model_types/thread_guard.hpp"

namespace scan_pipeline::detail {

namespace {

// A file this large, read whole, is freed by the chain's thread at once (with what it became) rather than held
// for a worker.
constexpr std::uint64_t kReleasedAtOnce = 256 * 1024;

}  // namespace

std::unique_ptr<FileContext> PrepareJob::take(const Extractors& extractors, ByteBudget* budget) {
    run(extractors);
    int s = state_.load(std::memory_order_acquire);
    while (s != Done) {
        // Say that someone waits, so that the worker wakes it (a wake-up is a system call even when no one
        // waits, so workers make it only then).
        if (s == Running && !state_.compare_exchange_weak(s, Awaited, std::memory_order_acq_rel)) continue;
        // A worker waiting for room in the budget for this file gives up now: what holds the budget is the
        // files after this one, which are let go of only after it.
        if (budget != nullptr) budget->poke();
        state_.wait(Awaited, std::memory_order_acquire);
        s = state_.load(std::memory_order_acquire);
    }
    return std::move(file_);
}

void PrepareJob::run(const Extractors& extractors, int worker, const std::shared_ptr<ByteBudget>& budget,
                     const std::atomic<bool>* paused) {
    int expected = Queued;
    if (!state_.compare_exchange_strong(expected, Running, std::memory_order_acq_rel)) return;
    file_->prepared_by = worker;
    try {
        prepare_file(*file_, extractors);
        if (budget) {
            extract_ahead(*file_, extractors, budget, [this, paused] {
                return state_.load(std::memory_order_acquire) == Awaited ||
                       (paused != nullptr && paused->load(std::memory_order_acquire));
            });
        }
    } catch (...) {
        // Preparing is only a head start: whatever stopped it (memory that ran out, say), the file is inspected
        // afresh at its turn, from nothing the preparation left half done.
        file_->forget_preparation();
    }
    if (state_.exchange(Done, std::memory_order_acq_rel) == Awaited) state_.notify_all();
}

void PrepareJob::shed() {
    if (state_.load(std::memory_order_acquire) != Done || !file_) return;
    file_->start_over();
}

struct ReadAheadWorkers::Shared {
    Shared(Extractors e, std::uint64_t budget_bytes)
        : extractors(std::move(e)), budget(budget_bytes > 0 ? std::make_shared<ByteBudget>(budget_bytes) : nullptr) {}

    const Extractors extractors;
    const std::shared_ptr<ByteBudget> budget;
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::shared_ptr<PrepareJob>> queue;
    std::size_t idle = 0;  // workers waiting for a job
    bool stop = false;
    std::atomic<bool> paused{false};  // changed under the lock
    std::condition_variable job_done;  // while paused: a worker came out of its job

    struct Worker {
        std::thread thread;
        bool busy = false;  // inside a job
        bool left_inside_a_job = false;  // when the workers were dropped: not joined
        std::vector<Leftovers> to_release;
    };
    std::vector<Worker> workers;

    void loop(std::size_t index) {
        ::pthread_setname_np(::pthread_self(), "scan-read-ahead");  // for profilers and top -H
        std::unique_lock lock(mutex);
        for (;;) {
            ++idle;
            cv.wait(lock, [&] { return stop || (!paused.load() && !queue.empty()); });
            --idle;
            if (stop) return;
            std::shared_ptr<PrepareJob> job = std::move(queue.front());
            queue.pop_front();
            // The chain wakes one worker for a batch; each worker woken wakes the next while work is left, so
            // that the wake-ups cost the workers, not the chain.
            if (!queue.empty() && idle > 0) cv.notify_one();
            workers[index].busy = true;
            std::vector<Leftovers> released = std::move(workers[index].to_release);
            workers[index].to_release.clear();
            lock.unlock();
            released.clear();
            job->run(extractors, static_cast<int>(index), budget, &paused);
            job.reset();
            lock.lock();
            workers[index].busy = false;
            if (paused.load()) job_done.notify_all();
        }
    }
};

ReadAheadWorkers::ReadAheadWorkers(std::size_t count, Extractors extractors, std::uint64_t budget_bytes)
    : shared_(std::make_shared<Shared>(std::move(extractors), budget_bytes)) {
    std::unique_lock lock(shared_->mutex);
    try {
        shared_->workers.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            shared_->workers.emplace_back();
            try {
                // The thread keeps the shared part alive: it may outlive this object (see the destructor).
                shared_->workers.back().thread = std::thread([shared = shared_, i] {
                    model_types::run_guarded("read-ahead", [&] { shared->loop(i); });
                });
            } catch (const std::system_error&) {
                shared_->workers.pop_back();  // fewer workers; the chain prepares what they can't
                break;
            } catch (...) {
                shared_->workers.pop_back();  // memory ran out before its thread started
                throw;
            }
        }
        to_release_.resize(shared_->workers.size());
    } catch (...) {
        // Memory ran out: the threads started so far are told to end, as by the destructor, which won't run.
        lock.unlock();
        stop();
        throw;
    }
}

ReadAheadWorkers::~ReadAheadWorkers() { stop(); }

void ReadAheadWorkers::stop() noexcept {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->stop = true;
        shared_->queue.clear();
        for (auto& w : shared_->workers) w.left_inside_a_job = w.busy;
    }
    shared_->cv.notify_all();
    if (shared_->budget) shared_->budget->close();
    // The threads are only the destructor's to touch now; those inside a job end on their own.
    for (auto& w : shared_->workers) {
        if (w.left_inside_a_job) {
            w.thread.detach();
        } else {
            w.thread.join();
        }
    }
}

const Extractors& ReadAheadWorkers::extractors() const { return shared_->extractors; }

ByteBudget* ReadAheadWorkers::budget() const { return shared_->budget.get(); }

void ReadAheadWorkers::hold_for_turn(FileContext& file) {
    if (!shared_->budget || file.extracted || !file.reader) return;
    if (file.answered_all && file.matched == 0) return;
    const std::optional<std::uint64_t> size = file.reader->head_size();
    if (!size || *size == 0) return;
    shared_->budget->hold(*size);
    file.held = BudgetShare(shared_->budget, *size);
}

void ReadAheadWorkers::release_later(FileContext& file) {
    if (file.prepared_by < 0) return;
    // The reader is this thread's to free, unless it holds the whole file; the directory it holds is held
    // by the entry too, and closed by whoever lets go of it last: the worker. A large file is let go of
    // here and now, with the storage that shares its bytes: what waits for the next submit stays small.
    if (!file.read_whole) {
        file.reader.reset();
    } else if (file.reader && file.reader->head_size().value_or(0) >= kReleasedAtOnce) {
        file.reader.reset();
        file.storage.clear();
    }
    try {
        to_release_[static_cast<std::size_t>(file.prepared_by)].push_back(Leftovers{std::move(file.path),
                                                                                   std::move(file.storage),
                                                                                   std::move(file.entry.dir),
                                                                                   std::move(file.reader),
                                                                                   std::move(file.results)});
    } catch (const std::bad_alloc&) {
        // No room to keep them for the worker: they were let go of here and now.
    }
    file.path.reset();
    file.storage.clear();
    file.entry.dir.reset();
    file.results.clear();
}

void ReadAheadWorkers::pause(std::chrono::milliseconds wait) {
    {
        std::unique_lock lock(shared_->mutex);
        shared_->paused = true;
        if (shared_->budget) shared_->budget->poke();
        shared_->job_done.wait_for(lock, wait, [&] {
            return std::none_of(shared_->workers.begin(), shared_->workers.end(), [](const auto& w) { return w.busy; });
        });
        // Freed here, needing no memory to move them out: the workers that would take the lock are paused.
        for (auto& w : shared_->workers)
            if (!w.busy) w.to_release.clear();
    }
    for (auto& mine : to_release_) mine.clear();
}

void ReadAheadWorkers::resume() {
    bool wake;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->paused = false;
        wake = !shared_->queue.empty() && shared_->idle > 0;
    }
    if (wake) shared_->cv.notify_all();
}

void ReadAheadWorkers::submit(std::vector<std::shared_ptr<PrepareJob>>& jobs) {
    if (jobs.empty()) return;
    bool wake;
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->workers.empty()) {
            jobs.clear();
            return;
        }
        for (auto& job : jobs) shared_->queue.push_back(std::move(job));
        wake = shared_->idle > 0;
        for (std::size_t i = 0; i < to_release_.size(); ++i) {
            auto& theirs = shared_->workers[i].to_release;
            if (theirs.empty()) {
                theirs.swap(to_release_[i]);
            } else {
                for (auto& leftovers : to_release_[i]) theirs.push_back(std::move(leftovers));
            }
        }
    }
    for (auto& mine : to_release_) mine.clear();
    jobs.clear();
    if (wake) shared_->cv.notify_one();
}

}  // namespace scan_pipeline::detail
