#pragma once
// Breadth-first directory queue whose listings are read by a few worker threads.
//
// The queue is first-in, first-out. Workers read the listings of the first few queued
// directories into bounded buffers; the consumer takes the events of the front directory, in
// listing order, and appends the directories it finds to the back. Everything the caller sees
// (order, counters, messages) is decided on the consumer's side, so the workers only save the
// waiting time of the system calls. When no worker can be started, listings are read inline.

#include <dirent.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace dal_impls::detail {

struct ListingEvent {
    enum class Kind { OpenFailed, Entry, ReadFailed, End } kind = Kind::End;
    std::string name;                 // Entry
    unsigned char type = DT_UNKNOWN;  // Entry: the listing's own type
    int os_error = 0;                 // OpenFailed, ReadFailed
    std::shared_ptr<const std::string> dir;  // the directory the event belongs to
};

class BfsLister {
public:
    BfsLister(std::vector<std::string> initial_dirs, std::size_t workers, std::size_t buffer_cap = 1024);
    ~BfsLister();
    BfsLister(const BfsLister&) = delete;
    BfsLister& operator=(const BfsLister&) = delete;

    // Appends a directory to the back of the queue.
    void enqueue(std::string dir);

    // The next event of the front directory. After its End (or OpenFailed / ReadFailed, which end
    // a listing too) the next call moves on to the next queued directory. nullopt when the queue
    // is empty.
    std::optional<ListingEvent> next_event();

private:
    struct Job {
        std::shared_ptr<const std::string> dir;
        bool claimed = false;
        bool inline_mode = false;
        DIR* inline_handle = nullptr;
        bool inline_opened = false;
        bool done = false;  // the worker has pushed the final event
        std::deque<ListingEvent> buffer;
    };

    void start_workers(std::size_t n);
    void worker_loop();
    void list_with_worker(const std::shared_ptr<Job>& job);
    ListingEvent read_inline(Job& job);

    std::mutex mutex_;
    std::condition_variable work_cv_;      // workers: a job to claim, buffer space, or stop
    std::condition_variable consumer_cv_;  // consumer: events in the front job
    std::deque<std::shared_ptr<Job>> queue_;
    std::vector<std::thread> threads_;
    std::size_t window_ = 0;  // how many jobs at the front workers may claim
    std::size_t buffer_cap_;
    bool stop_ = false;
    bool started_ = false;
    std::size_t wanted_workers_;
};

}  // namespace dal_impls::detail
