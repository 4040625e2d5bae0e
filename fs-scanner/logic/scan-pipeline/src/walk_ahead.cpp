#include "walk_ahead.hpp"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

namespace scan_pipeline::detail {

struct WalkAhead::Shared {
    explicit Shared(std::size_t cap) : ring(std::max<std::size_t>(cap, 1)) {}

    // The walk's thread's from its start (the chain's before, and when no thread could be started).
    dal_traits::EntryStream entries;
    std::mutex mutex;
    std::condition_variable walk_cv;   // the walk's thread: room in the queue, or the stop
    std::condition_variable chain_cv;  // the chain: what it waits for; when stopping, the thread done or in a call
    // The queue: `count` items from `head` on, round the ring.
    std::vector<std::optional<dal_traits::EntryItem>> ring;
    std::size_t head = 0;
    std::size_t count = 0;
    std::size_t wanted = 0;  // while the chain waits: the items it waits for
    bool ended = false;      // the stream has ended: the queue holds its last items
    bool stop = false;       // the chain takes nothing more
    bool abandoned = false;  // stopped while the thread was in a blocking call, and not waited for
    bool finished = false;   // the thread has let go of the stream and the watch
    bool chain_waiting = false;
    bool walk_waiting = false;
    bool in_stream = false;  // the thread is inside the stream's next()
    bool in_call = false;    // ... and there inside a blocking call the stream reported

    // What the waiting chain waits for has come. Under the lock.
    bool chain_may_go_on() const { return count >= wanted || ended || (in_call && count > 0); }
};

namespace {

// How long a stop waits for the walk's thread to come back from its blocking calls.
constexpr std::chrono::milliseconds kCallWait{100};

[[noreturn]] void stay_for_good() {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}

// Bound to the traversal's watch for the walk's thread: passes everything on to the chain's watcher, and tells
// the walk when its thread is inside a blocking call.
class WalkThreadWatcher final : public dal_traits::WalkWatcher {
public:
    WalkThreadWatcher(std::shared_ptr<dal_traits::WalkWatcher> inner, std::shared_ptr<WalkAhead::Shared> shared)
        : inner_(std::move(inner)), shared_(std::move(shared)) {}

    void begin(std::string_view path) override {
        bool wake;
        {
            std::lock_guard lock(shared_->mutex);
            shared_->in_call = true;
            // The chain need not wait for this call: neither to take what was found before it, nor to stop.
            wake = shared_->stop || (shared_->chain_waiting && shared_->count > 0);
        }
        if (wake) shared_->chain_cv.notify_all();
        inner_->begin(path);
    }
    void end() override {
        inner_->end();
        std::unique_lock lock(shared_->mutex);
        shared_->in_call = false;
        // The chain is gone, and with it maybe the traversal the thread would go back into.
        if (shared_->abandoned && shared_->in_stream) {
            lock.unlock();
            stay_for_good();
        }
        if (shared_->stop) {
            lock.unlock();
            shared_->chain_cv.notify_all();
        }
    }
    dal_traits::DeadListing dead_listing(std::string_view path) const override { return inner_->dead_listing(path); }

private:
    std::shared_ptr<dal_traits::WalkWatcher> inner_;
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
            s->ring[(s->head + s->count) % s->ring.size()].emplace(std::move(*item));
            ++s->count;
        } else {
            s->ended = true;
        }
        if (s->chain_waiting && s->chain_may_go_on()) {
            lock.unlock();
            s->chain_cv.notify_all();
            lock.lock();
        }
        if (s->ended) break;
        while (!s->stop && s->count >= s->ring.size()) {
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

WalkAhead::WalkAhead(dal_traits::EntryStream entries, std::size_t capacity, std::shared_ptr<dal_traits::WalkWatch> watch,
                     std::shared_ptr<dal_traits::WalkWatcher> watcher)
    : shared_(std::make_shared<Shared>(capacity)), watch_(std::move(watch)) {
    shared_->entries = std::move(entries);
    if (watch_) watch_->bind(std::make_shared<WalkThreadWatcher>(std::move(watcher), shared_));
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
    started_ = true;
    try {
        // The thread keeps the shared part (the stream with it) and the watch alive: it may outlive this object.
        thread_ = std::thread([shared = shared_, watch = watch_] { walk(shared, watch); });
    } catch (const std::system_error&) {
        inline_ = true;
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
        s.wanted = std::clamp<std::size_t>(max, 1, s.ring.size());
        if (!s.chain_may_go_on()) {
            s.chain_waiting = true;
            s.chain_cv.wait(lock, [&s] { return s.chain_may_go_on(); });
            s.chain_waiting = false;
        }
    }
    const std::size_t n = std::min(max, s.count);
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back(std::move(*s.ring[s.head]));
        s.ring[s.head].reset();
        s.head = (s.head + 1) % s.ring.size();
    }
    s.count -= n;
    const bool more = !s.ended || s.count > 0;
    // A walk that filled the queue goes on once half of it has been taken: woken once for as many items.
    const bool wake = s.walk_waiting && n > 0 && s.count <= s.ring.size() / 2;
    lock.unlock();
    if (wake) s.walk_cv.notify_one();
    return more;
}

}  // namespace scan_pipeline::detail
