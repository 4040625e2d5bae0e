// A whole scan whose own thread (the chain between files and inside them, the sink) or a read-ahead worker runs out
// of memory once the walk has started. One failed allocation anywhere keeps every record and the scan completes;
// allocations that keep failing from a point on either leave every lost file named in an error item (its path or a
// directory above it) with the scan complete, or end the scan with the line that says memory ran out, and no
// completion line.

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "allocation_scan.hpp"
#include "test_support/failing_allocations.hpp"
#include "test_support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using cli_configs::config::DalImpl;

// The scan's own thread, named so that its allocations can be told apart.
constexpr const char* kChainThread = "scan-chain";

struct Tree {
    test_support::TempDir dir{"cli_common_chain_alloc_"};
    std::vector<std::string> files;  // every file's path
    Tree() {
        const std::string cert = test_support::read_file(fs::path(CERT_FIXTURE));
        fs::create_directories(dir / "tree" / "sub");
        for (int i = 0; i < 8; ++i) add("tree/a-certificate-with-a-long-name-" + std::to_string(i) + ".pem", cert);
        for (int i = 0; i < 4; ++i) add("tree/sub/another-certificate-" + std::to_string(i) + ".pem", cert);
    }
    void add(const std::string& name, const std::string& bytes) {
        std::ofstream(dir / name) << bytes;
        files.push_back((dir / name).string());
    }
};

struct Outcome {
    bool completed = false;      // the scan returned its metrics
    std::string failure;         // or why it did not
    std::vector<std::string> ok;   // the files of the Ok lines
    std::vector<std::string> err;  // the Err lines
    bool completion_line = false;
    unsigned extracted = 0, errors = 0;  // the report's counts
};

// Fails allocations of `thread` as `from` says (the Nth only, or from the Nth on), counted from the first file the
// scan makes a reader for, or from the scan's start when `at_start`; `before_first_file` (when given) is how many
// the thread had made by the first file.
Outcome scan(const Tree& tree, DalImpl walker, bool read_ahead, const char* thread, long nth, bool from,
             bool at_start = false, long* before_first_file = nullptr) {
    const auto arm = [&] {
        if (from) failing_allocations::fail_from(thread, nth);
        else failing_allocations::fail_nth(thread, nth);
    };
    std::atomic<bool> armed{at_start};
    auto factory = [&](const fs::path& p) -> std::unique_ptr<scanner_core_traits::ContentReader> {
        if (!armed.exchange(true)) arm();
        else if (before_first_file != nullptr && *before_first_file == 0) *before_first_file = failing_allocations::allocations();
        return allocation_scan::posix_reader(p);
    };
    const std::string out_file = (tree.dir / "out.txt").string();
    Outcome n;
    {
        const allocation_scan::StdoutTo out(out_file);
        const failing_allocations::ThreadNamed name(kChainThread);
        auto config = allocation_scan::config(tree.dir.path(), tree.dir / "tree", walker);
        auto host = allocation_scan::host();
        auto options = allocation_scan::options(read_ahead);
        scan_pipeline::ReaderFactory reader_factory(factory);
        if (at_start) arm();
        try {
            auto result = cli_common::cli_scanner::scan(std::move(config), std::move(host), std::move(reader_factory),
                                                        std::move(options));
            failing_allocations::off();
            n.completed = result.has_value();
            if (!result) n.failure = result.error().text;
        } catch (const std::exception& e) {
            failing_allocations::off();
            n.failure = e.what();
        }
    }
    std::ifstream in(out_file);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("Ok(")) {
            const std::size_t at = line.find("file_path: \"") + 12;
            n.ok.push_back(line.substr(at, line.find('"', at) - at));
        }
        if (line.starts_with("Err(")) n.err.push_back(line);
        if (line.starts_with("  ... scanning completed!")) n.completion_line = true;
        if (line.starts_with("  extracted_metadata_count: ")) n.extracted = std::stoul(line.substr(28));
        if (line.starts_with("  extraction_errors_count: ")) n.errors = std::stoul(line.substr(27));
    }
    return n;
}

struct Setting {
    DalImpl walker;
    bool read_ahead;
    const char* name;
};
const Setting kSettings[] = {{DalImpl::AsyncStatelessFilesystemTraversal, true, "breadth first, read ahead"},
                             {DalImpl::SyncStatelessFilesystemTraversal, true, "depth first, read ahead"},
                             {DalImpl::AsyncStatelessFilesystemTraversal, false, "breadth first"},
                             {DalImpl::SyncStatelessFilesystemTraversal, false, "depth first"}};

// Points spread over the `total` allocations a scan makes: the first few one by one, then `spread` more.
std::vector<long> points(long total, long first, long spread) {
    std::set<long> out;
    for (long i = 1; i <= std::min(first, total); ++i) out.insert(i);
    for (long i = 0; i < spread && total > 0; ++i) out.insert(1 + (total - 1) * i / std::max(1L, spread - 1));
    return {out.begin(), out.end()};
}

// The scan ended with the completion line, every file's record and no error line.
void expect_every_record(const Outcome& n, const Tree& tree) {
    EXPECT_TRUE(n.completion_line);
    EXPECT_EQ(std::set<std::string>(n.ok.begin(), n.ok.end()),
              std::set<std::string>(tree.files.begin(), tree.files.end()));
    EXPECT_TRUE(n.err.empty()) << n.err.front();
}

// `run(setting, thread)` for each setting and each thread whose allocations are made to fail: the scan's own, and
// with read-ahead a worker's too.
template <class Run>
void for_each_setting_and_thread(Run&& run) {
    for (const Setting& s : kSettings) {
        for (const char* thread : {kChainThread, "scan-read-ahead"}) {
            if (!s.read_ahead && thread != kChainThread) continue;
            SCOPED_TRACE(std::string(s.name) + ", " + thread);
            run(s, thread);
        }
    }
}

}  // namespace

TEST(ChainAllocationFailures, OneFailedAllocationOfTheScansThreadOrAWorkerKeepsEveryRecord) {
    const Tree tree;
    for_each_setting_and_thread([&](const Setting& s, const char* thread) {
        const Outcome whole = scan(tree, s.walker, s.read_ahead, thread, LONG_MAX, false);
        const long total = failing_allocations::allocations();
        ASSERT_TRUE(whole.completed) << whole.failure;
        ASSERT_EQ(whole.ok.size(), tree.files.size());
        for (const long nth : points(total, 30, 40)) {
            SCOPED_TRACE("allocation " + std::to_string(nth) + " of " + std::to_string(total));
            const Outcome n = scan(tree, s.walker, s.read_ahead, thread, nth, false);
            EXPECT_TRUE(n.completed) << n.failure;
            expect_every_record(n, tree);
            EXPECT_EQ(n.ok.size(), tree.files.size());
            EXPECT_EQ(n.extracted, n.ok.size());
            EXPECT_EQ(n.errors, 0u);
        }
    });
}

// The scan's start, before the first file: its metrics, its chain (the read-ahead window, its workers and the walk's
// thread), its progress line. One failed allocation there is made again, and the scan keeps every record.
TEST(ChainAllocationFailures, OneFailedAllocationAsTheScanStartsKeepsEveryRecord) {
    const Tree tree;
    for (const Setting& s : kSettings) {
        SCOPED_TRACE(s.name);
        long before_first_file = 0;
        const Outcome whole = scan(tree, s.walker, s.read_ahead, kChainThread, LONG_MAX, false, true, &before_first_file);
        ASSERT_TRUE(whole.completed) << whole.failure;
        ASSERT_GT(before_first_file, 10) << "so few allocations that the test proves little";
        for (long nth = 1; nth <= before_first_file; ++nth) {
            SCOPED_TRACE("allocation " + std::to_string(nth) + " of " + std::to_string(before_first_file));
            const Outcome n = scan(tree, s.walker, s.read_ahead, kChainThread, nth, false, true);
            ASSERT_TRUE(n.completed) << n.failure;
            expect_every_record(n, tree);
        }
    }
}

TEST(ChainAllocationFailures, AllocationsThatKeepFailingNameEveryLostFileOrEndTheScanWithTheLine) {
    const Tree tree;
    for_each_setting_and_thread([&](const Setting& s, const char* thread) {
        (void)scan(tree, s.walker, s.read_ahead, thread, LONG_MAX, false);
        const long total = failing_allocations::allocations();
        for (const long nth : points(total, 0, 25)) {
            SCOPED_TRACE("allocations from " + std::to_string(nth) + " of " + std::to_string(total));
            const Outcome n = scan(tree, s.walker, s.read_ahead, thread, nth, true);
            if (!n.completed) {
                EXPECT_TRUE(n.failure.starts_with("Out of memory while")) << n.failure;
                EXPECT_FALSE(n.completion_line);
                continue;
            }
            EXPECT_TRUE(n.completion_line);
            for (const std::string& file : tree.files) {
                if (std::find(n.ok.begin(), n.ok.end(), file) != n.ok.end()) continue;
                const bool named = std::any_of(n.err.begin(), n.err.end(), [&](const std::string& line) {
                    return line.find(file) != std::string::npos ||
                           line.find(fs::path(file).parent_path().string()) != std::string::npos;
                });
                EXPECT_TRUE(named) << file << " is neither reported nor named";
            }
            // The report's counts are those of the lines.
            EXPECT_EQ(n.extracted, n.ok.size());
            EXPECT_EQ(n.errors, n.err.size());
        }
    });
}
