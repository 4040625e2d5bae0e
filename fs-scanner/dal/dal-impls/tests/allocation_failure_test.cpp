// Memory that runs out in the walk costs the entry being read at most: it becomes one error item, counted with
// the traversal's errors, and every other entry is still yielded. Tried at every allocation of the walking
// thread, and of the threads that read the listings ahead of it.

#include <gtest/gtest.h>
#include <sys/prctl.h>

#include <fstream>
#include <string>
#include <vector>

#include "test_support/failing_allocations.hpp"
#include "test_support/temp_dir.hpp"
#include "traversal_driver.hpp"

namespace {

using dal_impls_test::Order;

constexpr int kFiles = 60;
constexpr long kAllocations = 400;  // more than a walk of the tree makes on either thread

// The walk runs on a thread named as the scan's walk thread, so that its allocations can be told apart.
class WalkThreadName {
public:
    WalkThreadName() {
        ::prctl(PR_GET_NAME, saved_, 0, 0, 0);
        ::prctl(PR_SET_NAME, "scan-walk", 0, 0, 0);
    }
    ~WalkThreadName() { ::prctl(PR_SET_NAME, saved_, 0, 0, 0); }

private:
    char saved_[16] = {};
};

struct Count {
    int paths = 0, errors = 0;
    unsigned counted_errors = 0;
};

// Walks the tree with the failure armed around the stream's own work only (counting takes no memory).
Count walk(Order order, const std::vector<std::string>& roots, const char* thread, long nth) {
    auto traversal = dal_impls_test::make_traversal(order, roots, {});
    auto stream = traversal->traverse_entries();  // the scan's own stream
    Count c;
    {
        const WalkThreadName name;
        failing_allocations::fail_nth(thread, nth);
        while (auto item = stream->next()) (item->has_value() ? c.paths : c.errors)++;
        failing_allocations::fail_nth(thread, 0);
    }
    stream.reset();
    c.counted_errors = traversal->metrics().get_errors_count();
    return c;
}

}  // namespace

TEST(WalkAllocationFailures, AnEntryThatMemoryRunsOutForIsOneCountedErrorItem) {
    // Names longer than a short string's room, so that each entry takes memory. The walk's own thread lists a
    // single directory itself; the listing threads take directories that come by the batch.
    test_support::TempDir flat{"dal_impls_alloc_"}, wide{"dal_impls_alloc_"};
    for (int i = 0; i < kFiles; ++i) std::ofstream(flat / ("a-file-with-a-long-name-" + std::to_string(i) + ".pem")) << "x";
    for (int d = 0; d < kFiles / 6; ++d) {
        const auto dir = wide / ("directory-" + std::to_string(d));
        std::filesystem::create_directory(dir);
        for (int i = 0; i < 6; ++i) std::ofstream(dir / ("a-file-with-a-long-name-" + std::to_string(i) + ".pem")) << "x";
    }
    struct Case {
        Order order;
        const char* thread;
        const test_support::TempDir& tree;
    };
    const Case cases[] = {{Order::Async, "scan-walk", flat}, {Order::Async, "scan-lister", wide}, {Order::Sync, "scan-walk", flat}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.order == Order::Async ? "breadth first, " : "depth first, ") + c.thread);
        const std::vector<std::string> roots = {c.tree.path().string()};
        int failures = 0;
        for (long nth = 1; nth <= kAllocations; ++nth) {
            SCOPED_TRACE("allocation " + std::to_string(nth));
            const Count n = walk(c.order, roots, c.thread, nth);
            const bool failed = failing_allocations::failed();
            failures += failed;
            EXPECT_EQ(static_cast<unsigned>(n.errors), n.counted_errors);
            if (!failed) {
                EXPECT_EQ(n.paths, kFiles);
                EXPECT_EQ(n.errors, 0);
                continue;
            }
            // The lister reports each entry it lost; the walk the one it was reading, or none when it lost nothing
            // (its list of roots, say, is made again). A depth-first walk that runs out while entering the root
            // passes over the root, and with it everything below.
            EXPECT_LE(n.errors, 1);
            EXPECT_TRUE(n.paths + n.errors >= kFiles || (c.order == Order::Sync && n.paths == 0 && n.errors == 1))
                << n.paths << " paths, " << n.errors << " errors";
        }
        EXPECT_GT(failures, kFiles);  // the failures fell on the entries, not just around them
    }
}
