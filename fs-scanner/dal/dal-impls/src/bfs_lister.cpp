#include "bfs_lister.hpp"

#include <limits.h>
#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <system_error>
#include <utility>

#include "model_types/memory_relief.hpp"
#include "model_types/process_limits.hpp"
#include "model_types/thread_guard.hpp"

namespace dal_impls::detail {

namespace memory_relief = model_types::memory_relief;

ListingShape listing_shape() noexcept {
    ListingShape shape;
    // A listing thread is there to wait for the system's calls beside the walk, not to take a CPU from it: as
    // many as there are CPUs, three at most.
    shape.workers = std::min(shape.workers, model_types::process_limits::usable_cpus());
    if (const auto* room = model_types::process_limits::scan_room()) {
        shape.workers = std::min(shape.workers, room->listing_threads);
        shape.listed_ahead = std::clamp<std::size_t>(room->listed_ahead, 1, shape.listed_ahead);
        shape.buffer_cap = std::clamp<std::size_t>(room->listing_batch, 1, shape.buffer_cap);
    }
    return shape;
}

BfsLister::BfsLister(std::vector<std::string> initial_dirs, std::size_t workers, std::size_t buffer_cap,
                     const dal_traits::WalkWatch* watch, std::size_t listed_ahead)
    : listed_ahead_(listed_ahead ? listed_ahead : 1),
      buffer_cap_(buffer_cap ? buffer_cap : 1),
      wanted_workers_(workers),
      watch_(watch) {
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

void BfsLister::start_workers(std::size_t n) noexcept {
    std::lock_guard lock(mutex_);
    // Room first: a thread started must be kept (a thread left behind in a dropped Worker ends the process).
    // Memory that runs out leaves fewer workers, even none: the consumer lists inline what they cannot.
    try {
        memory_relief::second_try([&] {
            workers_.reserve(n);
            idle_.reserve(n);
            wake_.reserve(n);
        });
        for (std::size_t i = workers_.size(); i < n; ++i) {
            auto w = memory_relief::second_try([] { return std::make_unique<Worker>(); });
            Worker& ref = *w;
            try {
                ref.thread =
                    std::thread([this, &ref] { model_types::run_guarded("listing", [&] { worker_loop(ref); }); });
            } catch (const std::system_error&) {
                break;
            }
            workers_.push_back(std::move(w));
            idle_.push_back(&ref);
        }
    } catch (const std::bad_alloc&) {
        // The workers started so far are kept (their room was had first).
    }
    // Workers list a few directories ahead of the one the consumer is in, so that small directories (most of a
    // system tree's) are ready when it gets there, without a wait and a wake-up for each.
    // Every directory of the window holds a descriptor until its last entry is taken: within the process's
    // budget.
    window_cap_ = workers_.empty() ? 1
                                   : std::max(workers_.size(), std::min(listed_ahead_, dal_traits::descriptor_budget()));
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

bool BfsLister::admit_locked() noexcept {
    bool whole = true;
    try {
        while (window_.size() < window_cap_ && !pending_.empty()) {
            // Memory that runs out here leaves the directory queued: its job made first, room in the window next,
            // and the path moved only once both are had.
            auto job = std::make_unique<Job>();
            auto dir = std::make_shared<std::string>();
            window_.emplace_back();
            *dir = std::move(pending_.front());
            job->dir = std::move(dir);
            window_.back() = std::move(job);
            pending_.pop_front();
            ++unclaimed_;
        }
    } catch (const std::bad_alloc&) {
        whole = false;  // admitted again when the window is next looked at
    }
    // An idle worker is woken for a batch of directories, not for each: a woken worker goes on with the next
    // unclaimed one until none is left, so one wake-up serves many small directories. With one CPU's worth
    // of work (a single worker) a batch of one.
    const std::size_t batch = workers_.size() > 1 ? kWakeBatch : 1;
    // (wake_ has room for every worker: a worker given work must be woken.)
    while (!idle_.empty() && unclaimed_ >= batch && wake_.size() < wake_.capacity()) {
        Worker* w = idle_.back();
        idle_.pop_back();
        claim_locked(*w);
        wake_.push_back(w);
    }
    return whole;
}

void BfsLister::wake_workers() noexcept {
    for (Worker* w : wake_) w->cv.notify_one();
    wake_.clear();
}

void BfsLister::enqueue(std::string&& dir) {
    {
        std::lock_guard lock(mutex_);
        pending_.push_back(std::move(dir));  // all or nothing: `dir` is left as it was when memory runs out
        if (started_) admit_locked();
    }
    wake_workers();
}

void BfsLister::worker_loop(Worker& w) {
    ::pthread_setname_np(::pthread_self(), "scan-lister");  // for profilers and top -H
    make_spare(w);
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
    // The batch joins what the buffer holds when there is room for both, or takes the buffer's place once the
    // consumer has taken it. Memory that runs out for the room is waited for once; the second time, the batch
    // waits for the buffer to be taken.
    int room_failures = 0;
    while (!stop_ && !job.buffer.empty()) {
        const std::size_t need = job.buffer.size() + batch.size();
        if (room_failures < 2 && need <= buffer_cap_) {
            try {
                if (job.buffer.capacity() < need)
                    job.buffer.reserve(std::min(buffer_cap_, std::max(need, 2 * job.buffer.capacity())));
                break;
            } catch (const std::bad_alloc&) {
                if (++room_failures == 1) {
                    lock.unlock();
                    memory_relief::wait_for_memory();
                    lock.lock();
                }
                continue;
            }
        }
        job.worker_waiting = true;
        w.cv.wait(lock);
    }
    job.worker_waiting = false;
    if (stop_) return false;
    if (job.buffer.empty()) {
        job.buffer.swap(batch);
    } else {
        for (ListingEvent& ev : batch) job.buffer.push_back(std::move(ev));  // into the room had above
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
    std::vector<ListingEvent>& batch = w.batch;
    std::size_t lost = 0;
    const int fd = open_directory(job.dir->c_str());
    if (fd < 0) {
        deliver(job, w, batch, lost, std::pair{ListingEvent::Kind::OpenFailed, errno});
        return;
    }
    job.handle->adopt(fd);  // delivered to the consumer under the lock, with the first events
    w.reader.reset(fd);
    for (;;) {
        auto ent = w.reader.peek();
        if (!ent || !*ent) {
            if (!ent)
                deliver(job, w, batch, lost, std::pair{ListingEvent::Kind::ReadFailed, ent.error()});
            else
                deliver(job, w, batch, lost, std::pair{ListingEvent::Kind::End, 0});
            break;
        }
        const bool had_spare = w.spare_ready;
        store(w, **ent, lost);
        w.reader.skip();
        const bool lost_one = lost > 0 || (had_spare && !w.spare_ready);
        if (lost_one || batch.size() >= batch_cap || consumer_waits_for_.load(std::memory_order_relaxed) == &job) {
            if (!deliver(job, w, batch, lost)) break;
        }
        if (!w.spare_ready) make_spare(w);
    }
    w.reader.reset(-1);
}

void BfsLister::make_spare(Worker& w) noexcept {
    if (w.spare_ready) return;
    try {
        w.spare.name.reserve(NAME_MAX + 1);
        w.spare_ready = true;
    } catch (const std::bad_alloc&) {
        // Made again after the next delivery.
    }
}

void BfsLister::store(Worker& w, const DirReader::Entry& entry, std::size_t& lost) noexcept {
    try {
        memory_relief::second_try([&] {
            w.batch.push_back(ListingEvent{ListingEvent::Kind::Entry, std::string(entry.name), entry.type, 0, nullptr, nullptr});
        });
        return;
    } catch (const std::bad_alloc&) {
    }
    // Lost: named where the spare has room for the name and the batch room for the spare; counted otherwise,
    // for the consumer to name the directory.
    if (w.spare_ready && entry.name.size() <= w.spare.name.capacity() && w.batch.size() < w.batch.capacity()) {
        w.spare.kind = ListingEvent::Kind::Lost;
        w.spare.name.assign(entry.name);
        w.spare.type = entry.type;
        w.spare.os_error = ENOMEM;
        w.batch.push_back(std::move(w.spare));
        w.spare = ListingEvent{};
        w.spare_ready = false;
    } else {
        ++lost;
    }
}

ListingEvent BfsLister::read_inline(Job& job) {
    if (!job.inline_opened) {
        step_ = Step::Open;
        int fd;
        {
            const dal_traits::WalkWatch::Call call(watch_, *job.dir);
            fd = open_directory(job.dir->c_str());
        }
        const int err = errno;
        job.inline_opened = true;
        if (fd < 0) return ListingEvent{ListingEvent::Kind::OpenFailed, {}, DT_UNKNOWN, err, nullptr, nullptr};
        job.handle->adopt(fd);
        inline_reader_.reset(fd);
        job.inline_listing = true;
    }
    if (!job.inline_listing) return ListingEvent{};
    step_ = Step::Read;
    auto ent = inline_reader_.peek(watch_, *job.dir);
    if (!ent || !*ent) {
        job.inline_listing = false;
        inline_reader_.reset(-1);
        if (!ent) return ListingEvent{ListingEvent::Kind::ReadFailed, {}, DT_UNKNOWN, ent.error(), nullptr, nullptr};
        return ListingEvent{};
    }
    step_ = Step::Copy;
    copying_ = (*ent)->name;
    ListingEvent ev{ListingEvent::Kind::Entry, std::string((*ent)->name), (*ent)->type, 0, nullptr, nullptr};
    inline_reader_.skip();
    return ev;
}

// Gives `ev` its directory; after the front job's last event, moves the window on.
ListingEvent BfsLister::finish(ListingEvent ev) {
    Job* front = window_.front().get();  // only the consumer changes the window's front
    ev.dir = front->dir;
    if (ev.kind == ListingEvent::Kind::Entry) ev.handle = front->handle;
    if (ev.kind != ListingEvent::Kind::Entry && ev.kind != ListingEvent::Kind::Lost) {
        std::unique_ptr<Job> old;
        {
            std::lock_guard lock(mutex_);
            old = std::move(window_.front());
            window_.pop_front();
            admit_locked();
        }
        wake_workers();
        if (old->inline_listing) inline_reader_.reset(-1);
    }
    return ev;
}

std::optional<ListingEvent> BfsLister::next_event() {
    step_ = Step::None;
    if (!started_) {
        start_workers(wanted_workers_);
        {
            std::lock_guard lock(mutex_);
            started_ = true;
            admit_locked();
        }
        wake_workers();
    }
    if (taken_index_ < taken_.size()) return finish(std::move(taken_[taken_index_++]));

    std::unique_lock lock(mutex_);
    if (window_.empty()) {
        // The window has room, so nothing is pending either, unless memory ran out while it was admitted.
        if (pending_.empty()) return std::nullopt;
        const bool admitted = admit_locked();
        lock.unlock();
        wake_workers();
        if (!admitted && window_.empty()) {  // (only the consumer changes the window's size)
            step_ = Step::Admit;
            throw std::bad_alloc();
        }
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
    // that a worker delivering meanwhile is never held up by it. (A wait the watch has no memory to be told of
    // is a wait all the same.)
    std::optional<dal_traits::WalkWatch::Call> call;
    const auto ready = [&] { return !job.buffer.empty() || job.lost > 0 || job.done; };
    if (!ready()) {
        consumer_waiting_ = true;
        consumer_waits_for_.store(&job, std::memory_order_relaxed);
        if (watch_) {
            const std::shared_ptr<const std::string> dir = job.dir;
            lock.unlock();
            try {
                memory_relief::second_try([&] { call.emplace(watch_, *dir); });
            } catch (const std::bad_alloc&) {
            }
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

BfsLister::Passed BfsLister::pass_over() noexcept {
    using What = Passed::What;
    const Step step = std::exchange(step_, Step::None);
    if (step == Step::Admit) {
        std::lock_guard lock(mutex_);
        passed_dir_ = std::move(pending_.front());
        pending_.pop_front();
        return Passed{What::Directory, passed_dir_, {}};
    }
    if (window_.empty()) return Passed{What::Listing, {}, {}};  // (not reached: every other step is the front job's)
    Job& job = *window_.front();
    switch (step) {
        case Step::Open:  // ends like a listing that could not be opened, with nothing to take
            job.inline_opened = true;
            job.inline_listing = false;
            return Passed{What::Directory, *job.dir, {}};
        case Step::Read:
            job.inline_listing = false;
            inline_reader_.reset(-1);
            return Passed{What::Listing, *job.dir, {}};
        case Step::Copy:
            inline_reader_.skip();
            return Passed{What::Entry, *job.dir, copying_};
        default:
            return Passed{What::Listing, *job.dir, {}};
    }
}

}  // namespace dal_impls::detail
