#pragma once
// The chain's read-ahead workers: threads that prepare the files of the window (prepare_file) in the order
// they were handed in, and extract those that some extractor matched (extract_ahead) within the budget of
// whole-file bytes, while the chain's thread goes on with earlier files.
//
// A job is prepared exactly once: by a worker, or by the chain's thread itself when it needs the file before
// any worker has started on it (take); in that case, and when a worker waiting for room in the budget sees
// that the chain's thread waits for the file, the file is extracted at its turn instead. Dropping the
// workers drops the jobs no one has started and closes the budget; a worker inside a job when they are
// dropped finishes it and then ends on its own (it is not waited for: a file whose reading hangs must not
// hold up the end of the scan), keeping what it uses alive until then.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "byte_budget.hpp"
#include "file_context.hpp"

namespace scan_pipeline::detail {

class PrepareJob {
public:
    explicit PrepareJob(std::unique_ptr<FileContext> file) : file_(std::move(file)) {}

    // The prepared file, once: prepared here if no worker has started on it, else when the worker is done
    // (a worker waiting for room in `budget` for it is told to give up).
    std::unique_ptr<FileContext> take(const Extractors& extractors, ByteBudget* budget = nullptr);
    // Prepares the file unless someone has started on it already; `worker` is the preparer's index, or -1.
    // A worker given a budget extracts the file too, unless it has to wait for room and `paused` turns true.
    void run(const Extractors& extractors, int worker = -1, const std::shared_ptr<ByteBudget>& budget = nullptr,
             const std::atomic<bool>* paused = nullptr);
    // Once the preparation is done: lets go of everything it made of the file (its storage, what was extracted
    // ahead, the reader with what it read), so that the file is inspected afresh at its turn.
    void shed();

private:
    // Awaited: running, and the chain's thread waits for it.
    enum State : int { Queued, Running, Awaited, Done };
    std::unique_ptr<FileContext> file_;
    std::atomic<int> state_{Queued};
};

class ReadAheadWorkers {
public:
    // Starts up to `count` threads (as many as the system gives; none is fine: the chain then prepares
    // every file itself), which extract the files they prepare within `budget_bytes` (0: they extract none).
    ReadAheadWorkers(std::size_t count, Extractors extractors, std::uint64_t budget_bytes);
    ~ReadAheadWorkers();
    ReadAheadWorkers(const ReadAheadWorkers&) = delete;
    ReadAheadWorkers& operator=(const ReadAheadWorkers&) = delete;

    const Extractors& extractors() const;
    // The budget of whole-file bytes, when the workers extract.
    ByteBudget* budget() const;
    // A file whose turn has come and that is to be extracted at its turn although some extractor matched it
    // (or might): the bytes its reading will bring in are held from the budget until the file is let go of,
    // so that no worker reads another file whole meanwhile beyond the budget.
    void hold_for_turn(FileContext& file);
    // Queues the jobs, in order, behind those already queued.
    void submit(std::vector<std::shared_ptr<PrepareJob>>& jobs);
    // For a file to be inspected alone: the workers start no job until `resume`, and those inside one are waited
    // for `wait` at most (a worker waiting for room in the budget gives up); what was kept for them to release
    // (release_later) is let go of here and now.
    void pause(std::chrono::milliseconds wait);
    void resume();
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
        std::vector<scanner_core_traits::ExtractResult> results;
    };
    // Ends the threads: those inside a job are left to end on their own, the others joined.
    void stop() noexcept;

    std::shared_ptr<Shared> shared_;
    std::vector<std::vector<Leftovers>> to_release_;  // by worker
};

}  // namespace scan_pipeline::detail
