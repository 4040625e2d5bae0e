#include "walk_ahead.hpp"

#include <limits.h>
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "fixed_ring.hpp"
#include "model_types/thread_guard.hpp"
#include "vorn_watchdog/watchdog.hpp"

namespace scan_pipeline::detail {

struct WalkAhead::Shared {
    explicit Shared(std::size_t cap) : ring(cap) {}

    // The walk's thread's from its start (the chain's before, and when no thread could be started).
    dal_traits::EntryStream entries;
    std::mutex mutex;
    std::condition_variable walk_cv;   // the walk's thread: room in the queue, or the stop
    std::condition_variable chain_cv;  // the chain: what it waits for; when stopping, the thread done or in a call
    // The queue: its room is made once, so that the walk's items go in and out without memory to find.
    FixedRing<dal_traits::EntryItem> ring;
    std::size_t wanted = 0;  // while the chain waits: the items it waits for
    bool ended = false;      // the stream has ended: the queue holds its last items
    bool stop = false;       // the chain takes nothing more
    bool abandoned = false;  // stopped while the thread was in a blocking call, and not waited for
    bool finished = false;   // the thread has let go of the stream and the watch
    bool chain_waiting = false;
    bool walk_waiting = false;
    bool in_stream = false;  // the thread is inside the stream's next()
    bool in_call = false;    // ... and there inside a blocking call the stream reported
    bool direct = false;     // no thread: the chain's thread walks, and its calls are registered as they come
    // The blocking call the thread is inside or was inside last: its number (counting from 1), its path and when
    // it began; and the number of the one the chain has registered, 0 for none.
    std::uint64_t call = 0;
    std::string call_path;
    std::uint64_t call_began = 0;
    std::uint64_t timed = 0;

    // What the waiting chain waits for has come. Under the lock.
    bool chain_may_go_on() const { return ring.size() >= wanted || ended || (in_call && !ring.empty()); }
};

namespace {

// How long a stop waits for the walk's thread to come back from its blocking calls.
constexpr std::chrono::milliseconds kCallWait{100};

[[noreturn]] void stay_for_good() {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}

// Bound to the traversal's watch for the walk's thread: keeps the call the thread is inside for the chain to
// time, and tells the chain when it need not wait for that call any more.
class WalkThreadWatcher final : public dal_traits::WalkWatcher {
public:
    WalkThreadWatcher(std::shared_ptr<TimedWalkWatcher> inner, std::shared_ptr<WalkAhead::Shared> shared)
        : inner_(std::move(inner)), shared_(std::move(shared)) {}

    void begin(std::string_view path) override {
        bool wake;
        {
            std::unique_lock lock(shared_->mutex);
            if (shared_->direct) {
                lock.unlock();
                inner_->begin(path);
                return;
            }
            shared_->in_call = true;
            ++shared_->call;
            try {
                shared_->call_path.assign(path);
            } catch (const std::bad_alloc&) {
                shared_->call_path.clear();  // still timed, nameless: a path the walk has no memory for
            }
            shared_->call_began = vorn_watchdog::millis_since_start();
            // The chain need not wait for this call: neither to take what was found before it, nor to stop.
            wake = shared_->stop || (shared_->chain_waiting && !shared_->ring.empty());
        }
        if (wake) shared_->chain_cv.notify_all();
    }
    void end() override {
        std::unique_lock lock(shared_->mutex);
        if (shared_->direct) {
            lock.unlock();
            inner_->end();
            return;
        }
        shared_->in_call = false;
        // The chain is gone, and with it maybe the traversal the thread would go back into.
        if (shared_->abandoned && shared_->in_stream) {
            lock.unlock();
            stay_for_good();
        }
        // A stop waits for this; a chain that registered the call removes it.
        if (shared_->stop || (shared_->chain_waiting && shared_->timed == shared_->call)) {
            lock.unlock();
            shared_->chain_cv.notify_all();
        }
    }
    dal_traits::DeadListing dead_listing(std::string_view path) const override { return inner_->dead_listing(path); }

private:
    std::shared_ptr<TimedWalkWatcher> inner_;
    std::shared_ptr<WalkAhead::Shared> shared_;
};

void walk(const std::shared_ptr<WalkAhead::Shared>& s, const std::shared_ptr<dal_traits::WalkWatch>& watch) {
    ::pthread_setname_np(::pthread_self(), "scan-walk");  // for profilers and top -H
    std::unique_lock lock(s->mutex);
    while (!s->stop) {
        s->in_stream = true;
        lock.unlock();
        std::optional<dal_traits::EntryItem> item = s->entries->next();
        lock.lock();
        s->in_stream = false;
        if (s->stop) break;
        if (item) {
            s->ring.push(std::move(*item));
        } else {
            s->ended = true;
        }
        if (s->chain_waiting && s->chain_may_go_on()) {
            lock.unlock();
            s->chain_cv.notify_all();
            lock.lock();
        }
        if (s->ended) break;
        while (!s->stop && s->ring.full()) {
            s->walk_waiting = true;
            s->walk_cv.wait(lock);
            s->walk_waiting = false;
        }
    }
    lock.unlock();
    s->entries.reset();  // may still report calls (the joins of its listing threads)
    if (watch) watch->bind(nullptr);
    lock.lock();
    s->finished = true;
    lock.unlock();
    s->chain_cv.notify_all();
}

}  // namespace

WalkAhead::WalkAhead(dal_traits::EntryStream&& entries, std::size_t capacity, std::shared_ptr<dal_traits::WalkWatch> watch,
                     std::shared_ptr<TimedWalkWatcher> watcher, std::chrono::milliseconds poll)
    : shared_(std::make_shared<Shared>(capacity)),
      watch_(std::move(watch)),
      watcher_(std::move(watcher)),
      poll_(std::max(poll, std::chrono::milliseconds(1))) {
    shared_->call_path.reserve(PATH_MAX);
    std::shared_ptr<WalkThreadWatcher> thread_watcher;
    if (watch_) thread_watcher = std::make_shared<WalkThreadWatcher>(watcher_, shared_);
    shared_->entries = std::move(entries);
    if (watch_) watch_->bind(std::move(thread_watcher));
}

WalkAhead::~WalkAhead() {
    if (!thread_.joinable()) {
        shared_->entries.reset();
        if (watch_) watch_->bind(nullptr);
        return;
    }
    Shared& s = *shared_;
    std::unique_lock lock(s.mutex);
    s.stop = true;
    s.walk_cv.notify_one();
    // A blocking call is waited for a moment at most, all of them together.
    const auto give_up = std::chrono::steady_clock::now() + kCallWait;
    while (!s.finished) {
        if (!s.in_call) {
            s.chain_cv.wait(lock);
        } else if (s.chain_cv.wait_until(lock, give_up) == std::cv_status::timeout && !s.finished && s.in_call) {
            break;
        }
    }
    const bool done = s.finished;
    if (!done) s.abandoned = true;
    lock.unlock();
    if (done) {
        thread_.join();
    } else {
        thread_.detach();
    }
}

void WalkAhead::start() {
    // Started only once a thread is running or the walk is to run inline: memory that runs out for the thread
    // (std::bad_alloc) leaves it to be started at the next take.
    try {
        // The thread keeps the shared part (the stream with it) and the watch alive: it may outlive this object.
        thread_ = std::thread([shared = shared_, watch = watch_] {
            model_types::run_guarded("walk", [&] { walk(shared, watch); });
        });
    } catch (const std::system_error&) {
        inline_ = true;
        std::lock_guard lock(shared_->mutex);
        shared_->direct = true;
    }
    started_ = true;
}

void WalkAhead::time_call(std::unique_lock<std::mutex>& lock, std::uint64_t waiting_since) {
    Shared& s = *shared_;
    for (;;) {
        const std::uint64_t now_in = s.in_call ? s.call : 0;
        if (now_in == timed_) return;
        const std::uint64_t since = std::max(waiting_since, s.call_began);
        if (now_in != 0) {
            try {
                timed_path_.assign(s.call_path);
            } catch (const std::bad_alloc&) {
                timed_path_.clear();
            }
        }
        s.timed = now_in;
        lock.unlock();
        // The old call goes first: with it gone, a watchdog it tripped watches again and takes the new one.
        if (timed_ != 0) watcher_->end();
        if (now_in != 0) watcher_->begin_at(timed_path_, since);
        timed_ = now_in;
        lock.lock();
    }
}

bool WalkAhead::take(std::vector<dal_traits::EntryItem>& out, std::size_t max, bool wait) {
    if (!started_) start();
    Shared& s = *shared_;
    if (inline_) {
        for (std::size_t n = 0; s.entries && n < max; ++n) {
            std::optional<dal_traits::EntryItem> item = s.entries->next();
            if (!item) {
                s.entries.reset();
                break;
            }
            out.push_back(std::move(*item));
        }
        return s.entries != nullptr;
    }
    std::unique_lock lock(s.mutex);
    if (wait) {
        s.wanted = std::clamp<std::size_t>(max, 1, s.ring.capacity());
        if (!s.chain_may_go_on()) {
            // From now on the chain holds nothing but the walk: a call the walk is inside counts from here.
            const std::uint64_t since = vorn_watchdog::millis_since_start();
            bool long_wait = false;
            for (;;) {
                if (long_wait) time_call(lock, since);
                if (s.chain_may_go_on()) break;
                s.chain_waiting = true;
                long_wait = s.chain_cv.wait_for(lock, poll_) == std::cv_status::timeout || long_wait;
                s.chain_waiting = false;
            }
            if (timed_ != 0) {
                s.timed = 0;
                lock.unlock();
                watcher_->end();
                timed_ = 0;
                lock.lock();
            }
        }
    }
    // Within the room `out` has: an item is never moved out of the queue into a list that has to grow for it.
    const std::size_t n = std::min({max, s.ring.size(), out.capacity() - out.size()});
    for (std::size_t i = 0; i < n; ++i) out.push_back(s.ring.pop());
    const bool more = !s.ended || !s.ring.empty();
    // A walk that filled the queue goes on once half of it has been taken: woken once for as many items.
    const bool wake = s.walk_waiting && n > 0 && s.ring.size() <= s.ring.capacity() / 2;
    lock.unlock();
    if (wake) s.walk_cv.notify_one();
    return more;
}

}  // namespace scan_pipeline::detail
