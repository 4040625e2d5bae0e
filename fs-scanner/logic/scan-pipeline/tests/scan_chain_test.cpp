#include "scan_pipeline/scan_chain.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "fakes.hpp"
#include "model_types/dump.hpp"
#include "test_support/temp_dir.hpp"

using namespace std::chrono_literals;
using namespace scan_pipeline_test;
using test_support::TempDir;
using dal_traits::PathItem;
using scanner_core_traits::ExtractResult;
using scanner_core_traits::OptionalFinding;

namespace {

struct Harness {
    TempDir dir;
    std::shared_ptr<ReaderCalls> reader_calls = std::make_shared<ReaderCalls>();
    std::shared_ptr<std::vector<std::string>> log = std::make_shared<std::vector<std::string>>();
    std::vector<std::string> made_for;
    std::function<void(FakeReader&)> configure_reader = [](FakeReader&) {};
    scan_pipeline::watchdog::WatchdogServices services;
    std::shared_ptr<scan_pipeline::metrics::ScanMetrics> metrics = std::make_shared<scan_pipeline::metrics::ScanMetrics>();
    int pulled = 0;

    explicit Harness(const std::string& config_text = "",
                     scan_pipeline::watchdog::WatchdogTimings timings = {std::chrono::hours(1), std::chrono::hours(1)}) {
        dir.write("c.yaml", config_text);
        services = *scan_pipeline::watchdog::start_watchdog_services((dir / "c.yaml").string(), timings, [](int) {});
    }

    scan_pipeline::ScanStream chain(std::vector<PathItem> items, scan_pipeline::Extractors extractors,
                                    scan_pipeline::ReadAheadOptions read_ahead = {}) {
        auto shared = std::make_shared<std::vector<PathItem>>(std::move(items));
        auto paths = model_types::stream_from_fn<PathItem>([this, shared]() -> std::optional<PathItem> {
            if (static_cast<std::size_t>(pulled) >= shared->size()) return std::nullopt;
            return std::move((*shared)[static_cast<std::size_t>(pulled++)]);
        });
        auto factory = [this](const std::filesystem::path& p) -> std::unique_ptr<scanner_core_traits::ContentReader> {
            made_for.push_back(p.native());
            ++reader_calls->made;
            auto r = std::make_unique<FakeReader>();
            r->calls = reader_calls;
            configure_reader(*r);
            return r;
        };
        return scan_pipeline::build_scan_chain(std::move(paths), factory, std::move(extractors), services.watchdog,
                                               services.manager, metrics, read_ahead);
    }

    std::shared_ptr<FakeExtractor> extractor(std::string name, std::function<bool(const std::string&)> match,
                                             std::function<ExtractResult(const std::string&)> found) {
        auto e = std::make_shared<FakeExtractor>();
        e->name = std::move(name);
        e->log = log;
        e->match = std::move(match);
        e->found = std::move(found);
        return e;
    }
};

ExtractResult nothing(const std::string&) { return OptionalFinding{}; }
bool always(const std::string&) { return true; }
bool never(const std::string&) { return false; }

std::string describe(const scan_pipeline::ScanItem& item) {
    if (!item) return "E:" + item.error().to_string();
    if (auto* fs = std::get_if<fs_scan_models::scanned::Filesystem>(&item->v)) return "F:" + fs->value.file_info.file_path;
    auto& net = std::get<fs_scan_models::scanned::Network>(item->v).value;
    return "N:" + net.file_info.file_path + ":" + std::to_string(net.metadata.records().size()) + ":" +
           std::to_string(std::get<fs_scan_models::zeek::ZeekDns>(net.metadata.records()[0].v).value.source_port);
}

}  // namespace

TEST(ScanChain, FindingsBecomeObjectsInListAndRecordOrderOnePullAtATime) {
    Harness h;
    auto file_ex = h.extractor("cert", always, [](const std::string& p) -> ExtractResult {
        if (p == "/a") return OptionalFinding{a_file_finding()};
        return OptionalFinding{};
    });
    auto net_ex = h.extractor("zeek", [](const std::string& p) { return p == "/a"; },
                              [](const std::string&) -> ExtractResult { return OptionalFinding{a_network_finding(3)}; });
    auto idle = h.extractor("idle", never, nothing);
    auto chain = h.chain({std::filesystem::path("/a"), std::filesystem::path("/b")}, {file_ex, net_ex, idle});
    EXPECT_EQ(h.pulled, 0);  // building the chain reads nothing

    auto first = chain->next();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(describe(*first), "F:/a");
    EXPECT_EQ(*h.log, (std::vector<std::string>{"cert.matches:/a", "cert.extract:/a storage=1"}));
    const auto& info = (*first)->file_info();
    EXPECT_EQ(info.file_size, std::optional<std::uint64_t>(42));
    EXPECT_TRUE(info.file_permissions.has_value());
    EXPECT_EQ(info.modification_unix_millis, 1999u);

    std::vector<std::string> rest;
    while (auto item = chain->next()) rest.push_back(describe(*item));
    EXPECT_EQ(rest, (std::vector<std::string>{"N:/a:1:1", "N:/a:1:2", "N:/a:1:3"}));
    EXPECT_EQ(h.made_for, (std::vector<std::string>{"/a", "/b"}));
    // Four objects of one file: the attributes are looked up once.
    EXPECT_EQ(h.reader_calls->permissions, 1);
    EXPECT_EQ(h.reader_calls->modified, 1);
    EXPECT_EQ(h.metrics->get_inspected_entries_count(), 3u);  // /a: cert, zeek; /b: cert
    EXPECT_EQ(h.metrics->get_extracted_metadata_count(), 4u);
    EXPECT_EQ(h.metrics->get_extraction_errors_count(), 0u);
    EXPECT_EQ(std::count(h.log->begin(), h.log->end(), "idle.matches:/b"), 1);
    EXPECT_FALSE(chain->next().has_value());
}

TEST(ScanChain, TraversalExtractorAndAttributeErrorsBecomeItems) {
    Harness h;
    h.configure_reader = [](FakeReader& r) { r.permissions_result = std::unexpected(IoError::from_errno(13)); };
    auto failing = h.extractor("bad", always, [](const std::string&) -> ExtractResult {
        return std::unexpected(scanner_core_traits::types::misc_error("broken"));
    });
    auto net_ex = h.extractor("zeek", always,
                              [](const std::string&) -> ExtractResult { return OptionalFinding{a_network_finding(2)}; });
    dal_traits::Error traversal_error{dal_traits::TraversalError{model_types::AnyError("boom"), "Error reading entries"}};
    auto chain = h.chain({std::unexpected(traversal_error), std::filesystem::path("/d/it's")}, {failing, net_ex});

    std::vector<std::string> items;
    while (auto item = chain->next()) items.push_back(describe(*item));
    const std::string perms =
        "E:ContentReaderError { message: \"`perform_local_fs_scan()`: Error reading file \\\"/d/it's\\\" permissions\", "
        "cause: Os { code: 13, kind: PermissionDenied, message: \"Permission denied\" } }";
    EXPECT_EQ(items, (std::vector<std::string>{
                         "E:DalError { message: \"`perform_local_fs_scan()`: DAL error while scanning filesystem\", cause: "
                         "TraversalError { cause: \"boom\", message: \"Error reading entries\" } }",
                         "E:MiscError { message: \"broken\" }", perms, perms}));
    // The traversal's error is not an extraction error; the extractor's and the two objects' are.
    EXPECT_EQ(h.metrics->get_extraction_errors_count(), 3u);
    EXPECT_EQ(h.metrics->get_extracted_metadata_count(), 2u);
}

// Memory that runs out anywhere in a file's inspection is that file's one error item: whatever the file still
// held is let go of before the next path is taken (its reader closed, no extractor asked again), the records
// it gave before stand, and the next file is inspected as ever.
TEST(ScanChain, MemoryThatRunsOutIsTheFilesOneErrorAndTheNextFileGoesOn) {
    const std::string oom =
        "E:MiscError { message: \"`perform_local_fs_scan()`: Out of memory while inspecting file \\\"/big\\\"\" }";
    struct Case {
        const char* where;
        std::vector<std::string> items;
        std::uint64_t objects;  // built, /big's among them when its object was made before memory ran out
    };
    for (const Case& c : {Case{"matches", {oom, "F:/small"}, 1}, Case{"extract", {oom, "F:/small"}, 1},
                          Case{"permissions", {oom, "F:/small"}, 2},
                          Case{"second extract", {"F:/big", oom, "F:/small"}, 2}}) {
        SCOPED_TRACE(c.where);
        const std::string where = c.where;
        Harness h;
        std::vector<std::string> closed;
        h.configure_reader = [&](FakeReader& r) {
            const std::string path = h.made_for.back();
            r.on_close = [&closed, &h, path] { closed.push_back(path + " after " + std::to_string(h.made_for.size())); };
            if (where == "permissions" && path == "/big") r.permissions_run_out_of_memory = true;
        };
        auto big_fails = [](bool fails) {
            if (fails) throw std::bad_alloc();
        };
        auto first = h.extractor(
            "first",
            [&](const std::string& p) {
                big_fails(where == "matches" && p == "/big");
                return true;
            },
            [&](const std::string& p) -> ExtractResult {
                big_fails(where == "extract" && p == "/big");
                return OptionalFinding{a_file_finding()};
            });
        auto second = h.extractor("second", always, [&](const std::string& p) -> ExtractResult {
            big_fails(where == "second extract" && p == "/big");
            return OptionalFinding{};
        });
        auto last = h.extractor("last", always, nothing);
        auto chain = h.chain({std::filesystem::path("/big"), std::filesystem::path("/small")}, {first, second, last});
        std::vector<std::string> items;
        while (auto item = chain->next()) items.push_back(describe(*item));
        EXPECT_EQ(items, c.items);
        EXPECT_EQ(h.metrics->get_extraction_errors_count(), 1u);
        EXPECT_EQ(h.metrics->get_extracted_metadata_count(), c.objects);
        EXPECT_EQ(std::count(h.log->begin(), h.log->end(), "last.matches:/big"), 0);
        EXPECT_EQ(std::count(h.log->begin(), h.log->end(), "last.matches:/small"), 1);
        ASSERT_FALSE(closed.empty());
        EXPECT_EQ(closed.front(), "/big after 1");
    }
}

// A file that memory runs out for once (while other files held memory, say) is tried again alone and keeps its
// records: those it gave before are not given again, and nothing it counted is counted twice. Only when the try
// alone runs out too is its one error item given.
TEST(ScanChain, AFileThatRunsOutOfMemoryIsTriedOnceMoreAloneAndKeepsItsRecords) {
    const std::string oom =
        "E:MiscError { message: \"`perform_local_fs_scan()`: Out of memory while inspecting file \\\"/big\\\"\" }";
    struct Case {
        int failures;  // of the second extractor's extract of /big
        std::vector<std::string> items;
        std::uint32_t records, errors;
    };
    const Case cases[] = {
        {1, {"F:/before", "F:/before", "F:/big", "F:/big", "F:/after", "F:/after"}, 6, 0},
        {2, {"F:/before", "F:/before", "F:/big", oom, "F:/after", "F:/after"}, 5, 1},
    };
    for (const Case& c : cases) {
        for (const scan_pipeline::ReadAheadOptions read_ahead : {scan_pipeline::ReadAheadOptions{}, {8, 2, 1 << 20}}) {
            SCOPED_TRACE(std::to_string(c.failures) + " failures, " + (read_ahead.files ? "read ahead" : "no read-ahead"));
            Harness h;
            std::atomic<int> failures{0};
            auto first = h.extractor("first", always, [](const std::string&) -> ExtractResult {
                return OptionalFinding{a_file_finding()};
            });
            auto second = h.extractor("second", always, [&](const std::string& p) -> ExtractResult {
                if (p == "/big" && failures++ < c.failures) throw std::bad_alloc();
                return OptionalFinding{a_file_finding()};
            });
            auto chain = h.chain({std::filesystem::path("/before"), std::filesystem::path("/big"),
                                  std::filesystem::path("/after")},
                                 {first, second}, read_ahead);
            std::vector<std::string> items;
            while (auto item = chain->next()) items.push_back(describe(*item));
            EXPECT_EQ(items, c.items);
            EXPECT_EQ(h.metrics->get_inspected_entries_count(), 6u);
            EXPECT_EQ(h.metrics->get_extracted_metadata_count(), c.records);
            EXPECT_EQ(h.metrics->get_extraction_errors_count(), c.errors);
            EXPECT_EQ(std::count_if(h.log->begin(), h.log->end(),
                                    [](const std::string& l) { return l.starts_with("first.extract:/big "); }),
                      2);  // tried twice
        }
    }
}

// A letter names a file by its bytes; an older one holding U+FFFD for bytes that are not UTF-8 names every file
// whose text it is.
TEST(ScanChain, DeadLettersAreSkippedWithoutAReader) {
    Harness h("a: 1\n# dl:/dead\n# dl:\\esc:/x\\ny\n# dl:\\esc:/coll\\xFF.pem\n# dl:/old\xef\xbf\xbd");
    auto ex = h.extractor("cert", always, [](const std::string&) -> ExtractResult { return OptionalFinding{a_file_finding()}; });
    auto chain = h.chain({std::filesystem::path("/dead"), std::filesystem::path("/x\ny"), std::filesystem::path("/coll\xff.pem"),
                          std::filesystem::path("/coll\xfe.pem"), std::filesystem::path("/old\xe9"), std::filesystem::path("/live")},
                         {ex});
    std::vector<std::string> items;
    while (auto item = chain->next()) items.push_back(describe(*item));
    EXPECT_EQ(items, (std::vector<std::string>{"F:/coll\xef\xbf\xbd.pem", "F:/live"}));
    EXPECT_EQ(h.made_for, (std::vector<std::string>{"/coll\xfe.pem", "/live"}));
}

// A file whose inspection hangs is named by its bytes: the meltdown's line shows those that are not UTF-8 as
// \xHH, and its letter names that file alone.
TEST(ScanChain, AHungFileIsNamedAndDeadListedByItsBytes) {
    Harness h("a: 1", {100ms, 5ms});
    const std::string config = (h.dir / "c.yaml").string();
    auto ex = h.extractor("hangs", always, [&](const std::string& p) -> ExtractResult {
        for (int i = 0; i < 400 && p == "/coll\xff.pem" && test_support::read_file(config) == "a: 1"; ++i)
            std::this_thread::sleep_for(5ms);
        return OptionalFinding{};
    });
    auto chain = h.chain({std::filesystem::path("/coll\xff.pem"), std::filesystem::path("/after")}, {ex});
    testing::internal::CaptureStderr();
    EXPECT_FALSE(chain->next().has_value());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "## watchdog kicked in after failing to scan files [\"/coll\\xFF.pem\"]\n");
    EXPECT_EQ(test_support::read_file(config), "a: 1\n# dl:\\esc:/coll\\xFF.pem");
}

// The entry names the file exactly while the chain works inside it: registered when the chain takes the
// file and again when it resumes it after an item left; nothing registered while the chain waits for the
// traversal, nor once the stream has ended (a path that yields nothing is released with it).
TEST(ScanChain, TheWatchdogEntryIsHeldOnlyInsideAFile) {
    Harness h;
    std::vector<std::string> seen;
    auto dog = h.services.watchdog;
    const auto note = [&](const std::string& what) { seen.push_back(what + "=" + std::to_string(dog->entry_count())); };
    auto first = h.extractor("first", always, [&](const std::string& p) -> ExtractResult {
        note("first:" + p);
        return p == "/two" ? OptionalFinding{a_file_finding()} : OptionalFinding{};
    });
    auto second = h.extractor("second", always, [&](const std::string& p) -> ExtractResult {
        note("second:" + p);
        return OptionalFinding{};
    });
    auto items = std::make_shared<std::vector<PathItem>>(
        std::vector<PathItem>{std::filesystem::path("/one"), std::filesystem::path("/two"), std::filesystem::path("/quiet")});
    std::size_t pulled = 0;
    auto paths = model_types::stream_from_fn<PathItem>([&]() -> std::optional<PathItem> {
        note("pull");
        if (pulled >= items->size()) return std::nullopt;
        return std::move((*items)[pulled++]);
    });
    auto chain = scan_pipeline::build_scan_chain(
        std::move(paths), [&](const std::filesystem::path&) -> std::unique_ptr<scanner_core_traits::ContentReader> {
            auto r = std::make_unique<FakeReader>();
            r->calls = std::make_shared<ReaderCalls>();
            r->on_close = [&] { note("close"); };  // closing a file can block too: still watched
            return r;
        },
        {first, second}, dog, h.services.manager, h.metrics);
    ASSERT_TRUE(chain->next().has_value());  // /two's finding
    EXPECT_EQ(dog->entry_count(), 0u);       // the item that left removed the entry
    EXPECT_FALSE(chain->next().has_value());
    EXPECT_EQ(dog->entry_count(), 0u);
    EXPECT_EQ(seen, (std::vector<std::string>{"pull=0", "first:/one=1", "second:/one=1", "close=1", "pull=0",
                                              "first:/two=1", "second:/two=1", "close=1", "pull=0", "first:/quiet=1",
                                              "second:/quiet=1", "close=1", "pull=0"}));
}

// A registration is refused only once the watchdog has melted down (a file still stuck at the end of the
// grace period): the stream ends there, and no further path is taken.
TEST(ScanChain, ARefusalAfterAMeltdownEndsTheStream) {
    Harness h("", {100ms, 5ms});
    auto ex = h.extractor("cert", always, [](const std::string& p) -> ExtractResult {
        if (p == "/found") return OptionalFinding{a_file_finding()};
        return OptionalFinding{};
    });
    auto chain = h.chain({std::filesystem::path("/found"), std::filesystem::path("/empty"), std::filesystem::path("/never")}, {ex});
    ASSERT_TRUE(chain->next().has_value());
    EXPECT_EQ(h.services.watchdog->entry_count(), 0u);

    // An entry of the test's own trips the watchdog and is still there at the end of the grace period. The
    // meltdown's line may come before the chain is asked again, on a loaded machine: capture from here.
    testing::internal::CaptureStderr();
    h.services.watchdog->on_work_start(7, "/elsewhere");
    for (int i = 0; i < 400 && h.services.watchdog->is_accepting(); ++i) std::this_thread::sleep_for(5ms);
    const bool tripped = !h.services.watchdog->is_accepting();
    EXPECT_FALSE(chain->next().has_value());  // resuming /found waits for the decision and is refused
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(tripped);
    EXPECT_NE(err.find("[\"/elsewhere\"]"), std::string::npos) << err;
    EXPECT_FALSE(chain->next().has_value());
    EXPECT_EQ(h.pulled, 1);
    EXPECT_EQ(h.made_for, (std::vector<std::string>{"/found"}));
    EXPECT_EQ(h.services.watchdog->entry_count(), 1u);  // only the test's own
}

TEST(ScanChain, ModificationTimesBefore1970GiveZero) {
    Harness h;
    h.configure_reader = [](FakeReader& r) { r.modified_result = scanner_core_traits::UtcDateTime{-5, 500'000'000}; };
    auto ex = h.extractor("cert", always, [](const std::string&) -> ExtractResult { return OptionalFinding{a_file_finding()}; });
    auto chain = h.chain({std::filesystem::path("/old")}, {ex});
    auto item = chain->next();
    ASSERT_TRUE(item.has_value() && item->has_value());
    EXPECT_EQ((*item)->file_info().modification_unix_millis, 0u);
}
