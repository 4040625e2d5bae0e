#pragma once
// The items the chain takes from the traversal before their turn (read-ahead): the walk runs ahead on a thread of
// its own (walk_ahead.hpp), and the files the window holds are prepared by the read-ahead workers (read_ahead.hpp)
// while the chain goes on with earlier files.
//
// Taking from the window is a step the chain does again when memory runs out: the window is a ring whose room is
// made once, and an item of the walk memory runs out for stays, with those after it, for the step's second try.
// When any thread waits for memory, the window lets go of what its preparations hold (let_go).

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dal_traits/dal_traits.hpp"
#include "dal_traits/walk_watch.hpp"
#include "file_context.hpp"
#include "fixed_ring.hpp"
#include "model_types/memory_relief.hpp"
#include "read_ahead.hpp"
#include "scan_pipeline/scan_chain.hpp"
#include "walk_ahead.hpp"

namespace scan_pipeline::detail {

// One item of the traversal as the chain takes it: a traversal error (already its item), or a file. With
// read-ahead a file that is not dead-listed comes with its preparation, which holds the file until its turn.
struct Upcoming {
    std::optional<ScanItem> error_item;
    std::unique_ptr<FileContext> file;
    std::shared_ptr<PrepareJob> job;
    bool dead = false;
    // The file's path (its bytes), which nothing changes once the file is made.
    const std::string* path = nullptr;
};

class ReadAheadWindow {
public:
    // Makes the chain's item of an item of the walk, all or nothing: the walk's item is moved from only once
    // nothing more can fail.
    using MakeUpcoming = std::function<Upcoming(dal_traits::EntryItem&)>;

    // `options.files` (at least 1) items at most. The walk runs on its own thread over `entries`, reporting its
    // calls to `watch` (may be null) through `watcher`, waited for in steps of `poll`. `holder` is the chain's: it
    // is idle while the window waits for the walk. `entries` is taken only once nothing more can fail.
    ReadAheadWindow(ReadAheadOptions options, const Extractors& extractors, dal_traits::EntryStream&& entries,
                    std::shared_ptr<dal_traits::WalkWatch> watch, std::shared_ptr<TimedWalkWatcher> watcher,
                    std::chrono::milliseconds poll, ReaderFactory reader_factory, MakeUpcoming make,
                    model_types::memory_relief::Holder& holder);

    // The next item, in traversal order, left in the window (null at the end): the window is filled up first when
    // it runs low with what the walk has found by then (waited for only when the window holds nothing to hand out);
    // files not dead-listed get their reader at once and their preparation is handed to the workers.
    Upcoming* front();
    // Takes out the item front() gave.
    Upcoming pop() { return ring_.pop(); }

    ReadAheadWorkers& workers() { return *workers_; }

    // Lets go of the preparations of the files in the window (their readers, what they read and what was extracted
    // of them), and of what was kept for the workers to release; the workers take no new file until resume()
    // (those inside one are waited for a moment). Neither allocates nor throws.
    void let_go() noexcept;
    void resume() noexcept;

private:
    void fill();

    // Declared in the order they are to be dropped last: the walk after the workers, the workers after the files.
    std::unique_ptr<WalkAhead> walk_;
    std::unique_ptr<ReadAheadWorkers> workers_;
    ReaderFactory reader_factory_;
    MakeUpcoming make_;
    model_types::memory_relief::Holder& holder_;
    bool paused_ = false;  // the workers wait while the chain lets go of what it read ahead
    // The items last taken from the walk (those from `walked_next_` on not in the window yet), and the jobs being
    // handed to the workers: their room made once too.
    std::vector<dal_traits::EntryItem> walked_;
    std::size_t walked_next_ = 0;
    std::vector<std::shared_ptr<PrepareJob>> jobs_;
    FixedRing<Upcoming> ring_;
};

}  // namespace scan_pipeline::detail
