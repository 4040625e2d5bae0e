// Memory that runs out in the walk once costs nothing: the step it ran out in is done again, and every path is
// yielded without an error item. Memory that keeps running out from some allocation on costs what the walk can't
// yield, and each such thing is named in an error item (its path, or a directory above it), counted with the
// traversal's errors; once there is no memory even for that item, the walk ends with OutOfMemoryAt. Tried at
// every allocation of the walking thread, and of the threads that read the listings ahead of it, over a tree with
// directories below the root.

#include <gtest/gtest.h>
#include <sys/prctl.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "../src/sync_walker.hpp"
#include "model_types/memory_relief.hpp"
#include "test_support/failing_allocations.hpp"
#include "test_support/temp_dir.hpp"
#include "traversal_driver.hpp"

namespace {

namespace fs = std::filesystem;
using dal_impls_test::Order;

constexpr long kAllocations = 400;  // more than a walk of the tree makes on either thread
constexpr int kPastTheEnd = 25;     // walks in a row in which nothing failed: the walk makes no more allocations

constexpr std::string_view kOutOfMemory = "Cannot allocate memory (os error 12)";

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

struct Walked {
    std::vector<std::string> paths;
    std::vector<std::string> errors;  // the error items' messages
    unsigned counted_errors = 0;
    bool gave_up = false;  // the walk ended with OutOfMemoryAt
};

// Walks with the failure armed around the stream's own work only: the items go into room had before, and are
// looked at once the failures are off.
Walked walk(Order order, const std::vector<std::string>& roots, const char* thread, long nth, bool keep_failing) {
    auto traversal = dal_impls_test::make_traversal(order, roots, {});
    auto stream = traversal->traverse_entries();  // the scan's own stream
    std::vector<dal_traits::EntryItem> items;
    items.reserve(512);
    Walked w;
    {
        const WalkThreadName name;
        (keep_failing ? failing_allocations::fail_from : failing_allocations::fail_nth)(thread, nth);
        try {
            while (items.size() < items.capacity()) {
                std::optional<dal_traits::EntryItem> item = stream->next();
                if (!item) break;
                items.push_back(std::move(*item));
            }
        } catch (const model_types::memory_relief::OutOfMemoryAt&) {
            w.gave_up = true;
        }
        failing_allocations::fail_nth(thread, 0);
    }
    stream.reset();
    for (const auto& item : items) {
        if (item.has_value())
            w.paths.push_back(item->path);
        else
            w.errors.push_back(item.error().get_if<dal_traits::TraversalError>()->message);
    }
    w.counted_errors = traversal->metrics().get_errors_count();
    return w;
}

// What an item of memory that ran out says: its form and the path it names.
//   depth first  "Error traversing through path '<root>': IO error for operation on <path>: <out of memory>"
//   breadth first "Error traversing through directory '\"<dir>\"': ...", "Error reading entries of '\"<dir>\"': ...",
//                 "Error reading entry's \"<path>\" metadata: ..."
struct Named {
    std::string form, path;
};
std::optional<Named> named(const std::string& message) {
    if (!message.ends_with(kOutOfMemory)) return std::nullopt;
    const std::string io = "IO error for operation on ";
    if (message.starts_with("Error traversing through path '")) {
        const std::size_t at = message.find(io);
        if (at == std::string::npos) return std::nullopt;
        const std::size_t from = at + io.size();
        return Named{"path", message.substr(from, message.size() - kOutOfMemory.size() - 2 - from)};
    }
    const std::pair<const char*, const char*> forms[] = {{"directory", "Error traversing through directory '\""},
                                                         {"entries", "Error reading entries of '\""},
                                                         {"entry's", "Error reading entry's \""}};
    for (const auto& [form, start] : forms) {
        if (!message.starts_with(start)) continue;
        const std::size_t open = message.find('"'), close = message.find('"', open + 1);
        if (open == std::string::npos || close == std::string::npos) return std::nullopt;
        return Named{form, message.substr(open + 1, close - open - 1)};
    }
    return std::nullopt;
}

}  // namespace

TEST(WalkAllocationFailures, AStepDoneAgainKeepsEveryPathAndWhatCantBeHadIsNamed) {
    // Names longer than a short string's room, so that each entry takes memory. The walk's own thread lists the
    // root itself; the listing threads take its subdirectories, which come by the batch; one holds another.
    test_support::TempDir tmp{"dal_impls_alloc_"};
    const fs::path root = tmp / "R";
    std::set<std::string> files, dirs = {root.string()};
    const auto file = [&](const fs::path& p) {
        std::ofstream(p) << "x";
        files.insert(p.string());
    };
    const auto dir = [&](const fs::path& p) {
        fs::create_directories(p);
        dirs.insert(p.string());
    };
    dir(root);
    for (int i = 0; i < 4; ++i) file(root / ("a-file-with-a-long-name-" + std::to_string(i) + ".pem"));
    for (int d = 0; d < 10; ++d) {
        const fs::path sub = root / ("a-directory-with-a-long-name-" + std::to_string(d));
        dir(sub);
        for (int i = 0; i < 4; ++i) file(sub / ("a-file-with-a-long-name-" + std::to_string(i) + ".pem"));
    }
    const fs::path deeper = root / "a-directory-with-a-long-name-0" / "a-deeper-directory-with-a-long-name";
    dir(deeper);
    for (int i = 0; i < 3; ++i) file(deeper / ("a-file-with-a-long-name-" + std::to_string(i) + ".pem"));
    const std::vector<std::string> roots = {root.string()};

    struct Case {
        Order order;
        const char* thread;
        std::set<std::string> forms;  // the forms of item that must have come, and what they named
    };
    const Case cases[] = {
        {Order::Sync, "scan-walk", {"path: a directory", "path: a file"}},
        {Order::Async, "scan-walk", {"directory: a directory", "entry's: a file"}},
        {Order::Async, "scan-lister", {"entries: a directory", "entry's: a file"}},
    };
    for (const Case& c : cases) {
        for (const bool keep_failing : {false, true}) {
            SCOPED_TRACE(std::string(c.order == Order::Async ? "breadth first, " : "depth first, ") + c.thread +
                         (keep_failing ? ", failing from then on" : ", failing once"));
            std::set<std::string> forms;
            int failed_walks = 0;
            for (long nth = 1, clean = 0; nth <= kAllocations && clean < kPastTheEnd; ++nth) {
                SCOPED_TRACE("allocation " + std::to_string(nth));
                const Walked w = walk(c.order, roots, c.thread, nth, keep_failing);
                const bool failed = failing_allocations::failed();
                clean = failed ? 0 : clean + 1;
                failed_walks += failed;
                EXPECT_EQ(w.counted_errors, w.errors.size());
                const std::set<std::string> yielded(w.paths.begin(), w.paths.end());
                EXPECT_EQ(yielded.size(), w.paths.size()) << "a path yielded twice";
                EXPECT_TRUE(std::includes(files.begin(), files.end(), yielded.begin(), yielded.end()));
                if (!keep_failing) {
                    // Waited for, done again: nothing lost, nothing to tell.
                    EXPECT_EQ(yielded, files);
                    EXPECT_EQ(w.errors, std::vector<std::string>{});
                    EXPECT_FALSE(w.gave_up);
                    continue;
                }
                std::vector<std::string> named_paths;
                for (const std::string& message : w.errors) {
                    const std::optional<Named> n = named(message);
                    ASSERT_TRUE(n) << message;
                    const bool is_dir = dirs.contains(n->path);
                    EXPECT_TRUE(is_dir || files.contains(n->path)) << message;
                    forms.insert(n->form + (is_dir ? ": a directory" : ": a file"));
                    named_paths.push_back(n->path);
                }
                if (w.gave_up) {
                    // Only once the item of the first step that could not be had was handed out, or before anything.
                    EXPECT_TRUE(!w.errors.empty() || w.paths.empty());
                    continue;
                }
                for (const std::string& f : files) {
                    const bool covered = yielded.contains(f) || std::any_of(named_paths.begin(), named_paths.end(), [&](const std::string& n) {
                                             return f == n || f.starts_with(n + "/");
                                         });
                    EXPECT_TRUE(covered) << f << " neither yielded nor named";
                }
            }
            EXPECT_GT(failed_walks, static_cast<int>(files.size()));  // the failures fell on the entries, not just around them
            if (keep_failing) {
                EXPECT_TRUE(std::includes(forms.begin(), forms.end(), c.forms.begin(), c.forms.end()))
                    << "forms seen: " << testing::PrintToString(forms);
            }
        }
    }
}

// The depth-first walker holding one listing open at a time, so that entering a directory reads the rest of the
// one above it ahead and lets it go: an allocation that fails once, anywhere, gives the events of a walk in which
// none failed.
TEST(WalkAllocationFailures, TheDepthFirstWalkerDoesEachStepAgainWholeWithListingsReadAhead) {
    test_support::TempDir tmp{"dal_impls_alloc_"};
    const fs::path root = tmp / "R";
    fs::path at = root;
    for (int depth = 0; depth < 4; ++depth, at /= "a-directory-with-a-long-name") {
        fs::create_directories(at);
        for (int i = 0; i < 3; ++i) std::ofstream(at / ("a-file-with-a-long-name-" + std::to_string(i))) << "x";
        fs::create_directories(at / ("an-empty-directory-with-a-long-name-" + std::to_string(depth)));
    }
    const auto events = [&](long nth) {
        dal_impls::detail::SyncWalker walker(root.string(), 1);
        std::vector<dal_impls::detail::WalkerEvent> seen;
        seen.reserve(64);
        {
            const WalkThreadName name;
            failing_allocations::fail_nth("scan-walk", nth);
            while (seen.size() < seen.capacity()) {
                auto event = walker.next();
                if (!event) break;
                seen.push_back(std::move(*event));
            }
            failing_allocations::off();
        }
        std::vector<std::string> out;
        for (const auto& e : seen) {
            if (const auto* entry = std::get_if<dal_impls::detail::WalkerEntry>(&e)) out.push_back("entry " + entry->path);
            else if (const auto* err = std::get_if<dal_impls::detail::WalkerError>(&e)) out.push_back("error " + err->text());
            else out.push_back("out of memory " + std::string(std::get<dal_impls::detail::WalkerOutOfMemory>(e).path));
        }
        return out;
    };
    const std::vector<std::string> expected = events(0);
    ASSERT_EQ(expected.size(), 1u + 3 * 5 + 4);  // the root; three files and two directories a level, one at the last
    int failures = 0;
    for (long nth = 1, clean = 0; nth <= kAllocations && clean < kPastTheEnd; ++nth) {
        SCOPED_TRACE("allocation " + std::to_string(nth));
        EXPECT_EQ(events(nth), expected);
        const bool failed = failing_allocations::failed();
        clean = failed ? 0 : clean + 1;
        failures += failed;
    }
    EXPECT_GT(failures, 20);
}
