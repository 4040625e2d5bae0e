#include "read_ahead_window.hpp"

#include <new>
#include <utility>

namespace scan_pipeline::detail {

namespace {

// How long a thread that waits for memory has the chain wait for the workers to come out of the files they are
// inside.
constexpr std::chrono::milliseconds kWorkersWait{1000};

}  // namespace

ReadAheadWindow::ReadAheadWindow(ReadAheadOptions options, const Extractors& extractors,
                                 dal_traits::EntryStream&& entries, std::shared_ptr<dal_traits::WalkWatch> watch,
                                 std::shared_ptr<TimedWalkWatcher> watcher, std::chrono::milliseconds poll,
                                 ReaderFactory reader_factory, MakeUpcoming make,
                                 model_types::memory_relief::Holder& holder)
    : workers_(std::make_unique<ReadAheadWorkers>(options.workers, extractors, options.bytes)),
      reader_factory_(std::move(reader_factory)),
      make_(std::move(make)),
      holder_(holder),
      ring_(options.files) {
    walked_.reserve(ring_.capacity());
    jobs_.reserve(ring_.capacity());
    // The walk runs ahead on a thread of its own, by up to twice as much as the window holds. Made last: it takes
    // the stream.
    walk_ = std::make_unique<WalkAhead>(std::move(entries), 2 * options.files, std::move(watch), std::move(watcher),
                                        poll);
}

Upcoming* ReadAheadWindow::front() {
    if (ring_.size() <= ring_.capacity() / 2) fill();
    return ring_.empty() ? nullptr : &ring_.front();
}

void ReadAheadWindow::fill() {
    if (walked_next_ == walked_.size() && walk_) {
        walked_.clear();
        walked_next_ = 0;
        // While the chain waits for the walk it holds nothing to let go of: a walk that runs out of memory
        // meanwhile does not wait for it.
        const bool wait = ring_.empty();
        holder_.set_idle(wait);
        bool more;
        try {
            more = walk_->take(walked_, ring_.capacity() - ring_.size(), wait);
        } catch (...) {
            holder_.set_idle(false);
            throw;
        }
        holder_.set_idle(false);
        if (!more) walk_.reset();
    }
    for (; walked_next_ < walked_.size(); ++walked_next_) {
        Upcoming up = make_(walked_[walked_next_]);
        if (up.file && !up.dead) {
            try {
                up.file->reader = reader_factory_(up.file->entry);
                up.job = std::make_shared<PrepareJob>(std::move(up.file));
                jobs_.push_back(up.job);
            } catch (const std::bad_alloc&) {
                // Not read ahead: the file is inspected at its turn (a job not handed to the workers is prepared
                // by the chain's thread then).
                if (!up.job) up.file->reader.reset();
            }
        }
        ring_.push(std::move(up));
    }
    if (jobs_.empty()) return;
    try {
        workers_->submit(jobs_);
    } catch (const std::bad_alloc&) {
        // The jobs not queued are prepared by the chain's thread at their turn.
    }
    jobs_.clear();
}

void ReadAheadWindow::let_go() noexcept {
    workers_->pause(kWorkersWait);
    paused_ = true;
    ring_.for_each([](Upcoming& up) {
        if (up.job) up.job->shed();
    });
}

void ReadAheadWindow::resume() noexcept {
    if (!paused_) return;
    paused_ = false;
    workers_->resume();
}

}  // namespace scan_pipeline::detail
