#pragma once
// Breadth-first directory queue whose listings are read by a few worker threads.
//
// The queue is first-in, first-out. Workers read the listings of the first few queued
// directories into bounded buffers; the consumer takes the events of the front directory, in
// listing order, and appends the directories it finds to the back. Everything the caller sees
// (order, counters, messages) is decided on the consumer's side, so the workers only save the
// waiting time of the system calls. When no worker can be started, listings are read inline.
//
// Handoff is by batches: a worker reads entries locally and delivers them to its job's bounded buffer
// when the batch is full, the listing ends, or the consumer is waiting on that job; the consumer takes
// the whole buffer at once. Each side signals the other (notify_one, per-worker condition variables)
// only when the other is actually waiting. A queued directory costs only its path until it enters the
// window of jobs being listed (ListingShape::listed_ahead directories, so that the small directories of a system tree are
// listed before the consumer reaches them); an idle worker is woken for a batch of them, not for each.
//
// Each listed directory's descriptor is a shared dal_traits::DirHandle that the events of its entries carry,
// so that the entries can be opened relative to it; it is closed with the last entry that holds it.
//
// Memory that runs out is waited for and the step done again (model_types/memory_relief.hpp). A worker that runs
// out again for an entry hands over a Lost event for it: named, from a spare event whose room for a name it made
// ahead, or else only counted, and then named by its directory. A batch it can't add to its job's buffer waits
// until the buffer has been taken, and takes its place (a swap needs no memory). A listing's last event (End,
// OpenFailed, ReadFailed) is not handed over as an event but noted in its job, and made by the consumer, so that
// the end of a listing needs no memory.
//
// On the consumer's side, next_event() is all or nothing: when memory runs out in it, it throws std::bad_alloc and
// is as it was, to be called again. When it can't be had the second time either, pass_over() moves past what it
// was at and says what that was. Queueing a directory is all or nothing too; its admission to the window is done
// again whenever the window is looked at.

#include <dirent.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "dal_traits/fs_entry.hpp"
#include "dal_traits/walk_watch.hpp"
#include "dir_reader.hpp"

namespace dal_impls::detail {

// How many listing threads the breadth-first walk starts, and the buffers they fill.
struct ListingShape {
    std::size_t workers = 3;
    std::size_t listed_ahead = 64;   // directories in the window, listed or being listed ahead of the consumer
    std::size_t buffer_cap = 1024;   // entries of one directory handed over and not yet taken
};

// This process's: three threads, or one for each CPU the process may run on when it has fewer; fewer threads and
// smaller buffers under a memory limit that leaves the scan little room (model_types::process_limits::scan_room).
ListingShape listing_shape() noexcept;

struct ListingEvent {
    // Lost: an entry of the listing that memory ran out for (os_error ENOMEM), named by `name` when it is not
    // empty; the listing goes on.
    enum class Kind { OpenFailed, Entry, ReadFailed, End, Lost } kind = Kind::End;
    std::string name;                 // Entry, Lost
    unsigned char type = DT_UNKNOWN;  // Entry: the listing's own type
    int os_error = 0;                 // OpenFailed, ReadFailed
    std::shared_ptr<const std::string> dir;  // the directory the event belongs to
    std::shared_ptr<const dal_traits::DirHandle> handle;  // Entry: the directory's open descriptor
};

class BfsLister {
public:
    // Unclaimed directories in the window for which an idle worker is woken.
    static constexpr std::size_t kWakeBatch = 8;

    // The consumer's waits for a directory's listing and its own reads of one are reported to `watch`
    // (may be null) as calls for that directory.
    BfsLister(std::vector<std::string> initial_dirs, std::size_t workers,
              std::size_t buffer_cap = ListingShape{}.buffer_cap,
              const dal_traits::WalkWatch* watch = nullptr, std::size_t listed_ahead = ListingShape{}.listed_ahead);
    ~BfsLister();
    BfsLister(const BfsLister&) = delete;
    BfsLister& operator=(const BfsLister&) = delete;

    // Appends a directory to the back of the queue; `dir` is moved from only once it is queued.
    void enqueue(std::string&& dir);

    // The next event of the front directory. After its End (or OpenFailed / ReadFailed, which end
    // a listing too) the next call moves on to the next queued directory. nullopt when the queue
    // is empty.
    std::optional<ListingEvent> next_event();

    // What next_event() was at when memory ran out for it, now passed over: a directory not listed (the front
    // queued one it could not admit, or the one it could not open), the rest of a listing it could not read on,
    // or an entry of one that it could not copy (`name` in `dir`). The texts are valid until the next call.
    struct Passed {
        enum class What { Directory, Listing, Entry } what = What::Directory;
        std::string_view dir;
        std::string_view name;
    };
    Passed pass_over() noexcept;

private:
    // A directory in the window: listed by a worker into `buffer`, or inline by the consumer.
    struct Worker;
    struct Job {
        std::shared_ptr<const std::string> dir;
        std::shared_ptr<dal_traits::DirHandle> handle = std::make_shared<dal_traits::DirHandle>();
        bool claimed = false;
        bool inline_mode = false;
        bool inline_listing = false;        // the consumer's inline reader is listing this job
        bool inline_opened = false;
        bool done = false;                  // the worker has ended the listing: `end` is its last event
        ListingEvent::Kind end = ListingEvent::Kind::End;
        int end_error = 0;
        std::size_t lost = 0;               // entries the worker lost for want of memory, not yet reported
        Worker* worker = nullptr;           // the worker listing it
        bool worker_waiting = false;        // that worker waits for buffer space
        std::vector<ListingEvent> buffer;   // delivered, not yet taken by the consumer
    };
    struct Worker {
        std::condition_variable cv;  // a job assigned, buffer space, or stop
        Job* job = nullptr;
        std::shared_ptr<const std::string> listing;  // the directory of `job`, until the worker is done with it
        DirReader reader;
        std::vector<ListingEvent> batch;  // read, not yet delivered
        ListingEvent spare;               // a Lost event with room for a name, made ahead
        bool spare_ready = false;
        std::thread thread;
    };
    // Where next_event() may run out of memory.
    enum class Step { None, Admit, Open, Read, Copy };

    // Starts up to `n` workers; fewer when threads or memory can't be had.
    void start_workers(std::size_t n) noexcept;
    void worker_loop(Worker& w);
    void list_with_worker(Job& job, Worker& w);
    // Adds the entry to the worker's batch; when memory runs out for it twice, a Lost event or the count `lost`.
    static void store(Worker& w, const DirReader::Entry& entry, std::size_t& lost) noexcept;
    static void make_spare(Worker& w) noexcept;
    // Hands the batch (and the entries lost since the last delivery) to the job's buffer; with `end`, ends
    // the listing with that last event.
    bool deliver(Job& job, Worker& w, std::vector<ListingEvent>& batch, std::size_t& lost,
                 std::optional<std::pair<ListingEvent::Kind, int>> end = std::nullopt);
    ListingEvent read_inline(Job& job);
    // Moves queued directories into the window while it has room, and gives idle workers (added to wake_)
    // work when a batch of it waits; false when memory ran out before the window was full. Under the lock.
    bool admit_locked() noexcept;
    void wake_workers() noexcept;
    // Gives `w` the first unclaimed job of the window; null when there is none. Under the lock.
    Job* claim_locked(Worker& w);
    ListingEvent finish(ListingEvent ev);

    std::mutex mutex_;
    std::condition_variable consumer_cv_;  // consumer: events in the front job
    bool consumer_waiting_ = false;        // the consumer waits on the front job
    std::atomic<const Job*> consumer_waits_for_{nullptr};  // read by workers to deliver early
    std::deque<std::string> pending_;      // queued directories behind the window: only their paths
    std::deque<std::unique_ptr<Job>> window_;  // the front of the queue, at most window_cap_ jobs
    std::vector<std::unique_ptr<Worker>> workers_;
    std::vector<Worker*> idle_;
    std::vector<Worker*> wake_;  // the consumer's: workers given work, to be woken once the lock is let go of
    std::size_t window_cap_ = 1;
    std::size_t listed_ahead_;
    std::size_t unclaimed_ = 0;  // jobs of the window no one lists yet
    std::size_t buffer_cap_;
    bool stop_ = false;
    bool started_ = false;
    std::size_t wanted_workers_;
    const dal_traits::WalkWatch* watch_;
    // Consumer's side only: events of the front job taken from its buffer in one go.
    std::vector<ListingEvent> taken_;
    std::size_t taken_index_ = 0;
    DirReader inline_reader_;  // the listing of the front job when no worker lists it
    // What next_event() was at, for pass_over(): the step, the name it was copying, a directory passed over.
    Step step_ = Step::None;
    std::string_view copying_;
    std::string passed_dir_;
};

}  // namespace dal_impls::detail
