// The program from the first line of main to the last, scanning 24 files to a loopback accumulator, with one
// allocation of its main thread (the one that pulls the scan's chain and sends every request) failing at points
// spread over the whole run. libcurl allocates through the program's allocation functions, which fail with the
// thread's malloc (failing_mallocs.hpp); OpenSSL's don't (as in whole_run_memory_test.cpp).
//
// Memory that runs out once is waited for and the step done again, a request made once more when it had not gone
// out whole: every run ends with status 0 and the completion line, the accumulator has every record exactly once
// and the completion report, and no request failed as a transport's error (never "No URL set"). Only memory that
// runs out in a set-up the program makes once, before anything is scanned, may end it there instead.
//
// SPREAD_POINTS in the environment sets how many points of each walker's run are tried (by default a few dozen, so
// that the test takes seconds); bench/run_accumulator_memory_sweep.sh runs it wide.

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "failing_mallocs.hpp"
#include "main_in_child.hpp"
#include "test_accumulator_process.hpp"
#include "test_support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;


constexpr int kFiles = 24;
// How many runs one test accumulator serves (it ends by itself after two minutes).
constexpr int kRunsPerAccumulator = 50;

long spread_points() {
    const char* text = std::getenv("SPREAD_POINTS");
    const long n = text != nullptr ? std::atol(text) : 0;
    return n > 0 ? n : 24;
}

// What one run gave, as the accumulator received it.
struct Delivery {
    int registrations = 0, reports = 0, records = 0;
    std::map<std::string, int> received;  // how many times each file's record came
};

class AccumulatorRun {
public:
    explicit AccumulatorRun(std::string walker) : walker_(std::move(walker)) {
        const std::string cert = test_support::read_file(fs::path(FIXTURES_DIR) / "tree-cert.pem");
        for (int i = 0; i < kFiles; ++i) {
            const std::string name = "d" + std::to_string(i % 4) + "/f" + std::to_string(i) + ".pem";
            fs::create_directories((t_ / "tree" / name).parent_path());
            t_.write("tree/" + name, cert);
            files_.push_back((t_ / "tree" / name).string());
        }
    }

    const std::vector<std::string>& files() const { return files_; }

    // A run whose main thread's `nth` allocation fails (none for 0); `counted`, when given, is how many allocations
    // the main thread asked for.
    main_in_child::Run run(long nth, Delivery& delivery, long* counted = nullptr) {
        if (!accumulator_ || runs_ % kRunsPerAccumulator == 0) {
            accumulator_.reset();
            accumulator_.emplace();
        }
        ++runs_;
        t_.write("c.yaml", "included_root_paths:\n- " + (t_ / "tree").string() +
                               "\nexcluded_path_regexes: []\nsend_to_stdout: false\nhost: 127.0.0.1\nport: " +
                               std::to_string(accumulator_->port()) + "\n");
        const std::size_t mark = accumulator_->record_mark();
        main_in_child::Run r = failing_mallocs::run_main(
            {"tessaval-fs-scanner", "-c", (t_ / "c.yaml").string(), "--dal-impl", walker_}, t_.path(), nth, false, {},
            counted);
        for (const auto& request : accumulator_->requests(mark)) {
            // A request given up on the way (its body cut short, and so not JSON), which no accumulator takes, is
            // all that may be wrong.
            if (!request["violations"].empty()) {
                EXPECT_TRUE(request["violations"][0].get<std::string>().starts_with("body cut short"))
                    << request.dump();
                continue;
            }
            const std::string path = request["path"];
            if (path == "/v1/register_new_scan") ++delivery.registrations;
            if (path == "/v1/report_scan_completed") ++delivery.reports;
            if (path != "/v1/accumulate_metadata") continue;
            ++delivery.records;
            const std::string body = request["body"];
            for (const std::string& file : files_) {
                if (body.find("\"" + file + "\"") != std::string::npos) ++delivery.received[file];
            }
        }
        return r;
    }

private:
    std::string walker_;
    test_support::TempDir t_;
    std::vector<std::string> files_;
    std::optional<fs_accumulator_test::TestAccumulator> accumulator_;
    int runs_ = 0;
};

bool nothing_sent(const Delivery& d) { return d.registrations == 0 && d.reports == 0 && d.records == 0; }

// OpenSSL's and the C library's name service's set-ups are made once, at the start, and memory that runs out in them
// ends the program there (as whole_run_memory_test.cpp allows).
bool ends_where_the_program_sets_up_once(const std::string& err) {
    return err == "Error: \"Out of memory while setting up the look-up of user and group names\"\n" ||
           err == "Error: \"Out of memory while setting up OpenSSL\"\n";
}

}  // namespace

TEST(AccumulatorRunWithoutMemory, OneAllocationThatFailsAnywhereDeliversEveryRecordOnceAndCompletes) {
    ASSERT_TRUE(failing_mallocs::openssl_kept_apart());
    for (const char* walker : {"asyncStatelessFilesystemTraversal", "syncStatelessFilesystemTraversal"}) {
        SCOPED_TRACE(walker);
        AccumulatorRun scan(walker);
        long allocations = 0;
        Delivery with_memory;
        const main_in_child::Run first = scan.run(0, with_memory, &allocations);
        ASSERT_TRUE(WIFEXITED(first.status) && WEXITSTATUS(first.status) == 0) << first.err;
        ASSERT_EQ(with_memory.records, kFiles) << first.err;
        ASSERT_GT(allocations, 1000) << "so few allocations that the test proves little";

        const long points = std::min(spread_points(), allocations);
        long runs = 0, once = 0, exit_0 = 0, at_start = 0, lines = 0, made_twice = 0;
        for (long i = 0; i < points; ++i) {
            const long nth = 1 + i * allocations / points;
            SCOPED_TRACE("allocation " + std::to_string(nth) + " of " + std::to_string(allocations));
            Delivery d;
            const main_in_child::Run r = scan.run(nth, d);
            ++runs;
            const int failures_before = testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
            ASSERT_TRUE(WIFEXITED(r.status)) << "status " << r.status << "\n" << r.err;
            if (WEXITSTATUS(r.status) == 1 && nothing_sent(d) && ends_where_the_program_sets_up_once(r.err)) {
                ++at_start;
                continue;
            }
            const bool ended_0 = WEXITSTATUS(r.status) == 0;
            exit_0 += ended_0 ? 1 : 0;
            EXPECT_TRUE(ended_0) << "status " << r.status << "\n" << r.err;
            EXPECT_NE(r.out.find("\n  ... scanning completed!\n"), std::string::npos) << r.out;
            EXPECT_EQ(r.err.find("No URL set"), std::string::npos) << r.err;
            EXPECT_EQ(r.err.find("TransportError"), std::string::npos) << r.err;
            EXPECT_TRUE(d.registrations == 1 || d.registrations == 2) << d.registrations;
            EXPECT_TRUE(d.reports == 1 || d.reports == 2) << d.reports;
            bool every_once = d.records == kFiles;
            for (const std::string& file : scan.files()) every_once = every_once && d.received[file] == 1;
            once += every_once ? 1 : 0;
            EXPECT_TRUE(every_once) << d.records << " records received\n" << r.err;
            if (r.err.find("Out of memory while sending the record of file") != std::string::npos) ++lines;
            if (d.registrations == 2 || d.reports == 2) ++made_twice;
            // The first run that goes wrong tells enough.
            if (testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count() != failures_before) break;
        }
        std::cout << walker << ": " << runs << " runs over " << allocations << " allocations of the main thread; "
                  << exit_0 << " exit 0; " << at_start << " exit 1 at a set-up made once, before anything was sent; " << once << " with every record received once; " << lines
                  << " with a record's out-of-memory line (received all the same); " << made_twice
                  << " with the registration or the report made twice\n";
    }
}
