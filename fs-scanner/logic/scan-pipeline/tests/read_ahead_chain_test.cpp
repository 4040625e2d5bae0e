// The chain with read-ahead: files are prepared ahead on the workers (or by the chain when it gets there
// first), and extracted there within the budget of whole-file bytes; dead-listed files never are, and the
// items come out as without read-ahead; a watchdog refusal or a dropped chain ends it without waiting for a
// worker stuck inside a file or waiting for room in the budget.

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "dal_traits/walk_watch.hpp"
#include "fakes.hpp"
#include "scan_pipeline/scan_chain.hpp"
#include "test_support/temp_dir.hpp"

using namespace std::chrono_literals;
using namespace scan_pipeline_test;
using dal_traits::PathItem;
using scan_pipeline::ReadAheadOptions;
using scanner_core_traits::ExtractResult;
using scanner_core_traits::OptionalFinding;

namespace {

// Finds something in every path that ends in ".crt"; records what it prepared, and may take its time there.
struct PreparingExtractor final : scanner_core_traits::MatchAndExtract {
    mutable std::mutex mutex;
    mutable std::set<std::string> prepared;
    mutable std::atomic<int> inside{0};
    std::chrono::milliseconds slow{0};
    std::string slow_path;
    bool expect_prepared = true;

    bool matches(const std::filesystem::path& path, const scanner_core_traits::ContentReader&,
                 scanner_core_traits::FileStorageMap& storage) const override {
        if (expect_prepared) {
            EXPECT_EQ(storage.count("prepared"), 1u) << path << ": matches before prepare";
        }
        return path.native().ends_with(".crt");
    }
    ExtractResult extract(const std::filesystem::path&, const scanner_core_traits::ContentReader&,
                          scanner_core_traits::FileStorageMap&) const override {
        return OptionalFinding{a_file_finding()};
    }
    void prepare(const std::filesystem::path& path, const scanner_core_traits::ContentReader&,
                 scanner_core_traits::FileStorageMap& storage) const override {
        ++inside;
        if (path.native() == slow_path) std::this_thread::sleep_for(slow);
        storage["prepared"] = std::make_shared<int>(1);
        {
            std::lock_guard lock(mutex);
            prepared.insert(path.native());
        }
        --inside;
    }
};

struct Harness {
    test_support::TempDir dir;
    scan_pipeline::watchdog::WatchdogServices services;
    std::shared_ptr<scan_pipeline::metrics::ScanMetrics> metrics = std::make_shared<scan_pipeline::metrics::ScanMetrics>();
    std::shared_ptr<std::atomic<int>> pulled = std::make_shared<std::atomic<int>>(0);

    explicit Harness(const std::string& config_text = "",
                     scan_pipeline::watchdog::WatchdogTimings timings = {std::chrono::hours(1), std::chrono::hours(1)}) {
        dir.write("c.yaml", config_text);
        services = *scan_pipeline::watchdog::start_watchdog_services((dir / "c.yaml").string(), timings, [](int) {});
    }

    scan_pipeline::ScanStream chain(std::vector<PathItem> items, scan_pipeline::Extractors extractors,
                                    ReadAheadOptions read_ahead) {
        auto shared = std::make_shared<std::vector<PathItem>>(std::move(items));
        auto paths = model_types::stream_from_fn<PathItem>([shared, pulled = pulled]() -> std::optional<PathItem> {
            if (static_cast<std::size_t>(pulled->load()) >= shared->size()) return std::nullopt;
            return std::move((*shared)[static_cast<std::size_t>((*pulled)++)]);
        });
        auto calls = std::make_shared<ReaderCalls>();
        auto factory = [calls, sizes = sizes](const std::filesystem::path& p) -> std::unique_ptr<scanner_core_traits::ContentReader> {
            auto r = std::make_unique<FakeReader>();
            r->calls = calls;
            if (auto it = sizes.find(p.native()); it != sizes.end()) r->head_size_result = it->second;
            return r;
        };
        return scan_pipeline::build_scan_chain(std::move(paths), factory, std::move(extractors), services.watchdog,
                                               services.manager, metrics, read_ahead);
    }

    // The sizes the readers' head reads find, by path (42 for the others).
    std::map<std::string, std::uint64_t> sizes;
};

// Answers ahead. Finds something in ".crt" paths, a network finding of two records in ".log" ones and an
// error in ".err" ones; ".slow" paths match and give nothing. Records on which thread each extraction ran;
// the extraction of `slow_path` takes its time, and the preparation of `waits_path` waits until `waits_for`
// has been extracted.
struct ExtractingAhead final : scanner_core_traits::MatchAndExtract {
    mutable std::mutex mutex;
    mutable std::map<std::string, std::thread::id> extracted_on;
    mutable std::atomic<int> extracting{0};
    std::string slow_path;
    std::chrono::milliseconds slow{0};
    std::string waits_path, waits_for;

    static bool ends(const std::filesystem::path& p, std::string_view suffix) { return p.native().ends_with(suffix); }

    bool matches(const std::filesystem::path& path, const scanner_core_traits::ContentReader&,
                 scanner_core_traits::FileStorageMap&) const override {
        return ends(path, ".crt") || ends(path, ".log") || ends(path, ".err") || ends(path, ".slow");
    }
    ExtractResult extract(const std::filesystem::path& path, const scanner_core_traits::ContentReader&,
                          scanner_core_traits::FileStorageMap&) const override {
        ++extracting;
        {
            std::lock_guard lock(mutex);
            extracted_on[path.native()] = std::this_thread::get_id();
        }
        if (path.native() == slow_path) std::this_thread::sleep_for(slow);
        --extracting;
        if (ends(path, ".crt")) return OptionalFinding{a_file_finding()};
        if (ends(path, ".log")) return OptionalFinding{a_network_finding(2)};
        if (ends(path, ".err")) return std::unexpected(scanner_core_traits::types::misc_error("no luck"));
        return OptionalFinding{};
    }
    void prepare(const std::filesystem::path& path, const scanner_core_traits::ContentReader&,
                 scanner_core_traits::FileStorageMap&) const override {
        if (path.native() != waits_path) return;
        for (int i = 0; i < 1000 && !was_extracted(waits_for); ++i) std::this_thread::sleep_for(5ms);
    }
    bool answers_ahead() const override { return true; }

    bool was_extracted(const std::string& path) const {
        std::lock_guard lock(mutex);
        return extracted_on.contains(path);
    }
    std::optional<std::thread::id> thread_of(const std::string& path) const {
        std::lock_guard lock(mutex);
        if (auto it = extracted_on.find(path); it != extracted_on.end()) return it->second;
        return std::nullopt;
    }
};

std::vector<PathItem> paths(std::initializer_list<const char*> list) {
    std::vector<PathItem> out;
    for (const char* p : list) {
        if (std::string_view(p) == "ERROR")
            out.push_back(std::unexpected(dal_traits::Error{dal_traits::TraversalError{model_types::AnyError("x"), "bad"}}));
        else
            out.push_back(std::filesystem::path(p));
    }
    return out;
}

std::vector<std::string> drain(scan_pipeline::ScanStream& chain) {
    std::vector<std::string> out;
    while (auto item = chain->next())
        out.push_back(item->has_value() ? (*item)->file_info().file_path : "E:" + item->error().to_string());
    return out;
}

}  // namespace

TEST(ReadAheadChain, ItemsAsWithoutReadAheadAndDeadLettersNeverPrepared) {
    const auto input = {"/a.crt", "/b", "ERROR", "/dead.crt", "/c.crt", "/d", "/e.crt", "ERROR", "/f.crt", "/g"};
    auto run = [&](ReadAheadOptions options, std::set<std::string>* prepared) {
        Harness h("x: 1\n# dl:/dead.crt");
        auto e = std::make_shared<PreparingExtractor>();
        e->expect_prepared = options.files > 0;
        auto chain = h.chain(paths(input), {e}, options);
        auto items = drain(chain);
        std::lock_guard lock(e->mutex);
        *prepared = e->prepared;
        return items;
    };
    std::set<std::string> prepared;
    const auto expected = run({}, &prepared);
    EXPECT_TRUE(prepared.empty());  // without read-ahead nothing is prepared ahead
    const std::string error = "E:DalError { message: \"`perform_local_fs_scan()`: DAL error while scanning filesystem\", "
                              "cause: TraversalError { cause: \"x\", message: \"bad\" } }";
    EXPECT_EQ(expected, (std::vector<std::string>{"/a.crt", error, "/c.crt", "/e.crt", error, "/f.crt"}));
    for (const ReadAheadOptions options : {ReadAheadOptions{128, 3}, ReadAheadOptions{2, 1}, ReadAheadOptions{4, 0}}) {
        SCOPED_TRACE(std::to_string(options.files) + " files, " + std::to_string(options.workers) + " workers");
        EXPECT_EQ(run(options, &prepared), expected);
        EXPECT_EQ(prepared, (std::set<std::string>{"/a.crt", "/b", "/c.crt", "/d", "/e.crt", "/f.crt", "/g"}));
    }
}

TEST(ReadAheadChain, AWatchdogRefusalEndsTheStreamAndDropsWhatWasReadAhead) {
    Harness h("", {100ms, 5ms});
    auto e = std::make_shared<PreparingExtractor>();
    auto chain = h.chain(paths({"/1.crt", "/2", "/3.crt", "/4.crt", "/5"}), {e}, {8, 2});
    ASSERT_TRUE(chain->next().has_value());  // /1.crt; the rest is taken ahead
    EXPECT_EQ(h.pulled->load(), 5);

    h.services.watchdog->on_work_start(7, "/elsewhere");  // stuck until the meltdown
    for (int i = 0; i < 400 && h.services.watchdog->is_accepting(); ++i) std::this_thread::sleep_for(5ms);
    ASSERT_FALSE(h.services.watchdog->is_accepting());
    testing::internal::CaptureStderr();
    EXPECT_FALSE(chain->next().has_value());  // refused after the meltdown
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(chain->next().has_value());
    EXPECT_EQ(h.metrics->get_extracted_metadata_count(), 1u);
}

TEST(ReadAheadChain, DroppingTheChainDoesNotWaitForAWorkerInsideAFile) {
    Harness h;
    auto e = std::make_shared<PreparingExtractor>();
    e->slow = 600ms;
    e->slow_path = "/3";
    {
        auto chain = h.chain(paths({"/1.crt", "/2", "/3", "/4", "/5"}), {e}, {8, 2});
        ASSERT_TRUE(chain->next().has_value());
        for (int i = 0; i < 200 && e->inside.load() == 0; ++i) std::this_thread::sleep_for(1ms);
        const auto before = std::chrono::steady_clock::now();
        chain.reset();  // the sink stopped: /3 is still being prepared
        EXPECT_LT(std::chrono::steady_clock::now() - before, 300ms);
    }
    for (int i = 0; i < 200 && e->inside.load() > 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(e->inside.load(), 0);  // the worker finished it on its own
}

// A file whose preparation hangs on a worker: the chain has registered that file before it waits for it, so
// the watchdog names it and dead-lists it, not the file before.
TEST(ReadAheadChain, TheWatchdogNamesTheFileWhosePreparationHangs) {
    test_support::TempDir dir;
    dir.write("c.yaml", "x: 1\n");
    std::atomic<int> exit_status{-1};
    auto services = *scan_pipeline::watchdog::start_watchdog_services((dir / "c.yaml").string(), {100ms, 5ms},
                                                                      [&](int s) { exit_status = s; });
    auto e = std::make_shared<PreparingExtractor>();
    e->slow = 600ms;
    e->slow_path = "/stuck";
    auto paths = model_types::stream_from_vector<PathItem>(
        {std::filesystem::path("/first.crt"), std::filesystem::path("/stuck"), std::filesystem::path("/after")});
    auto calls = std::make_shared<ReaderCalls>();
    auto factory = [calls](const std::filesystem::path&) -> std::unique_ptr<scanner_core_traits::ContentReader> {
        auto r = std::make_unique<FakeReader>();
        r->calls = calls;
        return r;
    };
    auto chain = scan_pipeline::build_scan_chain(std::move(paths), factory, {e}, services.watchdog, services.manager,
                                                 std::make_shared<scan_pipeline::metrics::ScanMetrics>(),
                                                 ReadAheadOptions{8, 2});
    ASSERT_TRUE(chain->next().has_value());   // /first.crt
    std::string stderr_text;
    {
        // The meltdown writes to standard error; keep it out of the test's output.
        std::fflush(stderr);
        const int saved = ::dup(2);
        FILE* f = std::fopen((dir / "stderr.txt").c_str(), "w");
        ::dup2(::fileno(f), 2);
        EXPECT_FALSE(chain->next().has_value());  // /stuck: no finding; the watchdog refuses /after
        std::fflush(stderr);
        ::dup2(saved, 2);
        ::close(saved);
        std::fclose(f);
        stderr_text = test_support::read_file(dir / "stderr.txt");
    }
    EXPECT_EQ(exit_status.load(), 17);
    EXPECT_NE(stderr_text.find("\"/stuck\""), std::string::npos) << stderr_text;
    const std::string config = test_support::read_file(dir / "c.yaml");
    EXPECT_EQ(config.substr(config.size() - 12), "\n# dl:/stuck") << config;
}

// An extractor that answers ahead is asked on the worker and not again; when its first answer throws, the
// answers are left to the file's turn, where it is asked again.
TEST(ReadAheadChain, AnswersTakenAheadAndAThrowLeavesThemToTheFilesTurn) {
    struct AheadExtractor final : scanner_core_traits::MatchAndExtract {
        mutable std::atomic<int> asked{0};
        bool throws_first = false;
        bool matches(const std::filesystem::path& path, const scanner_core_traits::ContentReader&,
                     scanner_core_traits::FileStorageMap&) const override {
            if (asked++ == 0 && throws_first) throw std::runtime_error("first answer fails");
            return path.native().ends_with(".crt");
        }
        ExtractResult extract(const std::filesystem::path&, const scanner_core_traits::ContentReader&,
                              scanner_core_traits::FileStorageMap&) const override {
            return OptionalFinding{a_file_finding()};
        }
        bool answers_ahead() const override { return true; }
    };
    for (const bool throws_first : {false, true}) {
        SCOPED_TRACE(throws_first ? "first answer throws" : "answers");
        Harness h;
        auto e = std::make_shared<AheadExtractor>();
        e->throws_first = throws_first;
        auto chain = h.chain(paths({"/a.crt"}), {e}, {8, 1});
        EXPECT_EQ(drain(chain), (std::vector<std::string>{"/a.crt"}));
        EXPECT_EQ(e->asked.load(), throws_first ? 2 : 1);
    }
}

// Extraction ahead changes no item and no counter: with a budget that holds every file, one that holds none
// of them (each file is then extracted at its turn), one that holds a single file, and without workers. With room for
// all, every file after the first (which the chain's thread takes before any worker has started on it) is
// extracted on a worker.
TEST(ReadAheadChain, ExtractionAheadGivesTheSameItemsAndRunsOnTheWorkers) {
    const auto input = {"/a.crt", "/b", "/c.log", "ERROR", "/d.err", "/e.crt", "/dead.crt", "/f.slow", "/g", "/h.crt"};
    struct Outcome {
        std::vector<std::string> items;
        std::uint64_t inspected, extracted, errors;
        bool operator==(const Outcome&) const = default;
    };
    auto run = [&](ReadAheadOptions options, bool wait_for_workers) {
        Harness h("x: 1\n# dl:/dead.crt");
        auto e = std::make_shared<ExtractingAhead>();
        auto chain = h.chain(paths(input), {e}, options);
        Outcome out;
        auto first = chain->next();
        EXPECT_TRUE(first.has_value());
        out.items.push_back((*first)->file_info().file_path);
        if (wait_for_workers) {
            for (const char* p : {"/c.log", "/d.err", "/e.crt", "/f.slow", "/h.crt"}) {
                for (int i = 0; i < 1000 && !e->was_extracted(p); ++i) std::this_thread::sleep_for(5ms);
                const auto on = e->thread_of(p);
                EXPECT_TRUE(on && *on != std::this_thread::get_id()) << p << " was not extracted on a worker";
            }
        }
        for (const auto& item : drain(chain)) out.items.push_back(item);
        out.inspected = h.metrics->get_inspected_entries_count();
        out.extracted = h.metrics->get_extracted_metadata_count();
        out.errors = h.metrics->get_extraction_errors_count();
        EXPECT_FALSE(e->was_extracted("/dead.crt"));
        return out;
    };
    const Outcome expected = run({}, false);
    EXPECT_EQ(expected.items.size(), 7u);  // a, c twice, the traversal error, d's error, e, h
    EXPECT_EQ(expected.inspected, 6u);
    EXPECT_EQ(run(ReadAheadOptions{16, 3, 1 << 20}, true), expected);
    for (const ReadAheadOptions options :
         {ReadAheadOptions{16, 3, 1}, ReadAheadOptions{16, 2, 50}, ReadAheadOptions{2, 1, 1 << 20}, ReadAheadOptions{4, 0, 1 << 20}}) {
        SCOPED_TRACE(std::to_string(options.files) + " files, " + std::to_string(options.workers) + " workers, " +
                     std::to_string(options.bytes) + " bytes");
        EXPECT_EQ(run(options, false), expected);
    }
}

// A worker waiting for room for a file whose turn has come gives up, and the chain's thread extracts the file
// itself: the room is held by a later file, which is let go of only after it.
TEST(ReadAheadChain, AWorkerWaitingForRoomGivesUpWhenTheFilesTurnComes) {
    Harness h;
    auto e = std::make_shared<ExtractingAhead>();
    e->waits_path = "/x.crt";  // prepared only once /y.crt has been extracted, which then holds the budget
    e->waits_for = "/y.crt";
    auto chain = h.chain(paths({"/first", "/x.crt", "/y.crt"}), {e}, ReadAheadOptions{8, 3, 50});
    EXPECT_EQ(drain(chain), (std::vector<std::string>{"/x.crt", "/y.crt"}));
    EXPECT_EQ(e->thread_of("/x.crt"), std::this_thread::get_id());
    const auto y = e->thread_of("/y.crt");
    EXPECT_TRUE(y && *y != std::this_thread::get_id());
}

// A file whose extraction hangs on a worker: the chain registers that file before it waits for it, so the
// watchdog names it and dead-lists it.
TEST(ReadAheadChain, TheWatchdogNamesTheFileWhoseExtractionHangsOnAWorker) {
    Harness h("x: 1\n", {100ms, 5ms});
    std::atomic<int> exit_status{-1};
    h.services = *scan_pipeline::watchdog::start_watchdog_services((h.dir / "c.yaml").string(), {100ms, 5ms},
                                                                    [&](int s) { exit_status = s; });
    auto e = std::make_shared<ExtractingAhead>();
    e->slow_path = "/stuck.slow";
    e->slow = 600ms;
    auto chain = h.chain(paths({"/first.crt", "/stuck.slow", "/after.crt"}), {e}, ReadAheadOptions{8, 2, 1 << 20});
    ASSERT_TRUE(chain->next().has_value());  // /first.crt
    for (int i = 0; i < 1000 && !e->was_extracted("/stuck.slow"); ++i) std::this_thread::sleep_for(1ms);
    const auto on = e->thread_of("/stuck.slow");
    ASSERT_TRUE(on && *on != std::this_thread::get_id());
    std::fflush(stderr);
    const int saved = ::dup(2);
    FILE* f = std::fopen((h.dir / "stderr.txt").c_str(), "w");
    ::dup2(::fileno(f), 2);
    EXPECT_FALSE(chain->next().has_value());  // /stuck.slow: nothing found; the watchdog refuses /after.crt
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    std::fclose(f);
    EXPECT_EQ(exit_status.load(), 17);
    const std::string stderr_text = test_support::read_file(h.dir / "stderr.txt");
    EXPECT_NE(stderr_text.find("\"/stuck.slow\""), std::string::npos) << stderr_text;
    const std::string config = test_support::read_file(h.dir / "c.yaml");
    EXPECT_TRUE(config.ends_with("\n# dl:/stuck.slow")) << config;
}

// An early stop while workers wait for room in the budget: the chain is dropped at once, and the workers give up.
TEST(ReadAheadChain, DroppingTheChainEndsTheWorkersWaitingForRoom) {
    Harness h;
    auto e = std::make_shared<ExtractingAhead>();
    {
        auto chain = h.chain(paths({"/1.crt", "/2.crt", "/3.crt", "/4.crt", "/5.crt", "/6.crt"}), {e},
                             ReadAheadOptions{8, 3, 50});
        ASSERT_TRUE(chain->next().has_value());
        std::this_thread::sleep_for(20ms);  // the workers fill the budget and wait
        const auto before = std::chrono::steady_clock::now();
        chain.reset();
        EXPECT_LT(std::chrono::steady_clock::now() - before, 300ms);
    }
    for (int i = 0; i < 200 && e->extracting.load() > 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(e->extracting.load(), 0);
}

// A call of the walk that hangs keeps neither the files found before it from being delivered nor the chain from
// being dropped. It is watched, under its path, only while the chain has nothing else to do but wait for it; when
// it returns after the chain has gone, the walk goes no further into the traversal (which may be gone too).
TEST(ReadAheadChain, AHungWalkCallHoldsUpNeitherTheFilesBeforeItNorTheEnd) {
    Harness h("", {std::chrono::hours(1), 5ms});
    struct Walk {
        std::atomic<int> in_call{0};
        std::atomic<bool> release[2] = {false, false};
        std::atomic<bool> resumed{false};
        int step = 0;
    };
    auto walk = std::make_shared<Walk>();
    auto watch = std::make_shared<dal_traits::WalkWatch>();
    // Both are kept by the stream, which the walk's thread keeps: they outlive the test if need be.
    auto paths = model_types::stream_from_fn<PathItem>([walk, watch]() -> std::optional<PathItem> {
        const int step = walk->step++;
        switch (step) {
            case 0: return std::filesystem::path("/a.crt");
            case 1: return std::filesystem::path("/b.crt");
            case 2:
            case 3: {
                const int n = step - 2;
                {
                    const dal_traits::WalkWatch::Call call(watch.get(), "/mnt/hung");
                    walk->in_call = n + 1;
                    for (int i = 0; i < 2000 && !walk->release[n]; ++i) std::this_thread::sleep_for(1ms);
                }
                walk->in_call = 0;
                if (n == 1) walk->resumed = true;
                return std::filesystem::path(n == 0 ? "/c.crt" : "/d.crt");
            }
            default: return std::nullopt;
        }
    });
    auto calls = std::make_shared<ReaderCalls>();
    auto factory = [calls](const std::filesystem::path&) -> std::unique_ptr<scanner_core_traits::ContentReader> {
        auto r = std::make_unique<FakeReader>();
        r->calls = calls;
        return r;
    };
    auto e = std::make_shared<PreparingExtractor>();
    auto chain = scan_pipeline::build_scan_chain(std::move(paths), factory, {e}, h.services.watchdog, h.services.manager,
                                                 h.metrics, ReadAheadOptions{8, 2}, watch);
    auto wait_for = [](auto pred) {
        for (int i = 0; i < 1000 && !pred(); ++i) std::this_thread::sleep_for(1ms);
        return pred();
    };
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::string> got;
    for (int i = 0; i < 2; ++i) {
        auto item = chain->next();
        ASSERT_TRUE(item && item->has_value());
        got.push_back((*item)->file_info().file_path);
    }
    EXPECT_EQ(got, (std::vector<std::string>{"/a.crt", "/b.crt"}));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    ASSERT_TRUE(wait_for([&] { return walk->in_call == 1; }));
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(h.services.watchdog->entry_count(), 0u);  // pending: the chain hasn't asked for more

    // The chain waits for the walk: from now on the call is watched, until it returns.
    auto third = std::async(std::launch::async, [&] { return chain->next(); });
    EXPECT_TRUE(wait_for([&] { return h.services.watchdog->entry_count() == 1; }));
    walk->release[0] = true;
    ASSERT_EQ(third.wait_for(2s), std::future_status::ready);
    auto item = third.get();
    ASSERT_TRUE(item && item->has_value());
    EXPECT_EQ((*item)->file_info().file_path, "/c.crt");
    EXPECT_EQ(h.services.watchdog->entry_count(), 0u);

    ASSERT_TRUE(wait_for([&] { return walk->in_call == 2; }));
    const auto before = std::chrono::steady_clock::now();
    chain.reset();  // the sink stopped
    EXPECT_LT(std::chrono::steady_clock::now() - before, 300ms);
    EXPECT_EQ(h.services.watchdog->entry_count(), 0u);

    walk->release[1] = true;
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(walk->resumed);
}

// The read-ahead counts the CPUs the scan may run on, not the machine's: a scan bound to one CPU (taskset -c 0,
// a cpuset of one CPU) reads nothing ahead, one bound to three has one worker. In a child, whose affinity the test
// may change.
TEST(DefaultReadAhead, CountsTheCpusTheScanMayRunOn) {
    struct Case {
        std::vector<int> cpus;
        std::size_t workers;
    };
    for (const Case& c : {Case{{0}, 0}, Case{{0, 1}, 0}, Case{{0, 1, 2}, 1}}) {
        if (static_cast<unsigned>(c.cpus.back()) >= std::thread::hardware_concurrency()) continue;
        const pid_t pid = ::fork();
        if (pid == 0) {
            cpu_set_t set;
            CPU_ZERO(&set);
            for (int cpu : c.cpus) CPU_SET(cpu, &set);
            if (::sched_setaffinity(0, sizeof set, &set) != 0) ::_exit(2);
            const ReadAheadOptions options = scan_pipeline::default_read_ahead();
            ::_exit(options.workers == c.workers && (c.workers != 0 || options.files == 0) ? 0 : 1);
        }
        int status = -1;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.cpus.size() << " CPUs: " << status;
    }
}
