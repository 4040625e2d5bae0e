#pragma once
// The traversal's walk on a thread of its own, ahead of the chain: the thread takes the stream's items, in
// order, into a queue of bounded length, and the chain takes them from there. A call of the walk that blocks
// (a status query on a hung mount) then holds up the walk alone: the chain goes on delivering the files it
// already holds.
//
// The chain waits for the walk only when it holds nothing to hand out, and then until the walk has found as
// many items as the chain asked for, has ended, or is inside a blocking call (whatever it has found by then is
// what the chain gets). A walk that has filled the queue goes on once the chain has taken half of it. The
// thread starts at the first take, so that nothing is read before the sink asks. The walk's dead-letter
// questions go to the watcher given, bound to the traversal's watch until the stream is dropped.
//
// A blocking call of the walk is timed as if the scan made it once it had nothing left to do: from the moment
// the chain waits for the walk with nothing queued, or from the call's start when that comes later. Until then
// the call is merely pending (the chain is busy with files found before it), and nothing watches it. So the
// watchdog sees the walk's calls as it would see them in a scan that walks on its own thread: the chain
// registers the call it waits for with the watcher's `begin_at` (once the wait has lasted `poll`; the moment
// it counts from is the same either way) and removes it when the call ends or the chain goes on.
//
// Dropping the walk stops it, and joins the thread once it has let go of the stream. A thread inside a
// blocking call is waited for a moment (100 ms) at most: a call that hangs must not hold up the end of the
// scan. Should that call return after all, the thread never goes back into the traversal, which may be gone
// by then: it stays where it is until the process ends, keeping the stream and the watch it uses.
//
// When no thread can be started, the chain's thread walks itself, as many items as it asks for at a time, and
// its calls are timed from their start, as without the walk's thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "dal_traits/dal_traits.hpp"
#include "dal_traits/walk_watch.hpp"

namespace scan_pipeline::detail {

// The watcher of the walk's calls, which can also register a call that began before it is told of it.
class TimedWalkWatcher : public dal_traits::WalkWatcher {
public:
    // A blocking call for `path`, to be counted from `since` (vorn_watchdog::millis_since_start()).
    virtual void begin_at(std::string_view path, std::uint64_t since) = 0;
};

class WalkAhead {
public:
    // At most `capacity` items (at least 1) in the queue. `watch` (may be null) is the traversal's, which the
    // stream reports to: `watcher` is bound to it now and let go of when the stream is dropped. A wait for a
    // call is registered once it has lasted `poll`. `entries` is taken only once nothing more can fail.
    WalkAhead(dal_traits::EntryStream&& entries, std::size_t capacity, std::shared_ptr<dal_traits::WalkWatch> watch,
              std::shared_ptr<TimedWalkWatcher> watcher, std::chrono::milliseconds poll);
    ~WalkAhead();
    WalkAhead(const WalkAhead&) = delete;
    WalkAhead& operator=(const WalkAhead&) = delete;

    // Moves up to `max` of the items queued by now to the end of `out`, in traversal order, as many as `out` has
    // room for without growing; when `wait` and none is queued, waits as told above. False once the walk has ended
    // and every item has been taken.
    bool take(std::vector<dal_traits::EntryItem>& out, std::size_t max, bool wait);

    struct Shared;

private:
    void start();
    // While the chain waits: makes the registered call the one the walk is inside now (none when it is
    // inside none). Under the lock, which it lets go of meanwhile.
    void time_call(std::unique_lock<std::mutex>& lock, std::uint64_t waiting_since);

    std::shared_ptr<Shared> shared_;
    std::shared_ptr<dal_traits::WalkWatch> watch_;
    std::shared_ptr<TimedWalkWatcher> watcher_;
    std::chrono::milliseconds poll_;
    std::uint64_t timed_ = 0;  // the call the chain has registered (its number), or 0
    std::string timed_path_;
    std::thread thread_;
    bool started_ = false;
    bool inline_ = false;  // no thread: the stream is walked here
};

}  // namespace scan_pipeline::detail
