#include "scan_pipeline/scan_chain.hpp"

#include <malloc.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <deque>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "chain_memory.hpp"
#include "file_context.hpp"
#include "model_types/memory_relief.hpp"
#include "model_types/process_limits.hpp"
#include "model_types/text.hpp"
#include "read_ahead.hpp"
#include "read_ahead_window.hpp"

namespace scan_pipeline {

namespace detail {

std::string path_text(const std::string& bytes) {
    if (model_types::is_valid_utf8(bytes)) return bytes;
    return model_types::utf8_lossy(bytes);
}

void prepare_file(FileContext& file, const Extractors& extractors) {
    const std::filesystem::path& path = file.fs_path();
    std::lock_guard lock(file.storage_mutex);
    for (const auto& extractor : extractors) extractor->prepare(path, *file.reader, file.storage);
    if (extractors.size() > 64) return;
    // Kept only once every answer is in: a `matches` that throws leaves them all to the file's turn.
    std::uint64_t asked = 0, matched = 0;
    bool all_asked = true;
    for (std::size_t i = 0; i < extractors.size(); ++i) {
        if (!extractors[i]->answers_ahead()) {
            all_asked = false;
            continue;
        }
        if (extractors[i]->matches(path, *file.reader, file.storage)) matched |= std::uint64_t{1} << i;
        asked |= std::uint64_t{1} << i;
    }
    file.asked = asked;
    file.matched = matched;
    file.answered_all = all_asked;
    if (all_asked && matched == 0) file.reader->release_open_file();
}

void extract_ahead(FileContext& file, const Extractors& extractors, const std::shared_ptr<ByteBudget>& budget,
                   const std::function<bool()>& give_up) {
    if (!file.answered_all || file.matched == 0 || !file.reader) return;
    // What reading the file whole brings in: the size its head read found, else its size now.
    std::uint64_t size = 0;
    if (const std::optional<std::uint64_t> head = file.reader->head_size()) {
        size = *head;
    } else if (const scanner_core_traits::SizeResult now = file.reader->size(); now && *now) {
        size = **now;
    } else {
        return;
    }
    if (!budget->reserve(size, give_up)) return;
    file.held = BudgetShare(budget, size);
    const std::filesystem::path& path = file.fs_path();
    std::vector<scanner_core_traits::ExtractResult> results;
    results.reserve(static_cast<std::size_t>(std::popcount(file.matched)));
    {
        std::lock_guard lock(file.storage_mutex);
        for (std::size_t i = 0; i < extractors.size(); ++i) {
            if ((file.matched & (std::uint64_t{1} << i)) != 0)
                results.push_back(extractors[i]->extract(path, *file.reader, file.storage));
        }
    }
    file.read_whole = true;
    // A file that grew since its head read holds what it grew by too.
    if (const std::uint64_t held = file.reader->held_bytes(); held > size) file.held.grow(held - size);
    file.results = std::move(results);
    file.extracted = true;
}

}  // namespace detail

namespace {

using detail::FileContext;
using detail::ReadAheadWindow;
using detail::Upcoming;
using fs_scan_models::FileInfo;
using fs_scan_models::OnPremAgentScannedObject;
using scanner_core_traits::IoError;
using scanner_core_traits::types::ContentReaderError;
using scanner_core_traits::types::DalError;
using scanner_core_traits::types::Error;

constexpr std::uint64_t kWatchdogKey = 0;
// The walk's calls when the walk runs on a thread of its own, beside the chain's work inside a file.
constexpr std::uint64_t kWalkKey = 1;

// Whole files held ahead: enough for the window's matched files of a host (most are a few KiB), little
// beside the 64 MiB a scan may take, since what worker threads once held stays with the process.
constexpr std::uint64_t kDefaultBudget = std::uint64_t{2} << 20;

// The one line a scan ends with when the chain can't take its next item even after waiting for memory.
constexpr const char* kTakingTheNextFile = "Out of memory while taking the next file";

// The watcher of the walk's calls, registered under `key` (ChainWalkWatcher below).
std::shared_ptr<detail::TimedWalkWatcher> walk_watcher(std::shared_ptr<watchdog::ScanWatchdog> watchdog,
                                                      std::shared_ptr<const watchdog::DeadLetterManager> dead_letters,
                                                      std::uint64_t key);

class ScanChain final : public model_types::Stream<ScanItem> {
public:
    // Takes `entries` only once nothing more can fail (see build_scan_chain).
    ScanChain(dal_traits::EntryStream&& entries, ReaderFactory reader_factory, Extractors extractors,
              std::shared_ptr<watchdog::ScanWatchdog> watchdog,
              std::shared_ptr<const watchdog::DeadLetterManager> dead_letters,
              std::shared_ptr<metrics::ScanMetrics> metrics, ReadAheadOptions read_ahead,
              std::shared_ptr<dal_traits::WalkWatch> walk_watch)
        : reader_factory_(std::move(reader_factory)),
          extractors_(std::move(extractors)),
          watchdog_(std::move(watchdog)),
          dead_letters_(std::move(dead_letters)),
          metrics_(std::move(metrics)),
          memory_([this] { let_go(); }) {
        spare_.reserve(kSpareContexts);  // a finished file's context is kept without memory to find
        if (read_ahead.files == 0) {
            if (walk_watch) walk_watch->bind(walk_watcher(watchdog_, dead_letters_, kWatchdogKey));
            walk_watch_ = std::move(walk_watch);
            entries_ = std::move(entries);
            return;
        }
        window_ = std::make_unique<ReadAheadWindow>(
            read_ahead, extractors_, std::move(entries), std::move(walk_watch),
            walk_watcher(watchdog_, dead_letters_, kWalkKey), watchdog_->check_interval(), reader_factory_,
            [this](dal_traits::EntryItem& item) { return upcoming(item, false); }, memory_);
    }

    ~ScanChain() override {
        memory_.set_idle(true);  // a thread that waits for memory from now on doesn't wait for the chain
        // The stream goes first, still watched (it may join threads of its own), then the watch is let go of.
        entries_.reset();
        if (walk_watch_) walk_watch_->bind(nullptr);
    }

    std::optional<ScanItem> next() override {
        for (;;) {
            // A thread that waits for memory gets what was read ahead at each step.
            memory_.answer_requests();
            if (file_) {
                if (!registered_) {
                    const Watch watched = watch(file_->entry.path);
                    if (watched == Watch::Refused) return std::nullopt;
                    if (watched == Watch::NoMemory) return lost(std::move(file_));
                }
                std::optional<ScanItem> item;
                try {
                    item = next_of_file(*file_);
                } catch (const std::bad_alloc&) {
                    if (try_again_alone()) continue;
                    item = out_of_memory();
                }
                if (item) {
                    if (file_ && !file_->retry.hand_out()) continue;  // handed out by the file's first try
                    if (!item->has_value()) metrics_->inc_extraction_errors_count();
                    return leave(std::move(*item));
                }
                // Dropping the file's reader closes the file, which can block too (a FUSE flush): still watched.
                recycle(std::move(file_));
                resume_read_ahead();
                release();
                continue;
            }
            if (ended_) return std::nullopt;
            // Taking the next item is all or nothing: when memory runs out for it, it is taken again once the scan
            // has let go of what it can, and only a second failure, with nothing held, ends the scan.
            std::optional<Upcoming> up = model_types::memory_relief::second_try_or(
                kTakingTheNextFile, [&] { return window_ ? next_read_ahead() : pull(); });
            if (!up) {
                end();
                return std::nullopt;
            }
            if (up->error_item) return leave(std::move(*up->error_item));
            if (up->dead) {
                recycle(std::move(up->file));
                continue;
            }
            const Watch watched = watch(*up->path);
            if (watched == Watch::Refused) return std::nullopt;
            if (watched == Watch::NoMemory) {
                if (up->job) return lost_ahead(*up);
                return lost(std::move(up->file));
            }
            if (up->job) {
                file_ = up->job->take(extractors_, window_->workers().budget());
                window_->workers().hold_for_turn(*file_);
            } else {
                file_ = std::move(up->file);
            }
            // A file without a reader yet: not read ahead, or its preparation let go of for a file tried alone.
            if (file_->reader) continue;
            try {
                file_->reader = reader_factory_(file_->entry);
            } catch (const std::bad_alloc&) {
                if (try_again_alone()) continue;
                metrics_->inc_extraction_errors_count();
                return leave(out_of_memory());
            }
        }
    }

private:
    enum class Watch { Watched, Refused, NoMemory };

    // Registers the file the chain works inside; a refusal (the watchdog melted down, and its meltdown did not end
    // the process) ends the stream. A registration that memory runs out for is made again once; failing again, the
    // file can't be watched, and is not inspected.
    Watch watch(const std::string& path) {
        bool refused;
        try {
            refused = model_types::memory_relief::second_try(
                [&] { return watchdog_->on_work_start(kWatchdogKey, path); });
        } catch (const std::bad_alloc&) {
            return Watch::NoMemory;
        }
        if (refused) {
            end();
            return Watch::Refused;
        }
        registered_ = true;
        return Watch::Watched;
    }

    void release() {
        if (!registered_) return;
        watchdog_->on_work_end(kWatchdogKey);
        registered_ = false;
    }

    ScanItem leave(ScanItem item) {
        release();
        return item;
    }

    // No further item is taken: what was read ahead is dropped. Once the watchdog has decided on a meltdown the
    // stream must not end as if the scan were complete: this waits for the meltdown to end the process.
    void end() {
        release();
        recycle(std::move(file_));
        ended_ = true;
        window_.reset();
        entries_.reset();
        (void)watchdog_->melted_down();
    }

    // The traversal's next item, the file without its reader. An item taken from the traversal is kept until it has
    // become the chain's, so that a second try takes the same one.
    std::optional<Upcoming> pull() {
        if (!pending_) {
            if (!entries_) return std::nullopt;
            std::optional<dal_traits::EntryItem> item = entries_->next();
            if (!item) return std::nullopt;
            pending_ = std::move(item);
        }
        Upcoming up = upcoming(*pending_);
        pending_.reset();
        return up;
    }

    // An item of the traversal as the chain takes it: all or nothing (the item is moved from only once nothing
    // more can fail), and a file's room for its out-of-memory item made.
    Upcoming upcoming(dal_traits::EntryItem& item, bool make_room = true) {
        Upcoming up;
        if (!item.has_value()) {
            up.error_item.emplace(std::unexpected(Error{DalError{
                "`perform_local_fs_scan()`: DAL error while scanning filesystem", std::move(item.error())}}));
            return up;
        }
        up.dead = dead_letters_->is_dead_listed(item->path);
        if (!up.dead && make_room) memory_.make_room(item->path);
        std::unique_ptr<FileContext> f = fresh_context();
        try {
            f->text = detail::path_text(item->path);
        } catch (...) {
            recycle(std::move(f));
            throw;
        }
        f->entry = std::move(*item);
        up.path = &f->entry.path;
        up.file = std::move(f);
        return up;
    }

    // The front of the window, its room for its out-of-memory item made before it is taken out.
    std::optional<Upcoming> next_read_ahead() {
        Upcoming* front = window_->front();
        if (!front) return std::nullopt;
        if (!front->error_item && !front->dead) memory_.make_room(*front->path);
        return window_->pop();
    }

    std::unique_ptr<FileContext> fresh_context() {
        if (spare_.empty()) return std::make_unique<FileContext>();
        std::unique_ptr<FileContext> f = std::move(spare_.back());
        spare_.pop_back();
        return f;
    }

    // Keeps a finished file's context for a later file, emptied (its text's capacity kept); what a read-ahead
    // worker made for it goes back to that worker to be released.
    void recycle(std::unique_ptr<FileContext> f) {
        if (!f) return;
        if (window_) window_->workers().release_later(*f);
        f->held.reset();
        if (spare_.size() >= kSpareContexts) return;
        f->entry = {};
        f->text.clear();
        f->start_over();
        f->retry = {};
        spare_.push_back(std::move(f));
    }

    // The next item of the file's own stream, or nullopt once every extractor has been asked.
    std::optional<ScanItem> next_of_file(FileContext& f) {
        for (;;) {
            if (f.finding) {
                if (std::optional<OnPremAgentScannedObject> object = next_object(f)) return with_attributes(f, std::move(*object));
                f.finding.reset();
            }
            if (f.next_extractor >= extractors_.size() || !f.reader) return std::nullopt;
            const std::uint64_t bit = std::uint64_t{1} << (f.next_extractor & 63);
            const scanner_core_traits::MatchAndExtract& extractor = *extractors_[f.next_extractor++];
            if ((f.asked & bit) != 0 && (f.matched & bit) == 0) continue;
            scanner_core_traits::ExtractResult result = scanner_core_traits::OptionalFinding{};
            if (f.extracted) {
                // Every extractor answered ahead, and this one matched: its result is the next one kept.
                count_inspected(f);
                result = std::move(f.results[f.next_result++]);
            } else {
                const std::filesystem::path& path = f.fs_path();
                std::lock_guard lock(f.storage_mutex);
                if ((f.asked & bit) == 0 && !extractor.matches(path, *f.reader, f.storage)) continue;
                count_inspected(f);
                f.read_whole = true;
                result = extractor.extract(path, *f.reader, f.storage);
            }
            if (!result) return ScanItem(std::unexpected(std::move(result.error())));
            if (!*result) continue;
            f.finding = std::move(**result);
            f.next_record = 0;
        }
    }

    // Counted once per file, whatever tries it took.
    void count_inspected(FileContext& f) {
        if (f.retry.counts_inspection()) metrics_->inc_inspected_entries_count();
    }
    void count_extracted(FileContext& f) {
        if (f.retry.counts_record()) metrics_->inc_extracted_metadata_count();
    }

    // The next scanned object of the finding being handed out.
    std::optional<OnPremAgentScannedObject> next_object(FileContext& f) {
        if (auto* file_metadata = f.finding->as_file_metadata()) {
            if (f.next_record++ > 0) return std::nullopt;
            count_extracted(f);
            return OnPremAgentScannedObject{fs_scan_models::scanned::Filesystem{fs_scan_models::FilesystemScannedObject{
                FileInfo{f.text, std::nullopt, std::nullopt, 0}, std::move(*file_metadata)}}};
        }
        if (auto* network = f.finding->as_network_metadata()) {
            auto& records = network->records();
            if (f.next_record >= records.size()) return std::nullopt;
            count_extracted(f);
            fs_scan_models::CryptographicNetworkMetadata one{
                fs_scan_models::netmeta::Zeek{std::vector<fs_scan_models::ZeekMetadata>{records[f.next_record++]}}};
            return OnPremAgentScannedObject{fs_scan_models::scanned::Network{
                fs_scan_models::NetworkLogScannedObject{FileInfo{f.text, std::nullopt, std::nullopt, 0}, std::move(one)}}};
        }
        return std::nullopt;
    }

    // What the chain lets go of when a thread waits for memory: what it read ahead.
    void let_go() noexcept {
        if (window_) window_->let_go();
    }

    // Memory ran out for the file at hand. Unless it has been tried alone already: everything it holds is let go
    // of, the scan waits for memory (the chain lets go of what it read ahead, and the allocator gives back to the
    // system what is free), and the file starts over. False when it was tried alone already (or can't even start
    // over).
    bool try_again_alone() {
        FileContext& f = *file_;
        if (!f.retry.begin_again()) return false;
        f.start_over();
        model_types::memory_relief::wait_for_memory();
        try {
            f.reader = reader_factory_(f.entry);
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    }

    void resume_read_ahead() {
        if (window_) window_->resume();
    }

    // The file's one item once memory ran out while it was inspected (made in the room kept for it); everything it
    // holds is let go of here and now (not handed to a worker for later), and the chain goes on with the next path.
    ScanItem out_of_memory() {
        ScanItem item = memory_.out_of_memory_item(file_->entry.path);
        file_->prepared_by = -1;
        recycle(std::move(file_));
        resume_read_ahead();
        return item;
    }

    // A file that could not be watched: its one out-of-memory item, counted with the errors, and it is let go of.
    ScanItem lost(std::unique_ptr<FileContext> f) {
        ScanItem item = memory_.out_of_memory_item(f->entry.path);
        f->prepared_by = -1;
        recycle(std::move(f));
        metrics_->inc_extraction_errors_count();
        return leave(std::move(item));
    }
    ScanItem lost_ahead(Upcoming& up) {
        ScanItem item = memory_.out_of_memory_item(*up.path);
        up.job.reset();  // its preparation goes with it (a worker inside it lets go of it when done)
        metrics_->inc_extraction_errors_count();
        return leave(std::move(item));
    }

    ScanItem read_failure(FileContext& f, const char* suffix, IoError cause) {
        return std::unexpected(Error{ContentReaderError{
            "`perform_local_fs_scan()`: Error reading file " + model_types::path_dump(f.fs_path()) + suffix,
            std::move(cause)}});
    }

    ScanItem with_attributes(FileContext& f, OnPremAgentScannedObject object) {
        FileInfo& info = object.file_info();
        if (!f.size) f.size = f.reader->size();
        if (!*f.size) return read_failure(f, " size", f.size->error());
        info.file_size = **f.size;
        if (!f.permissions) f.permissions = f.reader->permissions();
        if (!*f.permissions) return read_failure(f, " permissions", f.permissions->error());
        info.file_permissions = **f.permissions;
        if (!f.modified) f.modified = f.reader->modification_date_time();
        if (!*f.modified) return read_failure(f, " modification date", f.modified->error());
        info.modification_unix_millis = (*f.modified)->unix_millis();
        return object;
    }

    static constexpr std::size_t kSpareContexts = 64;

    dal_traits::EntryStream entries_;
    ReaderFactory reader_factory_;
    Extractors extractors_;
    std::shared_ptr<watchdog::ScanWatchdog> watchdog_;
    std::shared_ptr<const watchdog::DeadLetterManager> dead_letters_;
    std::shared_ptr<metrics::ScanMetrics> metrics_;
    detail::ChainMemory memory_;
    std::unique_ptr<FileContext> file_;
    std::vector<std::unique_ptr<FileContext>> spare_;
    // An item taken from the traversal that memory ran out for before it became the chain's (no read-ahead).
    std::optional<dal_traits::EntryItem> pending_;
    bool ended_ = false;
    bool registered_ = false;  // the watchdog entry names file_
    // Without read-ahead: the traversal's watch, bound to the chain's watcher while the chain lives.
    std::shared_ptr<dal_traits::WalkWatch> walk_watch_;
    // Read-ahead: the items taken from the traversal before their turn, the walk on its own thread in place of
    // `entries_`.
    std::unique_ptr<ReadAheadWindow> window_;
};

class ChainWalkWatcher final : public detail::TimedWalkWatcher {
public:
    ChainWalkWatcher(std::shared_ptr<watchdog::ScanWatchdog> watchdog,
                     std::shared_ptr<const watchdog::DeadLetterManager> dead_letters, std::uint64_t key)
        : watchdog_(std::move(watchdog)), dead_letters_(std::move(dead_letters)), key_(key) {}

    // Refused only after a meltdown, when the process is ending.
    void begin(std::string_view path) override { (void)watchdog_->on_work_start(key_, path); }
    // Timed from the chain's thread while it waits for the walk: a call that memory runs out for even after a wait
    // is still watched, without its path.
    void begin_at(std::string_view path, std::uint64_t since) override {
        try {
            (void)model_types::memory_relief::second_try([&] { return watchdog_->on_work_start_at(key_, path, since); });
        } catch (const std::bad_alloc&) {
            try {
                (void)watchdog_->on_work_start_at(key_, std::string_view(), since);
            } catch (const std::bad_alloc&) {
                // No entry to be had: the call goes unwatched.
            }
        }
    }
    void end() override { watchdog_->on_work_end(key_); }
    dal_traits::DeadListing dead_listing(std::string_view path) const override { return dead_letters_->listing(path); }

private:
    std::shared_ptr<watchdog::ScanWatchdog> watchdog_;
    std::shared_ptr<const watchdog::DeadLetterManager> dead_letters_;
    const std::uint64_t key_;
};

std::shared_ptr<detail::TimedWalkWatcher> walk_watcher(std::shared_ptr<watchdog::ScanWatchdog> watchdog,
                                                       std::shared_ptr<const watchdog::DeadLetterManager> dead_letters,
                                                       std::uint64_t key) {
    return std::make_shared<ChainWalkWatcher>(std::move(watchdog), std::move(dead_letters), key);
}

}  // namespace

ReadAheadOptions within_room(ReadAheadOptions options) {
    const auto* room = model_types::process_limits::scan_room();
    if (room == nullptr) return options;
    options.workers = std::min(options.workers, room->read_ahead_workers);
    options.files = std::min(options.files, room->read_ahead_files);
    options.bytes = std::min(options.bytes, room->read_ahead_bytes);
    if (options.workers == 0) options.files = 0;
    return options;
}

ReadAheadOptions default_read_ahead() {
    // Of the CPUs the scan may run on (its affinity mask, not the machine's): one for the scan's own thread and
    // one for the listing threads; the rest, up to five, read ahead.
    // Every file of the window may hold its directory open, and itself when an extractor matched it: two
    // descriptors a file, within the process's descriptor budget; the entries the walk has found ahead of the
    // window, twice as many at most, may hold their directories too, as much again.
    const std::size_t cpus = model_types::process_limits::usable_cpus();
    const std::size_t files = std::min<std::size_t>(128, dal_traits::descriptor_budget() / 2);
    if (cpus <= 2 || files < 8) return {};
    return ReadAheadOptions{files, std::min<std::size_t>(5, cpus - 2), kDefaultBudget};
}

ScanStream build_scan_chain(dal_traits::EntryStream&& entries, ReaderFactory reader_factory, Extractors extractors,
                            std::shared_ptr<watchdog::ScanWatchdog> watchdog,
                            std::shared_ptr<const watchdog::DeadLetterManager> dead_letters,
                            std::shared_ptr<metrics::ScanMetrics> metrics, ReadAheadOptions read_ahead,
                            std::shared_ptr<dal_traits::WalkWatch> walk_watch) {
    return std::make_unique<ScanChain>(std::move(entries), std::move(reader_factory), std::move(extractors),
                                       std::move(watchdog), std::move(dead_letters), std::move(metrics),
                                       within_room(read_ahead), std::move(walk_watch));
}

ScanStream build_scan_chain(dal_traits::PathStream paths, ReaderFactory reader_factory, Extractors extractors,
                            std::shared_ptr<watchdog::ScanWatchdog> watchdog,
                            std::shared_ptr<const watchdog::DeadLetterManager> dead_letters,
                            std::shared_ptr<metrics::ScanMetrics> metrics, ReadAheadOptions read_ahead,
                            std::shared_ptr<dal_traits::WalkWatch> walk_watch) {
    return build_scan_chain(dal_traits::entries_of(std::move(paths)), std::move(reader_factory), std::move(extractors),
                            std::move(watchdog), std::move(dead_letters), std::move(metrics), read_ahead,
                            std::move(walk_watch));
}

}  // namespace scan_pipeline
