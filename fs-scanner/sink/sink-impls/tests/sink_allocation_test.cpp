// Memory that runs out in a sink, on the thread that calls it, while it writes or sends one item: at each
// allocation the sink makes for the item in turn, once (the item comes out whole and once), or from there on (the
// item gives way to its one error line, counted once when it was a record).


#include <curl/curl.h>
#include <malloc.h>
#include <openssl/crypto.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "captured_fd.hpp"
#include "fs_accumulator_client_lib/http_client.hpp"
#include "model_types/memory_relief.hpp"
#include "model_types/stream.hpp"
#include "sample_objects.hpp"
#include "sink_impls/accumulator_sink.hpp"
#include "sink_impls/stdout_sink.hpp"
#include "test_accumulator_process.hpp"
#include "test_support/failing_allocations.hpp"

using sink_traits::ScanItem;

namespace {

constexpr const char* kSinkThread = "scan-main";


// Arms the failure at the `nth` allocation from now on, once or for good.
void arm(long nth, bool for_good) { failing_allocations::fail_at(kSinkThread, nth, for_good); }

// The items in turn; the failure is armed as item `aimed` is handed out and turned off when the next is asked for.
sink_traits::ItemStream aimed_stream(std::vector<ScanItem> items, std::size_t aimed, std::function<void()> arm_it) {
    auto shared = std::make_shared<std::vector<ScanItem>>(std::move(items));
    auto next = std::make_shared<std::size_t>(0);
    return model_types::stream_from_fn<ScanItem>([shared, next, aimed, arm_it]() -> std::optional<ScanItem> {
        failing_allocations::off();
        if (*next >= shared->size()) return std::nullopt;
        const std::size_t i = (*next)++;
        if (i == aimed) arm_it();
        return std::move((*shared)[i]);
    });
}

std::string line_of(const ScanItem& item) { return sink_impls::stdout_sink::item_line(item); }

struct Counted {
    int undelivered = 0, lost = 0;
    sink_traits::CountUndelivered counter() {
        return sink_traits::CountUndelivered([this] { ++undelivered; }, [this] { ++lost; });
    }
};

// A record of many findings, whose line is written in several parts; its last finding is larger than all the parts
// before it, so that the line takes more memory after some of it went out.
fs_scan_models::OnPremAgentScannedObject long_record(const std::string& path) {
    using namespace fs_scan_models;
    OnPremAgentScannedObject big = fs_accumulator_test::http_log_object(path, 1700000000123);
    auto& records = std::get<netmeta::Zeek>(std::get<scanned::Network>(big.v).value.metadata.v).value;
    records.resize(3000, records.front());
    ZeekMetadata last = records.front();
    std::get<zeek::ZeekHttp>(last.v).value.log_metadata.uid = std::string(300 * 1024, 'u');
    records.push_back(std::move(last));
    return big;
}

// The items around the one aimed at. The first has the shortest line, so that the sink's buffer grows for the one
// aimed at.
ScanItem before_item() { return ScanItem(std::unexpected(scanner_core_traits::types::misc_error(""))); }
const std::string kAfter = "/after";

// A sink of its own (each registers its scan) over one HTTP client, which keeps its connection.
std::unique_ptr<sink_impls::accumulator_sink::AccumulatorSink> accumulator_sink(
    const fs_accumulator_test::TestAccumulator& server) {
    static const auto http = fs_accumulator_client_lib::http::build_http_client({}, false, "", "").value();
    return std::make_unique<sink_impls::accumulator_sink::AccumulatorSink>(
        server.base_url(), http, *model_types::Uuid::parse("0b8f1c2e-4a5b-4c6d-8e7f-0123456789ab"));
}
// The message of an error item, longer than the first item's line.
const std::string kUnreadable = "could not read /" + std::string(100, 'x');

}  // namespace

TEST(SinkAllocationFailures, StandardOutputWritesALineOnceMoreWithoutItsPartsTwiceOrGivesItsErrorLine) {
    struct Case {
        const char* name;
        ScanItem item;
        std::string lost_line;
        bool record;
    };
    const Case cases[] = {
        {"a record of one line part", fs_accumulator_test::key_file_object("/k"),
         "Err(MiscError { message: \"Out of memory while writing the record of file \\\"/k\\\"\" })\n", true},
        {"a record of many parts", long_record("/many.pem"),
         "Err(MiscError { message: \"Out of memory while writing the record of file \\\"/many.pem\\\"\" })\n", true},
        {"an error item", ScanItem(std::unexpected(scanner_core_traits::types::misc_error(kUnreadable))),
         "Err(MiscError { message: \"Out of memory while writing an error item\" })\n", false},
    };
    const std::string header = sink_impls::stdout_sink::host_header(fs_accumulator_test::sample_host());
    const std::string before = line_of(before_item());
    const std::string after = line_of(fs_accumulator_test::key_file_object(kAfter));
    for (const Case& c : cases) {
        const std::string line = line_of(c.item);
        for (const bool for_good : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (for_good ? ", for good" : ", once"));
            int cut = 0;
            const int failing = failing_allocations::each_allocation([&](long nth) {
                SCOPED_TRACE("allocation " + std::to_string(nth));
                std::vector<ScanItem> items;
                items.push_back(before_item());
                items.push_back(c.item);
                items.emplace_back(fs_accumulator_test::key_file_object(kAfter));
                Counted counted;
                CapturedFd out(1);
                std::expected<void, sink_traits::types::Error> r;
                {
                    failing_allocations::ThreadNamed name(kSinkThread);
                    r = sink_impls::stdout_sink::StdoutSink().consume_scanned_metadata(
                        fs_accumulator_test::sample_host(),
                        aimed_stream(std::move(items), 1, [nth, for_good] { arm(nth, for_good); }), counted.counter());
                }
                const std::string text = out.take();
                if (!failing_allocations::failed()) return;
                ASSERT_TRUE(r.has_value());
                EXPECT_EQ(counted.undelivered, 0);
                ASSERT_TRUE(text.starts_with(header + before) && text.ends_with(after)) << text.substr(0, 2000);
                const std::size_t around = header.size() + before.size() + after.size();
                const std::string middle = text.substr(header.size() + before.size(), text.size() - around);
                if (!for_good) {
                    EXPECT_TRUE(middle == line)
                        << "a line cut or doubled: " << middle.size() << " bytes of " << line.size();
                    EXPECT_EQ(counted.lost, 0);
                    return;
                }
                // For good: what of the line was out already (a first part, ended), then the error line.
                ASSERT_TRUE(middle.ends_with(c.lost_line)) << middle.substr(0, 2000);
                const std::string out_before = middle.substr(0, middle.size() - c.lost_line.size());
                if (!out_before.empty()) {
                    ++cut;
                    const std::string part = out_before.substr(0, out_before.size() - 1);
                    EXPECT_TRUE(out_before.ends_with("\n") && line.starts_with(part) && part.size() < line.size());
                }
                EXPECT_EQ(counted.lost, c.record ? 1 : 0);
            });
            EXPECT_GT(failing, 0);
            // Of the long record, some tries ran out of memory after parts of its line were out.
            if (for_good && line.size() > 128 * 1024) {
                EXPECT_GT(cut, 0);
            }
        }
    }
}

// Memory that doesn't come back even for the line that stands for an item ends the call: the scan can't go on. The
// room kept for that line is too small for this record's path.
TEST(SinkAllocationFailures, WithoutMemoryForTheLineThatStandsForAnItemTheSinksCallEnds) {
    struct Case {
        const char* name;
        std::function<sink_traits::BoxMetadataSink()> sink;
        const char* line;
        int writes_to;  // the descriptor its lines go to
    };
    fs_accumulator_test::TestAccumulator server;
    const Case cases[] = {
        {"standard output", [] { return std::make_unique<sink_impls::stdout_sink::StdoutSink>(); },
         "Out of memory while writing the scan's records", 1},
        {"the accumulator",
         [&server] { return accumulator_sink(server); },
         "Out of memory while sending the scan's records", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sink_traits::BoxMetadataSink sink = c.sink();
        std::string path(8001, 'k');
        path.front() = '/';
        std::vector<ScanItem> items;
        items.emplace_back(fs_accumulator_test::key_file_object(path));
        CapturedFd out(c.writes_to);
        const char* failure = "";
        {
            failing_allocations::ThreadNamed name(kSinkThread);
            try {
                auto r = sink->consume_scanned_metadata(fs_accumulator_test::sample_host(),
                                                        aimed_stream(std::move(items), 0, [] { arm(1, true); }), {});
                ADD_FAILURE() << "the call ended: " << (r ? "completed" : r.error().to_string());
            } catch (const model_types::memory_relief::OutOfMemoryAt& e) {
                failure = e.what();  // a text of static storage
            }
        }
        EXPECT_STREQ(failure, c.line);
        EXPECT_EQ(out.take().find(path), std::string::npos);
    }
    for (const auto& request : server.requests()) EXPECT_NE(request["path"], "/v1/accumulate_metadata");
}

namespace {

std::vector<std::string> bodies_sent(const fs_accumulator_test::TestAccumulator& server, std::size_t mark) {
    std::vector<std::string> out;
    for (const auto& request : server.requests(mark))
        if (request["path"] == "/v1/accumulate_metadata") out.push_back(request["body"]);
    return out;
}

std::string body_of(const fs_scan_models::OnPremAgentScannedObject& object) {
    return std::string(R"({"scan_permit":")") + fs_accumulator_test::TestAccumulator::default_permit() +
           R"(","scanned_object":)" + model_types::to_json_string(object).value() + "}";
}

// Memory comes back (the failures are turned off) at the `at`th wait for memory of the test's thread, never for 0.
class MemoryComesBack final : public model_types::memory_relief::Holder {
public:
    explicit MemoryComesBack(int at) : at_(at) {}

private:
    void let_go() noexcept override {
        if (++waits_ == at_) failing_allocations::off();
    }
    const int at_;
    int waits_ = 0;
};

}  // namespace

// The accumulator's request of a record is made again only when it did not go out whole, so that no record is sent
// twice; once memory runs out for good the record gives its error line (it may have gone out: it is not sent again).
// Memory runs out at each allocation the sink makes for the item in turn: for that one allocation alone; from there
// on until the sink has waited for memory once, or twice (the first wait, in vain, may come after the request went
// out: the second must not send it again); or for good.
TEST(SinkAllocationFailures, TheAccumulatorSendsARecordOnceMoreButNeverTwiceOrGivesItsErrorLine) {
    fs_accumulator_test::TestAccumulator server;
    const auto record = fs_accumulator_test::key_file_object("/k");
    const auto first = fs_accumulator_test::key_file_object("/before");
    const auto last = fs_accumulator_test::key_file_object(kAfter);
    const std::string error_line = "MiscError { message: \"" + kUnreadable + "\" }\n";
    struct Case {
        const char* name;
        std::size_t aimed;  // of: first, record, the error item, last
        std::string lost_line;
    };
    const Case cases[] = {
        {"a record", 1, "MiscError { message: \"Out of memory while sending the record of file \\\"/k\\\"\" }\n"},
        {"an error item", 2, "MiscError { message: \"Out of memory while writing an error item\" }\n"},
    };
    struct Memory {
        const char* name;
        bool for_good;    // from the allocation on, not that one alone
        int comes_back;   // at this wait for memory (0: never)
        bool item_lost;
    };
    const Memory memories[] = {
        {"one allocation", false, 0, false},
        {"until the first wait", true, 1, false},
        {"until the second wait", true, 2, true},
        {"for good", true, 0, true},
    };
    for (const Case& c : cases) {
        for (const Memory& memory : memories) {
            // An error item's line is never sent: one allocation or all of them tell its story.
            if (c.aimed == 2 && memory.comes_back != 0) continue;
            SCOPED_TRACE(std::string(c.name) + ", " + memory.name);
            const int failing = failing_allocations::each_allocation([&](long nth) {
                SCOPED_TRACE("allocation " + std::to_string(nth));
                auto sink = accumulator_sink(server);
                std::vector<ScanItem> items;
                items.emplace_back(first);
                items.emplace_back(record);
                items.emplace_back(std::unexpected(scanner_core_traits::types::misc_error(kUnreadable)));
                items.emplace_back(last);
                const std::size_t requests_before = server.record_mark();
                Counted counted;
                CapturedFd err(2);
                std::expected<void, sink_traits::types::Error> r;
                {
                    failing_allocations::ThreadNamed name(kSinkThread);
                    MemoryComesBack comes_back(memory.comes_back);
                    r = sink->consume_scanned_metadata(
                        fs_accumulator_test::sample_host(),
                        aimed_stream(std::move(items), c.aimed, [nth, &memory] { arm(nth, memory.for_good); }),
                        counted.counter());
                }
                const std::string lines = err.take();
                const bool failed = failing_allocations::failed();
                const std::vector<std::string> sent = bodies_sent(server, requests_before);
                if (!failed) return;
                ASSERT_TRUE(r.has_value()) << r.error().to_string();
                EXPECT_EQ(counted.undelivered, 0);
                const std::vector<std::string> all{body_of(first), body_of(record), body_of(last)};
                const bool record_lost = memory.item_lost && c.aimed == 1;
                if (!memory.item_lost) {
                    EXPECT_EQ(sent, all);
                    EXPECT_EQ(lines, error_line);
                } else if (record_lost) {
                    // Not sent, or sent once.
                    EXPECT_TRUE(sent == (std::vector<std::string>{body_of(first), body_of(last)}) || sent == all)
                        << sent.size() << " requests";
                    EXPECT_EQ(lines, c.lost_line + error_line);
                } else {
                    EXPECT_EQ(sent, all);
                    EXPECT_EQ(lines, c.lost_line);
                }
                EXPECT_EQ(counted.lost, record_lost ? 1 : 0);
            });
            EXPECT_GT(failing, 0);
        }
    }
}

namespace {

// A library's allocations, which fail when aimed at: its `nth` allocation on the thread that aims fails, once.
template <int Library>
struct FailingMemory {
    static inline thread_local bool aimed = false;
    static inline thread_local std::uint64_t failures = 0;  // of this thread, ever
    static inline long countdown = 0;                      // the aimed thread's only
    static inline bool failed = false;
    static inline std::vector<std::size_t>* sizes = nullptr;  // the sizes asked for, when kept

    static void* allocate(std::size_t size) {
        if (aimed) {
            if (sizes != nullptr) sizes->push_back(size);
            if (countdown > 0 && --countdown == 0) {
                failed = true;
                ++failures;
                return nullptr;
            }
        }
        return std::malloc(size);
    }
    static void* reallocate(void* p, std::size_t size) {
        void* q = allocate(size);
        if (q == nullptr || p == nullptr) return q;
        std::memcpy(q, p, std::min(::malloc_usable_size(p), size));
        std::free(p);
        return q;
    }
    // The calling thread's `nth` allocation from now on fails (0: none).
    static void aim(long nth) {
        countdown = nth;
        failed = false;
        aimed = true;
    }
    static void stop() { aimed = false; }
};
using LibcurlMemory = FailingMemory<0>;
using OpensslMemory = FailingMemory<1>;

// OpenSSL's allocation functions, as the program's watch makes them (nothing to allocate is no failure).
void* openssl_malloc(std::size_t size, const char*, int) { return size == 0 ? nullptr : OpensslMemory::allocate(size); }
void* openssl_realloc(void* p, std::size_t size, const char*, int) {
    if (size == 0) {
        std::free(p);
        return nullptr;
    }
    return OpensslMemory::reallocate(p, size);
}
void openssl_free(void* p, const char*, int) { std::free(p); }
std::uint64_t openssl_failures() { return OpensslMemory::failures; }

// Given before anything allocates with OpenSSL or libcurl, as the program does.
const bool given = CRYPTO_set_mem_functions(openssl_malloc, openssl_realloc, openssl_free) == 1 &&
                   fs_accumulator_client_lib::http::use_allocation_functions(
                       {LibcurlMemory::allocate, LibcurlMemory::reallocate, std::free}, openssl_failures);

// Which library's allocations fail.
struct Aim {
    void (*aim)(long nth);
    void (*stop)();
    bool* failed;
    std::vector<std::size_t>** sizes;
};
template <class Memory>
constexpr Aim aim_at{Memory::aim, Memory::stop, &Memory::failed, &Memory::sizes};

// The sink's three kinds of call, each aimed at in turn: where the failure is armed, as the stream is asked for its
// `at`th item (its end is the 3rd), and disarmed at the next (never for the last).
struct AimedCall {
    const char* name;
    const char* path;
    int armed_at;  // -1: before the sink is called
};
const AimedCall kCalls[] = {
    {"the registration", "/v1/register_new_scan", -1},
    {"a record", "/v1/accumulate_metadata", 1},
    {"the completion report", "/v1/report_scan_completed", 3},
};

struct CallRun {
    bool ok = false;
    std::string error;
    std::string lines;   // standard error
    int lost = 0;        // records counted lost to memory
    std::vector<std::string> bodies;  // of the records, as the accumulator received them
    int registrations = 0, reports = 0;
};

// A sink of its own for the server: over the one shared client for plain HTTP; for HTTPS over a client of its own,
// whose first request (the registration) opens a connection and shakes hands.
std::unique_ptr<sink_impls::accumulator_sink::AccumulatorSink> server_sink(
    const fs_accumulator_test::TestAccumulator& server) {
    if (!server.base_url().starts_with("https://")) return accumulator_sink(server);
    const auto https = fs_accumulator_client_lib::http::build_http_client(
                           {}, true, fs_accumulator_test::pki("ca/ca-cert.pem"),
                           fs_accumulator_test::pki("clients/good/identity.pem"))
                           .value();
    return std::make_unique<sink_impls::accumulator_sink::AccumulatorSink>(
        server.base_url(), https, *model_types::Uuid::parse("0b8f1c2e-4a5b-4c6d-8e7f-0123456789ab"));
}

// A scan of three records whose call `call` has the `nth` allocation of the library `memory` fail (none for 0).
CallRun run_with_memory_failing(const fs_accumulator_test::TestAccumulator& server, const AimedCall& call,
                                const Aim& memory, long nth) {
    auto sink = server_sink(server);
    auto items = std::make_shared<std::vector<ScanItem>>();
    for (const char* path : {"/before", "/k", "/after"}) items->emplace_back(fs_accumulator_test::key_file_object(path));
    auto next = std::make_shared<int>(0);
    auto stream = model_types::stream_from_fn<ScanItem>([items, next, &call, &memory, nth]() -> std::optional<ScanItem> {
        const int i = (*next)++;
        if (i == call.armed_at) memory.aim(nth);
        if (i == call.armed_at + 1) memory.stop();
        if (static_cast<std::size_t>(i) >= items->size()) return std::nullopt;
        return std::move((*items)[static_cast<std::size_t>(i)]);
    });
    const std::size_t mark = server.record_mark();
    Counted counted;
    CapturedFd err(2);
    if (call.armed_at < 0) memory.aim(nth);
    auto r = sink->consume_scanned_metadata(fs_accumulator_test::sample_host(), std::move(stream), counted.counter());
    memory.stop();
    CallRun run;
    run.lines = err.take();
    run.ok = r.has_value();
    if (!r) run.error = r.error().to_string();
    run.lost = counted.lost;
    EXPECT_EQ(counted.undelivered, 0);
    for (const auto& request : server.requests(mark)) {
        // A request given up on the way (its body cut short, and so not JSON), which no accumulator takes, is all
        // that may be wrong.
        if (!request["violations"].empty()) {
            EXPECT_TRUE(request["violations"][0].get<std::string>().starts_with("body cut short"))
                << request.dump();
            continue;
        }
        if (request["path"] == "/v1/register_new_scan") ++run.registrations;
        if (request["path"] == "/v1/report_scan_completed") ++run.reports;
        if (request["path"] == "/v1/accumulate_metadata") run.bodies.push_back(request["body"]);
    }
    return run;
}

// The figures of a sweep: runs whose aimed allocation failed, the registration or report made twice, a record
// given up on once its request had been handed out whole, and of those, the records the accumulator received.
struct Figures {
    int failing = 0, made_twice = 0, given_up = 0, given_up_received = 0;
};

// What a scan whose call ran out of memory once gives: success, the registration and the report received (twice at
// most, the aimed one), each record received once and in order; only a record whose request had been handed out
// whole when memory ran out may be given up on, with its line (the accumulator may hold it, never twice). Never a
// transport failure.
void expect_delivered(const CallRun& run, const AimedCall& call, Figures& figures) {
    ASSERT_TRUE(run.ok) << run.error;
    const std::string before = body_of(fs_accumulator_test::key_file_object("/before"));
    const std::string aimed = body_of(fs_accumulator_test::key_file_object("/k"));
    const std::string after = body_of(fs_accumulator_test::key_file_object("/after"));
    const bool registration = std::string(call.path) == "/v1/register_new_scan";
    const bool report = std::string(call.path) == "/v1/report_scan_completed";
    EXPECT_TRUE(run.registrations == 1 || (registration && run.registrations == 2)) << run.registrations;
    EXPECT_TRUE(run.reports == 1 || (report && run.reports == 2)) << run.reports;
    if (run.registrations == 2 || run.reports == 2) ++figures.made_twice;
    const std::string lost_line = "MiscError { message: \"Out of memory while sending the record of file \\\"/k\\\"\" }\n";
    const std::vector<std::string> all{before, aimed, after};
    if (run.lines.empty()) {
        EXPECT_EQ(run.bodies, all);
        EXPECT_EQ(run.lost, 0);
        return;
    }
    EXPECT_TRUE(std::string(call.path) == "/v1/accumulate_metadata" && run.lines == lost_line) << run.lines;
    EXPECT_EQ(run.lost, 1);
    EXPECT_TRUE(run.bodies == all || run.bodies == (std::vector<std::string>{before, after})) << run.bodies.size();
    ++figures.given_up;
    if (run.bodies == all) ++figures.given_up_received;
}

// Each allocation the library `memory` makes for `call` in turn, once, or `most` of them spread over all it makes:
// every scan succeeds with every record received once. Answers how many of the library's allocations the call makes.
long sweep(const fs_accumulator_test::TestAccumulator& server, const AimedCall& call, const Aim& memory,
           const char* library, long most) {
    std::vector<std::size_t> sizes;
    *memory.sizes = &sizes;
    (void)run_with_memory_failing(server, call, memory, 0);
    *memory.sizes = nullptr;
    const long made = static_cast<long>(sizes.size());
    const long points = std::min(made, most);
    Figures figures;
    for (long i = 0; i < points; ++i) {
        const long nth = 1 + i * made / points;
        SCOPED_TRACE(std::string(library) + "'s allocation " + std::to_string(nth) + " of " + std::to_string(made));
        const CallRun run = run_with_memory_failing(server, call, memory, nth);
        if (!*memory.failed) continue;  // this time the call made fewer
        ++figures.failing;
        expect_delivered(run, call, figures);
        if (testing::Test::HasFailure()) return made;
    }
    EXPECT_GE(figures.failing, points / 2);
    std::cout << call.name << ": " << figures.failing << " of " << library << "'s " << made
              << " allocations failed in turn; made twice " << figures.made_twice << ", the record given up on "
              << figures.given_up << " (received all the same " << figures.given_up_received << ")\n";
    return made;
}

}  // namespace

// Memory that runs out inside libcurl, at each allocation libcurl makes for one call of the sink in turn, once: the
// call is waited for and made once more (a record's only when its request had not gone out whole), and the scan
// completes with every record received once.
TEST(SinkAllocationFailures, MemoryThatRunsOutInLibcurlIsWaitedForAndTheCallMadeOnceMore) {
    ASSERT_TRUE(given);
    fs_accumulator_test::TestAccumulator server;
    for (const AimedCall& call : kCalls) {
        SCOPED_TRACE(call.name);
        EXPECT_GT(sweep(server, call, aim_at<LibcurlMemory>, "libcurl", 2000), 20)
            << "libcurl made so few allocations that the test proves little";
    }
}

// The same with OpenSSL's allocations over TLS (each sink over a client of its own, whose registration shakes
// hands): OpenSSL tells an allocation that failed as a failed handshake, read or write, which is memory that ran
// out all the same.
TEST(SinkAllocationFailures, MemoryThatRunsOutInOpensslOverTlsIsWaitedForAndTheCallMadeOnceMore) {
    ASSERT_TRUE(given);
    fs_accumulator_test::TestAccumulator server(fs_accumulator_test::AccumulatorOptions().with_tls());
    for (const AimedCall& call : kCalls) {
        SCOPED_TRACE(call.name);
        const long made = sweep(server, call, aim_at<OpensslMemory>, "OpenSSL", 60);
        if (std::string(call.path) == "/v1/register_new_scan") {
            EXPECT_GT(made, 100) << "no handshake";
        }
    }
}

// The copy of the URL that curl_easy_setopt(CURLOPT_URL) makes, which memory runs out for: memory that ran out, never
// a request without a URL. It is the allocation right after the last header line ("Expect:", its copy and its node).
TEST(SinkAllocationFailures, MemoryThatRunsOutForTheUrlOfARequestIsNeverARequestWithoutOne) {
    ASSERT_TRUE(given);
    fs_accumulator_test::TestAccumulator server;
    for (const AimedCall& call : kCalls) {
        SCOPED_TRACE(call.name);
        std::vector<std::size_t> sizes;
        LibcurlMemory::sizes = &sizes;
        (void)run_with_memory_failing(server, call, aim_at<LibcurlMemory>, 0);
        LibcurlMemory::sizes = nullptr;
        const std::size_t url = server.base_url().size() + std::strlen(call.path) + 1;
        long at = 0;
        for (std::size_t i = 2; i < sizes.size() && at == 0; ++i) {
            if (sizes[i] == url && sizes[i - 1] == sizeof(curl_slist) && sizes[i - 2] == sizeof("Expect:")) {
                at = static_cast<long>(i) + 1;
            }
        }
        ASSERT_GT(at, 0) << "no copy of the URL among libcurl's " << sizes.size() << " allocations";
        const CallRun run = run_with_memory_failing(server, call, aim_at<LibcurlMemory>, at);
        ASSERT_TRUE(LibcurlMemory::failed);
        EXPECT_EQ(run.error.find("No URL set"), std::string::npos) << run.error;
        EXPECT_EQ(run.lines, "");
        Figures figures;
        expect_delivered(run, call, figures);
        EXPECT_EQ(figures.made_twice + figures.given_up, 0) << "a request whose URL could not be set had gone out";
    }
}

// Memory that runs out in OpenSSL while a client's TLS material is read (OpenSSL tells it as a file that doesn't
// parse) is memory that ran out, which the sink's maker waits for: never "parsing CA failed" or the like.
TEST(SinkAllocationFailures, MemoryThatRunsOutWhileTheTlsMaterialIsReadIsNeverAFileThatDoesNotParse) {
    ASSERT_TRUE(given);
    const auto build = [] {
        return fs_accumulator_client_lib::http::build_http_client({}, true, fs_accumulator_test::pki("ca/ca-cert.pem"),
                                                                  fs_accumulator_test::pki("clients/good/identity.pem"));
    };
    std::vector<std::size_t> sizes;
    OpensslMemory::sizes = &sizes;
    OpensslMemory::aim(0);
    ASSERT_TRUE(build().has_value());
    OpensslMemory::stop();
    OpensslMemory::sizes = nullptr;
    const long made = static_cast<long>(sizes.size());
    ASSERT_GT(made, 20);
    int thrown = 0;
    const long points = std::min(made, 200L);
    for (long i = 0; i < points; ++i) {
        const long nth = 1 + i * made / points;
        SCOPED_TRACE("OpenSSL's allocation " + std::to_string(nth) + " of " + std::to_string(made));
        OpensslMemory::aim(nth);
        try {
            const auto built = build();
            OpensslMemory::stop();
            EXPECT_TRUE(built.has_value()) << built.error();
        } catch (const std::bad_alloc&) {
            OpensslMemory::stop();
            ++thrown;
        }
    }
    EXPECT_GT(thrown, 0);
}
