#pragma once
// The traversal's walk on a thread of its own, ahead of the chain: the thread takes the stream's items, in
// order, into a queue of bounded length, and the chain takes them from there. A call of the walk that blocks
// (a status query on a hung mount) then holds up the walk alone: the chain goes on delivering the files it
// already holds.
//
// The chain waits for the walk only when it holds nothing to hand out, and then until the walk has found as
// many items as the chain asked for, has ended, or is inside a blocking call (whatever it has found by then is
// what the chain gets). A walk that has filled the queue goes on once the chain has taken half of it. The
// thread starts at the first take, so that nothing is read before the sink asks. The walk's blocking calls
// and dead-letter questions go to the watcher given, bound to the traversal's watch until the stream is
// dropped; the chain's thread makes no call for the walk.
//
// Dropping the walk stops it, and joins the thread once it has let go of the stream. A thread inside a
// blocking call is waited for a moment (100 ms) at most: a call that hangs must not hold up the end of the
// scan. Should that call return after all, the thread never goes back into the traversal, which may be gone
// by then: it stays where it is until the process ends, keeping the stream and the watch it uses.
//
// When no thread can be started, the chain's thread walks itself, as many items as it asks for at a time.

#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

#include "dal_traits/dal_traits.hpp"
#include "dal_traits/walk_watch.hpp"

namespace scan_pipeline::detail {

class WalkAhead {
public:
    // At most `capacity` items (at least 1) in the queue. `watch` (may be null) is the traversal's, which the
    // stream reports to: `watcher` is bound to it now and let go of when the stream is dropped.
    WalkAhead(dal_traits::EntryStream entries, std::size_t capacity, std::shared_ptr<dal_traits::WalkWatch> watch,
              std::shared_ptr<dal_traits::WalkWatcher> watcher);
    ~WalkAhead();
    WalkAhead(const WalkAhead&) = delete;
    WalkAhead& operator=(const WalkAhead&) = delete;

    // Moves up to `max` of the items queued by now to the end of `out`, in traversal order; when `wait` and none
    // is queued, waits as told above. False once the walk has ended and every item has been taken.
    bool take(std::vector<dal_traits::EntryItem>& out, std::size_t max, bool wait);

    struct Shared;

private:
    void start();

    std::shared_ptr<Shared> shared_;
    std::shared_ptr<dal_traits::WalkWatch> watch_;
    std::thread thread_;
    bool started_ = false;
    bool inline_ = false;  // no thread: the stream is walked here
};

}  // namespace scan_pipeline::detail
