#include "bfs_lister.hpp"

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <system_error>

#include "model_types/thread_guard.hpp"

namespace dal_impls::detail {

BfsLister::BfsLister(std::vector<std::string> initial_dirs, std::size_t workers, std::size_t buffer_cap,
                     const dal_traits::WalkWatch* watch)
    : buffer_cap_(buffer_cap ? buffer_cap : 1), wanted_workers_(workers), watch_(watch) {
    for (auto& d : initial_dirs) pending_.push_back(std::move(d));
}

BfsLister::~BfsLister() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    for (auto& w : workers_) w->cv.notify_one();
    // A worker still inside a listing ends when its call returns: the wait is a call for that directory, so
    // one that never returns (a hung mount) is named like any other. (Nothing here takes memory.)
    for (auto& w : workers_) {
        std::shared_ptr<const std::string> listing;
        {
            std::lock_guard lock(mutex_);
            listing = w->listing;
        }
        std::optional<dal_traits::WalkWatch::Call> call;
        if (listing) call.emplace(watch_, *listing);
        w->thread.join();
    }
}

void BfsLister::start_workers(std::size_t n) {
    std::lock_guard lock(mutex_);
    // Room first: a thread started must be kept (a thread left behind in a dropped Worker ends the process). Called
    // again after memory ran out, it starts only the workers still missing.
    workers_.reserve(n);
    idle_.reserve(n);
    for (std::size_t i = workers_.size(); i < n; ++i) {
        auto w = std::make_unique<Worker>();
        Worker& ref = *w;
        try {
            ref.thread = std::thread([this, &ref] { model_types::run_guarded("listing", [&] { worker_loop(ref); }); });
        } catch (const std::system_error&) {
            break;  // fewer workers; the consumer lists inline what they cannot
        }
        workers_.push_back(std::move(w));
        idle_.push_back(&ref);
    }
    // Workers list a few directories ahead of the one the consumer is in, so that small directories (most of a
    // system tree's) are ready when it gets there, without a wait and a wake-up for each.
    // Every directory of the window holds a descriptor until its last entry is taken: within the process's
    // budget.
    window_cap_ = workers_.empty() ? 1
                                   : std::max(workers_.size(), std::min(kListedAhead, dal_traits::descriptor_budget()));
}

BfsLister::Job* BfsLister::claim_locked(Worker& w) {
    for (auto& j : window_) {
        if (!j->claimed) {
            j->claimed = true;
            j->worker = &w;
            w.job = j.get();
            w.listing = j->dir;
            --unclaimed_;
            return j.get();
        }
    }
    return nullptr;
}

void BfsLister::admit_locked(std::vector<Worker*>& wake) {
    wake.reserve(wake.size() + idle_.size());  // a worker given work must be woken
    while (window_.size() < window_cap_ && !pending_.empty()) {
        // Memory that runs out here leaves the directory queued: room in the window first, and the path moved
        // only once its own room is had.
        window_.emplace_back();
        try {
            auto job = std::make_unique<Job>();
            job->dir = std::make_shared<const std::string>(std::move(pending_.front()));
            window_.back() = std::move(job);
        } catch (...) {
            window_.pop_back();
            throw;
        }
        pending_.pop_front();
        ++unclaimed_;
    }
    // An idle worker is woken for a batch of directories, not for each: a woken worker goes on with the next
    // unclaimed one until none is left, so one wake-up serves many small directories. With one CPU's worth
    // of work (a single worker) a batch of one.
    const std::size_t batch = workers_.size() > 1 ? kWakeBatch : 1;
    while (!idle_.empty() && unclaimed_ >= batch) {
        Worker* w = idle_.back();
        idle_.pop_back();
        claim_locked(*w);
        wake.push_back(w);
    }
}

void BfsLister::enqueue(std::string dir) {
    std::vector<Worker*> wake;
    {
        std::lock_guard lock(mutex_);
        pending_.push_back(std::move(dir));
        if (started_) admit_locked(wake);
    }
    for (Worker* w : wake) w->cv.notify_one();
}

void BfsLister::worker_loop(Worker& w) {
    ::pthread_setname_np(::pthread_self(), "scan-lister");  // for profilers and top -H
    std::unique_lock lock(mutex_);
    for (;;) {
        w.cv.wait(lock, [&] { return stop_ || w.job; });
        if (stop_) return;
        Job* job = w.job;
        lock.unlock();
        list_with_worker(*job, w);  // `job` may be gone once its final event is delivered
        lock.lock();
        w.job = nullptr;
        w.listing.reset();
        if (stop_) return;
        if (!claim_locked(w)) idle_.push_back(&w);
    }
}

bool BfsLister::deliver(Job& job, Worker& w, std::vector<ListingEvent>& batch, std::size_t& lost,
                        std::optional<std::pair<ListingEvent::Kind, int>> end) {
    std::unique_lock lock(mutex_);
    while (!stop_ && !job.buffer.empty() && job.buffer.size() + batch.size() > buffer_cap_) {
        job.worker_waiting = true;
        w.cv.wait(lock);
    }
    job.worker_waiting = false;
    if (stop_) return false;
    if (job.buffer.empty()) {
        job.buffer.swap(batch);
    } else {
        std::size_t moved = 0;
        try {
            for (; moved < batch.size(); ++moved) job.buffer.push_back(std::move(batch[moved]));
        } catch (const std::bad_alloc&) {
            lost += batch.size() - moved;
        }
    }
    batch.clear();
    job.lost += lost;
    lost = 0;
    if (end) {
        job.done = true;
        job.end = end->first;
        job.end_error = end->second;
    }
    const bool wake = consumer_waiting_ && window_.front().get() == &job;
    lock.unlock();
    if (wake) consumer_cv_.notify_one();
    return true;
}

void BfsLister::list_with_worker(Job& job, Worker& w) {
    // Delivered when full, at the end, or as soon as the consumer waits on this job.
    const std::size_t batch_cap = buffer_cap_;
    std::vector<ListingEvent> batch;
    std::size_t lost = 0;
    const int fd = open_directory(job.dir->c_str());
    if (fd < 0) {
        deliver(job, w, batch, lost, std::pair{ListingEvent::Kind::OpenFailed, errno});
        return;
    }
    job.handle->adopt(fd);  // delivered to the consumer under the lock, with the first events
    w.reader.reset(fd);
    for (;;) {
        auto ent = w.reader.next();
        if (!ent || !*ent) {
            if (!ent)
                deliver(job, w, batch, lost, std::pair{ListingEvent::Kind::ReadFailed, ent.error()});
            else
                deliver(job, w, batch, lost, std::pair{ListingEvent::Kind::End, 0});
            break;
        }
        try {
            batch.push_back(ListingEvent{ListingEvent::Kind::Entry, std::string((*ent)->name), (*ent)->type, 0, nullptr, nullptr});
        } catch (const std::bad_alloc&) {
            ++lost;  // reported to the consumer with the next delivery
        }
        if (lost > 0 || batch.size() >= batch_cap || consumer_waits_for_.load(std::memory_order_relaxed) == &job) {
            if (!deliver(job, w, batch, lost)) break;
        }
    }
    w.reader.reset(-1);
}

ListingEvent BfsLister::read_inline(Job& job) {
    if (!job.inline_opened) {
        job.inline_opened = true;
        int fd;
        {
            const dal_traits::WalkWatch::Call call(watch_, *job.dir);
            fd = open_directory(job.dir->c_str());
        }
        if (fd < 0) return ListingEvent{ListingEvent::Kind::OpenFailed, {}, DT_UNKNOWN, errno, nullptr, nullptr};
        job.handle->adopt(fd);
        inline_reader_.reset(fd);
        job.inline_listing = true;
    }
    if (!job.inline_listing) return ListingEvent{};
    auto ent = inline_reader_.next(watch_, *job.dir);
    if (!ent || !*ent) {
        job.inline_listing = false;
        inline_reader_.reset(-1);
        if (!ent) return ListingEvent{ListingEvent::Kind::ReadFailed, {}, DT_UNKNOWN, ent.error(), nullptr, nullptr};
        return ListingEvent{};
    }
    return ListingEvent{ListingEvent::Kind::Entry, std::string((*ent)->name), (*ent)->type, 0, nullptr, nullptr};
}

// Gives `ev` its directory; after the front job's last event, moves the window on.
ListingEvent BfsLister::finish(ListingEvent ev) {
    Job* front = window_.front().get();  // only the consumer changes the window's front
    ev.dir = front->dir;
    if (ev.kind == ListingEvent::Kind::Entry) ev.handle = front->handle;
    if (ev.kind != ListingEvent::Kind::Entry && ev.kind != ListingEvent::Kind::Lost) {
        std::unique_ptr<Job> old;
        std::vector<Worker*> wake;
        {
            std::lock_guard lock(mutex_);
            old = std::move(window_.front());
            window_.pop_front();
            admit_locked(wake);
        }
        for (Worker* w : wake) w->cv.notify_one();
        if (old->inline_listing) inline_reader_.reset(-1);
    }
    return ev;
}

std::optional<ListingEvent> BfsLister::next_event() {
    if (!started_) {
        start_workers(wanted_workers_);
        std::vector<Worker*> wake;
        {
            std::lock_guard lock(mutex_);
            started_ = true;
            admit_locked(wake);
        }
        for (Worker* w : wake) w->cv.notify_one();
    }
    if (taken_index_ < taken_.size()) return finish(std::move(taken_[taken_index_++]));

    std::unique_lock lock(mutex_);
    if (window_.empty()) {
        // The window has room, so nothing is pending either, unless memory ran out while it was admitted.
        if (pending_.empty()) return std::nullopt;
        std::vector<Worker*> wake;
        admit_locked(wake);
        lock.unlock();
        for (Worker* w : wake) w->cv.notify_one();
        lock.lock();
    }
    Job& job = *window_.front();
    if (!job.claimed) {  // no worker got to it: the consumer lists it itself
        job.claimed = true;
        job.inline_mode = true;
        --unclaimed_;
    }
    if (job.inline_mode) {
        lock.unlock();
        return finish(read_inline(job));
    }
    // The wait for a worker's listing is a call for the directory; the watch is told outside the lock, so
    // that a worker delivering meanwhile is never held up by it.
    std::optional<dal_traits::WalkWatch::Call> call;
    const auto ready = [&] { return !job.buffer.empty() || job.lost > 0 || job.done; };
    if (!ready()) {
        consumer_waiting_ = true;
        consumer_waits_for_.store(&job, std::memory_order_relaxed);
        if (watch_) {
            const std::shared_ptr<const std::string> dir = job.dir;
            lock.unlock();
            call.emplace(watch_, *dir);
            lock.lock();
        }
        consumer_cv_.wait(lock, ready);
        consumer_waits_for_.store(nullptr, std::memory_order_relaxed);
        consumer_waiting_ = false;
    }
    if (job.buffer.empty()) {
        // Entries lost first, then the listing's end.
        ListingEvent ev;
        if (job.lost > 0) {
            --job.lost;
            ev.kind = ListingEvent::Kind::Lost;
            ev.os_error = ENOMEM;
        } else {
            ev.kind = job.end;
            ev.os_error = job.end_error;
        }
        lock.unlock();
        call.reset();
        return finish(std::move(ev));
    }
    taken_.clear();
    taken_index_ = 0;
    taken_.swap(job.buffer);
    Worker* to_wake = job.worker_waiting ? job.worker : nullptr;
    lock.unlock();
    call.reset();
    if (to_wake) to_wake->cv.notify_one();  // buffer space
    return finish(std::move(taken_[taken_index_++]));
}

}  // namespace dal_impls::detail
