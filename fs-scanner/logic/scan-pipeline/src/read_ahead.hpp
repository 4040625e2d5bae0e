#pragma once
// The chain's read-ahead workers: threads that prepare the files of the window (prepare_file) in the order
// they were handed in, while the chain's thread goes on with earlier files.
//
// A job is prepared exactly once: by a worker, or by the chain's thread itself when it needs the file before
// any worker has started on it (take). Dropping the workers drops the jobs no one has started; a worker
// inside a job when they are dropped finishes it and then ends on its own (it is not waited for: a file
// whose reading hangs must not hold up the end of the scan), keeping what it uses alive until then.

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "file_context.hpp"

namespace scan_pipeline::detail {

class PrepareJob {
public:
    explicit PrepareJob(std::unique_ptr<FileContext> file) : file_(std::move(file)) {}

    // The prepared file, once: prepared here if no worker has started on it, else when the worker is done.
    std::unique_ptr<FileContext> take(const Extractors& extractors);
    // Prepares the file unless someone has started on it already; `worker` is the preparer's index, or -1.
    void run(const Extractors& extractors, int worker = -1);

private:
    // Awaited: running, and the chain's thread waits for it.
    enum State : int { Queued, Running, Awaited, Done };
    std::unique_ptr<FileContext> file_;
    std::atomic<int> state_{Queued};
};

class ReadAheadWorkers {
public:
    // Starts up to `count` threads (as many as the system gives; none is fine: the chain then prepares
    // every file itself).
    ReadAheadWorkers(std::size_t count, Extractors extractors);
    ~ReadAheadWorkers();
    ReadAheadWorkers(const ReadAheadWorkers&) = delete;
    ReadAheadWorkers& operator=(const ReadAheadWorkers&) = delete;

    const Extractors& extractors() const;
    // Queues the jobs, in order, behind those already queued.
    void submit(std::vector<std::shared_ptr<PrepareJob>>& jobs);
    // What a worker made for a file it prepared (the extractors' path and storage), to be released by that
    // same worker: memory one thread allocates and another frees costs the freeing thread the allocator's
    // locks, and the chain's thread is the one that must not wait. The file's directory goes along, so that
    // when it is the last file of its directory, the directory is closed there too, and so does the reader
    // when it holds the whole file (returning a large buffer to the system is a system call). Kept until
    // the next submit.
    void release_later(FileContext& file);

private:
    struct Shared;
    struct Leftovers {
        std::optional<std::filesystem::path> path;
        scanner_core_traits::FileStorageMap storage;
        std::shared_ptr<const dal_traits::DirHandle> dir;
        std::unique_ptr<scanner_core_traits::ContentReader> reader;
    };
    std::shared_ptr<Shared> shared_;
    std::vector<std::vector<Leftovers>> to_release_;  // by worker
};

}  // namespace scan_pipeline::detail
