#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <chrono>
#include <thread>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../src/bfs_lister.hpp"
#include "dal_traits/walk_watch.hpp"
#include "test_support/temp_dir.hpp"
#include "traversal_driver.hpp"

namespace fs = std::filesystem;
using dal_impls_test::Order;
using dal_impls_test::Outcome;
using dal_impls_test::run_traversal;

namespace {

class TraversalTree : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = tmp_.path().string();
        ::chmod(root_.c_str(), 0755);
    }
    std::string p(const std::string& rel) const { return root_ + "/" + rel; }
    void dir(const std::string& rel) { fs::create_directories(p(rel)); }
    void file(const std::string& rel) { std::ofstream(p(rel)) << "x"; }
    void link(const std::string& target, const std::string& rel) { fs::create_symlink(target, p(rel)); }

    test_support::TempDir tmp_{"dal_impls_test_"};
    std::string root_;
};

std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

}  // namespace

// R{a, d{b}} with the exclusions that tell the two walkers apart.
TEST_F(TraversalTree, ExclusionsCountersAndPruningOfBothOrders) {
    dir("R/d");
    file("R/a");
    file("R/d/b");
    const std::string R = p("R");
    struct Case {
        Order order;
        std::vector<std::string> exclusions;
        std::vector<std::string> yielded;
        unsigned traversed, excluded;
    };
    const std::vector<Case> cases = {
        {Order::Async, {}, {"P:" + R + "/a", "P:" + R + "/d/b"}, 3, 0},
        {Order::Sync, {}, {"P:" + R + "/a", "P:" + R + "/d/b"}, 4, 0},
        // Matches the directory's own path only: the async walk prunes it, the sync walk does not.
        {Order::Async, {"R/d$"}, {"P:" + R + "/a"}, 1, 1},
        {Order::Sync, {"R/d$"}, {"P:" + R + "/a", "P:" + R + "/d/b"}, 3, 1},
        {Order::Async, {"R/d"}, {"P:" + R + "/a"}, 1, 1},
        {Order::Sync, {"R/d"}, {"P:" + R + "/a"}, 2, 2},
        // A root matching an exclusion: sync counts it excluded and walks on, async never tests roots.
        {Order::Sync, {"R$"}, {"P:" + R + "/a", "P:" + R + "/d/b"}, 3, 1},
        {Order::Async, {"R$"}, {"P:" + R + "/a", "P:" + R + "/d/b"}, 3, 0},
        // Several expressions: any match excludes.
        {Order::Async, {"nomatch", "/a$"}, {"P:" + R + "/d/b"}, 2, 1},
    };
    for (const Case& c : cases) {
        const Outcome run = run_traversal(c.order, {R}, c.exclusions);
        const char* name = c.order == Order::Sync ? "sync" : "async";
        EXPECT_EQ(sorted(run.items), sorted(c.yielded)) << name << " " << ::testing::PrintToString(c.exclusions);
        EXPECT_EQ(run.traversed, c.traversed) << name << " " << ::testing::PrintToString(c.exclusions);
        EXPECT_EQ(run.excluded, c.excluded) << name << " " << ::testing::PrintToString(c.exclusions);
        EXPECT_EQ(run.errors, 0u);
    }
}

TEST_F(TraversalTree, BreadthFirstAcrossRootsAndDepthFirstPerRoot) {
    dir("A/d");
    dir("B");
    file("A/x");
    file("A/d/y");
    file("B/z");
    const std::string A = p("A"), B = p("B");
    EXPECT_EQ(run_traversal(Order::Async, {A, B}, {}).items,
              (std::vector<std::string>{"P:" + A + "/x", "P:" + B + "/z", "P:" + A + "/d/y"}));
    const Outcome sync = run_traversal(Order::Sync, {A, B}, {});
    ASSERT_EQ(sync.items.size(), 3u);
    EXPECT_EQ(sync.items.back(), "P:" + B + "/z");
    EXPECT_EQ(sorted({sync.items[0], sync.items[1]}), sorted({"P:" + A + "/x", "P:" + A + "/d/y"}));
    // Duplicated roots are walked twice.
    EXPECT_EQ(run_traversal(Order::Sync, {B, B}, {}).items, (std::vector<std::string>{"P:" + B + "/z", "P:" + B + "/z"}));
}

TEST_F(TraversalTree, DeepAndWideTreesAreWalkedCompletely) {
    // Deeper than the number of listing handles the sync walker keeps open, and wider than the
    // async workers' buffers.
    std::string rel = "R";
    for (int i = 0; i < 40; ++i) {
        rel += "/d" + std::to_string(i);
        dir(rel);
        file(rel + "/f");
    }
    dir("R/wide");
    for (int i = 0; i < 3000; ++i) file("R/wide/w" + std::to_string(i));
    for (Order order : {Order::Sync, Order::Async}) {
        const Outcome run = run_traversal(order, {p("R")}, {});
        EXPECT_EQ(run.items.size(), 3040u);
        EXPECT_EQ(run.errors, 0u);
        EXPECT_EQ(std::set<std::string>(run.items.begin(), run.items.end()).size(), 3040u);
    }
}

TEST_F(TraversalTree, SymbolicLinks) {
    dir("R");
    dir("target");
    file("target/inside");
    file("plain");
    link(p("target"), "R/to_dir");
    link(p("plain"), "R/to_file");
    link(p("missing"), "R/dangling");
    link(p("target"), "root_link");
    const std::string R = p("R");
    // Links below a root are never descended; sync does not yield a link to a directory.
    EXPECT_EQ(sorted(run_traversal(Order::Sync, {R}, {}).items),
              sorted({"P:" + R + "/dangling", "P:" + R + "/to_file"}));
    EXPECT_EQ(sorted(run_traversal(Order::Async, {R}, {}).items),
              sorted({"P:" + R + "/dangling", "P:" + R + "/to_dir", "P:" + R + "/to_file"}));
    // A root that is itself a link to a directory is walked, paths begin with the root text.
    for (Order order : {Order::Sync, Order::Async})
        EXPECT_EQ(run_traversal(order, {p("root_link")}, {}).items,
                  (std::vector<std::string>{"P:" + p("root_link") + "/inside"}));
}

TEST_F(TraversalTree, RootsThatAreFilesOrMissing) {
    file("f");
    const std::string f = p("f"), nope = p("nope");
    const Outcome sync_file = run_traversal(Order::Sync, {f}, {});
    EXPECT_EQ(sync_file.items, (std::vector<std::string>{"P:" + f}));
    EXPECT_EQ(sync_file.traversed, 1u);

    const Outcome async_file = run_traversal(Order::Async, {f}, {});
    EXPECT_EQ(async_file.items,
              (std::vector<std::string>{"E:Error traversing through directory '\"" + f + "\"': Not a directory (os error 20)"}));
    EXPECT_EQ(async_file.errors, 1u);

    const Outcome sync_missing = run_traversal(Order::Sync, {nope, f}, {});
    EXPECT_EQ(sync_missing.items,
              (std::vector<std::string>{"E:Error traversing through path '" + nope + "': IO error for operation on " + nope +
                                            ": No such file or directory (os error 2)",
                                        "P:" + f}));
    EXPECT_EQ(sync_missing.errors, 1u);

    const Outcome async_missing = run_traversal(Order::Async, {nope}, {});
    EXPECT_EQ(async_missing.items, (std::vector<std::string>{"E:Error traversing through directory '\"" + nope +
                                                             "\"': No such file or directory (os error 2)"}));

    const Outcome none = run_traversal(Order::Async, {}, {});
    EXPECT_TRUE(none.items.empty());
}

TEST_F(TraversalTree, NonUtf8NamesAreTestedLossyAndYieldedRaw) {
    dir("R");
    const std::string bad = p("R") + "/bad\xff" "name";
    std::ofstream(bad) << "x";
    file("R/good");
    for (Order order : {Order::Sync, Order::Async}) {
        EXPECT_EQ(sorted(run_traversal(order, {p("R")}, {}).items), sorted({"P:" + bad, "P:" + p("R") + "/good"}));
        const Outcome run = run_traversal(order, {p("R")}, {"bad\\x{FFFD}name$"});
        EXPECT_EQ(run.items, (std::vector<std::string>{"P:" + p("R") + "/good"}));
        EXPECT_EQ(run.excluded, 1u);
    }
}

// An unlistable directory, seen by an unprivileged user: run in a child that drops to nobody.
TEST_F(TraversalTree, UnlistableDirectoryIsOneErrorAndTheWalkGoesOn) {
    dir("R/locked");
    file("R/locked/hidden");
    file("R/ok");
    ::chmod(p("R/locked").c_str(), 0);
    const std::string R = p("R");

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(fds[0]);
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
        std::string out;
        for (Order order : {Order::Sync, Order::Async}) {
            const Outcome run = run_traversal(order, {R}, {});
            for (const auto& s : sorted(run.items)) out += s + "\n";
            out += "traversed=" + std::to_string(run.traversed) + " errors=" + std::to_string(run.errors) + "\n";
        }
        (void)!write(fds[1], out.data(), out.size());
        _exit(0);
    }
    close(fds[1]);
    std::string got;
    char buf[4096];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const std::string expected =
        // sync: the directory is reported (traversed, not yielded), then its failure
        "E:Error traversing through path '" + R + "': IO error for operation on " + R +
        "/locked: Permission denied (os error 13)\nP:" + R + "/ok\ntraversed=3 errors=1\n" +
        // async: one failed listing
        "E:Error traversing through directory '\"" + R + "/locked\"': Permission denied (os error 13)\nP:" + R +
        "/ok\ntraversed=2 errors=1\n";
    EXPECT_EQ(got, expected);
}

TEST(Exclusions, BadExpressionNamesItsIndexAndText) {
    auto bad = dal_impls::Exclusions::compile({"a", "b", "(", "["});
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().index, 2u);
    EXPECT_EQ(bad.error().message().rfind("Error parsing the given Regular Expression #2 '(': ", 0), 0u)
        << bad.error().message();
    EXPECT_FALSE(bad.error().engine_text.empty());
    auto good = dal_impls::Exclusions::compile({"^/proc", "(?i)SECRET"});
    ASSERT_TRUE(good.has_value());
    EXPECT_TRUE(good->is_excluded("/proc/1/mem"));
    EXPECT_FALSE(good->is_excluded("/x/proc"));
    EXPECT_TRUE(good->is_excluded("/x/my-secret.pem"));
}

TEST(Traversals, BadExpressionFailsConstructionWithItsIndex) {
    for (Order order : {Order::Sync, Order::Async}) {
        std::string dumped;
        if (order == Order::Sync) {
            auto t = dal_impls::SyncFsTraversalDal::create({"/"}, {"a", "b", "(x"});
            ASSERT_FALSE(t.has_value());
            dumped = t.error().to_string();
        } else {
            auto t = dal_impls::AsyncFsTraversalDal::create({"/"}, {"a", "b", "(x"});
            ASSERT_FALSE(t.has_value());
            dumped = t.error().to_string();
        }
        EXPECT_EQ(dumped.rfind("DalInstantiationError { cause: Some(\"", 0), 0u) << dumped;
        EXPECT_NE(dumped.find("message: \"Error parsing the given Regular Expression #2 '(x': "), std::string::npos)
            << dumped;
    }
}

TEST_F(TraversalTree, ChronometerStopsAtTheEndOnlyAndErrorItemsCarryTheOsError) {
    file("f");
    for (Order order : {Order::Sync, Order::Async}) {
        // Reaching the end stops the chronometer: the traversal's duration no longer grows.
        auto ended = dal_impls_test::make_traversal(order, {p("nope")}, {});
        auto stream = ended->traverse_filesystem();
        auto first = stream->next();
        ASSERT_TRUE(first.has_value() && !first->has_value());
        const std::string dumped = model_types::dump(first->error());
        EXPECT_EQ(dumped.rfind("TraversalError { cause: Os { code: 2, kind: NotFound, message: \"No such file or directory\" }, message: ", 0),
                  0u)
            << dumped;
        EXPECT_FALSE(stream->next().has_value());
        const auto at_end = ended->metrics().elapsed();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(ended->metrics().elapsed(), at_end);

        // A stream dropped before its end leaves it running.
        auto dropped = dal_impls_test::make_traversal(order, {p("f"), p("f")}, {});
        {
            auto s = dropped->traverse_filesystem();
            s->next();
        }
        const auto before = dropped->metrics().elapsed();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_GT(dropped->metrics().elapsed(), before);
    }
}

namespace {

// Records the blocking calls a traversal reports and answers from fixed sets of dead letters: paths held by
// their bytes and paths held only by their text.
struct RecordingWatcher final : dal_traits::WalkWatcher {
    std::set<std::string> dead;
    std::set<std::string> dead_by_text;
    std::vector<std::string> begun;
    std::set<std::string> asked;
    int open = 0;
    bool nested = false;
    void begin(std::string_view path) override {
        nested |= open > 0;
        ++open;
        begun.emplace_back(path);
    }
    void end() override { --open; }
    dal_traits::DeadListing dead_listing(std::string_view path) const override {
        const_cast<RecordingWatcher*>(this)->asked.emplace(path);
        if (dead.contains(std::string(path))) return dal_traits::DeadListing::Yes;
        if (dead_by_text.contains(std::string(path))) return dal_traits::DeadListing::UnlessDirectory;
        return dal_traits::DeadListing::No;
    }
};

struct WatchedRun {
    Outcome outcome;
    std::shared_ptr<RecordingWatcher> watcher = std::make_shared<RecordingWatcher>();
};

WatchedRun run_watched(Order order, const std::vector<std::string>& roots, std::set<std::string> dead,
                       std::set<std::string> dead_by_text = {}) {
    WatchedRun run;
    run.watcher->dead = std::move(dead);
    run.watcher->dead_by_text = std::move(dead_by_text);
    auto traversal = dal_impls_test::make_traversal(order, roots, {});
    traversal->walk_watch()->bind(run.watcher);
    auto stream = traversal->traverse_filesystem();
    while (auto item = stream->next()) {
        EXPECT_EQ(run.watcher->open, 0) << "a call still reported open when the item is handed out";
        run.outcome.items.push_back(item->has_value() ? "P:" + (*item)->native() : "E");
    }
    run.outcome.traversed = traversal->metrics().get_traversed_entries_count();
    run.outcome.excluded = traversal->metrics().get_excluded_entries_count();
    return run;
}

}  // namespace

// The calls that may block for a path are reported for that path, one at a time and each ended: the root's
// stat, every directory's open and reads, the status queries of entries that may be directories. A regular
// file's entry costs no call.
TEST_F(TraversalTree, BlockingCallsAreReportedForTheirPath) {
    dir("R/d");
    file("R/d/x");
    file("R/f");
    link("f", "R/l");
    const std::string R = p("R");
    for (Order order : {Order::Sync, Order::Async}) {
        SCOPED_TRACE(order == Order::Sync ? "sync" : "async");
        WatchedRun run = run_watched(order, {R}, {});
        EXPECT_EQ(sorted(run.outcome.items), sorted({"P:" + R + "/d/x", "P:" + R + "/f", "P:" + R + "/l"}));
        EXPECT_EQ(run.watcher->open, 0);
        EXPECT_FALSE(run.watcher->nested);
        const std::set<std::string> begun(run.watcher->begun.begin(), run.watcher->begun.end());
        if (order == Order::Sync) {
            EXPECT_EQ(begun, (std::set<std::string>{R, R + "/d", R + "/l"}));
        } else {
            // The listing threads usually have a directory ready: only the waits for them are reported.
            const std::set<std::string> dirs{R, R + "/d"};
            EXPECT_TRUE(std::includes(dirs.begin(), dirs.end(), begun.begin(), begun.end()));
        }
    }
    // Listed by the scan's own thread: each directory's open and reads.
    RecordingWatcher watcher;
    dal_traits::WalkWatch watch;
    auto shared = std::shared_ptr<RecordingWatcher>(&watcher, [](RecordingWatcher*) {});
    watch.bind(shared);
    dal_impls::detail::BfsLister lister({R}, 0, 1024, &watch);
    while (auto ev = lister.next_event())
        if (ev->kind == dal_impls::detail::ListingEvent::Kind::Entry && ev->type == DT_DIR) lister.enqueue(R + "/" + ev->name);
    EXPECT_FALSE(watcher.nested);
    EXPECT_EQ(std::set<std::string>(watcher.begun.begin(), watcher.begun.end()), (std::set<std::string>{R, R + "/d"}));
}

// Dead letters are exact-path exclusions tested before anything is asked of the path: a dead-listed entry is
// counted as traversed, not excluded, and neither yielded, queried nor (a directory) entered; a dead-listed
// root is not looked at at all. A path held only by its text is skipped alike unless it is a directory,
// which is entered.
TEST_F(TraversalTree, DeadLettersAreSkippedWithoutATouch) {
    dir("R/d");
    file("R/d/x");
    file("R/f");
    file("R/g");
    dir("R/dd");
    dir("T/d");
    file("T/d/x");
    file("T/f");
    link("f", "T/l");
    file("T/g");
    const std::string R = p("R");
    const std::string T = p("T");
    for (Order order : {Order::Sync, Order::Async}) {
        SCOPED_TRACE(order == Order::Sync ? "sync" : "async");
        WatchedRun run = run_watched(order, {R}, {R + "/d", R + "/f"});
        EXPECT_EQ(sorted(run.outcome.items), (std::vector<std::string>{"P:" + R + "/g"}));
        EXPECT_EQ(run.outcome.traversed, order == Order::Sync ? 5u : 4u);  // R (sync only), d, dd, f, g
        EXPECT_EQ(run.outcome.excluded, 0u);
        for (const std::string& path : run.watcher->begun) {
            EXPECT_NE(path, R + "/d");
            EXPECT_NE(path, R + "/f");
        }
        EXPECT_FALSE(run.watcher->asked.contains(R + "/d/x"));  // never listed

        WatchedRun dead_root = run_watched(order, {R, p("R/dd")}, {R});
        EXPECT_TRUE(dead_root.outcome.items.empty());
        for (const std::string& path : dead_root.watcher->begun) EXPECT_NE(path, R);

        WatchedRun by_text = run_watched(order, {T}, {}, {T + "/d", T + "/f", T + "/l"});
        EXPECT_EQ(sorted(by_text.outcome.items), (std::vector<std::string>{"P:" + T + "/d/x", "P:" + T + "/g"}));
        for (const std::string& path : by_text.watcher->begun) {
            EXPECT_NE(path, T + "/f");
            EXPECT_NE(path, T + "/l");
        }
    }
}
