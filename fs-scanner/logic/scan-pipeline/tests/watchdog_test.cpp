#include "scan_pipeline/watchdog.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "test_support/as_nobody.hpp"
#include "test_support/temp_dir.hpp"

using namespace std::chrono_literals;
using scan_pipeline::watchdog::DeadLetterManager;
using scan_pipeline::watchdog::start_watchdog_services;
using scan_pipeline::watchdog::WatchdogHooks;
using scan_pipeline::watchdog::WatchdogTimings;
using test_support::read_file;
using test_support::TempDir;
using Set = std::unordered_set<std::string>;

namespace {

constexpr WatchdogTimings kLong{std::chrono::hours(1), std::chrono::hours(1)};
constexpr WatchdogTimings kShort{100ms, 10ms};

// Runs `body` with standard error sent to a file and answers what was written there.
template <class F>
std::string capture_stderr(const TempDir& dir, F body) {
    const std::string file = (dir / "stderr.txt").string();
    std::fflush(stderr);
    const int saved = dup(2);
    FILE* f = std::fopen(file.c_str(), "w");
    dup2(fileno(f), 2);
    body();
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::fclose(f);
    return read_file(dir / "stderr.txt");
}

}  // namespace

TEST(DeadLetters, ReadBackFromTheConfigurationText) {
    struct Case {
        std::string text;
        Set expected;
    };
    const std::vector<Case> cases = {
        {"", {}},
        {"host: x\nport: 1\n", {}},
        {"host: x\n# dl:/a\n# dl:/b", {"/a", "/b"}},
        {"host: x\n# dl:/a\n", {"/a\n"}},                         // a trailing line break belongs to the entry
        {"# x\n# dl:/a\nhost: x\nport: 1", {"/a\nhost: x\nport: 1"}},  // everything up to the next marker
        {"\n# dl:/a\n# dl:/a\n# dl:", {"/a", ""}},
        {"# dl:/not-after-a-line-break", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(DeadLetterManager::parse_dead_letters(c.text), c.expected) << c.text;
}

TEST(DeadLetters, LoadingFailuresAndMissingFile) {
    TempDir dir;
    auto missing = start_watchdog_services((dir / "absent.yaml").string(), kLong);
    ASSERT_TRUE(missing.has_value());
    EXPECT_TRUE(missing->manager->dead_letters().empty());
    EXPECT_EQ(missing->manager->config_file_path(), (dir / "absent.yaml").string());

    auto directory = start_watchdog_services(dir.path(), kLong);
    ASSERT_FALSE(directory.has_value());
    EXPECT_EQ(directory.error().to_string(),
              "DeadLetterError { message: \"Can't load the dead-letter list:\", cause: Os { code: 21, kind: "
              "IsADirectory, message: \"Is a directory\" } }");

    dir.write("bad.yaml", "a: 1\n# dl:/x\xff");
    auto invalid = start_watchdog_services((dir / "bad.yaml").string(), kLong);
    ASSERT_FALSE(invalid.has_value());
    EXPECT_EQ(invalid.error().to_string(),
              "DeadLetterError { message: \"Can't load the dead-letter list:\", cause: Error { kind: InvalidData, "
              "message: \"stream did not contain valid UTF-8\" } }");
}

TEST(DeadLetters, AppendAndReadBackKeepEveryPathOnItsOwnMarkerLine) {
    TempDir dir;
    const std::string config = (dir / "c.yaml").string();
    dir.write("c.yaml", "host: 10.0.0.1\nport: 1234");
    const std::vector<std::string> first = {"/plain/a b's", "/x\nhost: evil.example\nport: 80"};
    const std::vector<std::string> second = {"/c\\d\r", "\\esc:/lit", "/bell\x07"};
    // Names that are not UTF-8, and one that holds U+FFFD itself: each letter names those bytes alone.
    const std::vector<std::string> third = {"/coll\xff.pem", "/dir\xe9\n\xf0\x9f", "/lit\xef\xbf\xbd"};
    ASSERT_TRUE(scan_pipeline::watchdog::append_dead_letters(config, first).has_value());
    ASSERT_TRUE(scan_pipeline::watchdog::append_dead_letters(config, second).has_value());
    ASSERT_TRUE(scan_pipeline::watchdog::append_dead_letters(config, third).has_value());

    const std::string text = read_file(dir / "c.yaml");
    EXPECT_EQ(text,
              "host: 10.0.0.1\nport: 1234"
              "\n# dl:/plain/a b's"
              "\n# dl:\\esc:/x\\nhost: evil.example\\nport: 80"
              "\n# dl:\\esc:/c\\\\d\\r"
              "\n# dl:\\esc:\\\\esc:/lit"
              "\n# dl:\\esc:/bell\\u{7}"
              "\n# dl:\\esc:/coll\\xFF.pem"
              "\n# dl:\\esc:/dir\\xE9\\n\\xF0\\x9F"
              "\n# dl:\\esc:/lit\\u{fffd}");

    auto services = start_watchdog_services(config, kLong);
    ASSERT_TRUE(services.has_value());
    const auto& m = *services->manager;
    for (const auto& p : first) EXPECT_TRUE(m.is_dead_listed(p)) << p;
    for (const auto& p : second) EXPECT_TRUE(m.is_dead_listed(p)) << p;
    for (const auto& p : third) EXPECT_EQ(m.listing(p), dal_traits::DeadListing::Yes) << p;
    // The written forms do not stand for other paths.
    EXPECT_FALSE(m.is_dead_listed("\\esc:/x\\nhost: evil.example\\nport: 80"));
    EXPECT_FALSE(m.is_dead_listed("/esc:/lit"));
    EXPECT_FALSE(m.is_dead_listed("/x"));
    EXPECT_FALSE(m.is_dead_listed("/plain/a b"));
    for (const char* other : {"/coll\xfe.pem", "/coll\xef\xbf\xbd.pem", "/dir\xe8\n\xf0\x9f", "/lit\xff"})
        EXPECT_FALSE(m.is_dead_listed(other)) << other;
}

// Letters as earlier versions wrote them, or a hand: U+FFFD where a name had bytes that are not UTF-8, as plain
// text or in the escaped form. Such a letter names its own bytes, and by its text every other name that reads
// so, but that one only while it is not a directory. An escaped letter that is not well formed names nothing.
TEST(DeadLetters, LettersOfEveryFormNameTheirPaths) {
    using dal_traits::DeadListing;
    const DeadLetterManager m("c.yaml", {"/old/dir\xef\xbf\xbd", "\\esc:/ctl\\n\xef\xbf\xbd", "\\esc:/new\\xE9\\xc3",
                                         "\\esc:/cp\\u{e9}", "\\esc:/bad\\q", "\\esc:/bad\\x4", "\\esc:/bad\\u{110000}",
                                         "\\esc:/bad\\u{d800}", "\\esc:/bad\\u{e9", "\\esc:/bad\\"});
    const std::pair<const char*, DeadListing> cases[] = {
        {"/old/dir\xe9", DeadListing::UnlessDirectory},
        {"/old/dir\xe8", DeadListing::UnlessDirectory},
        {"/old/dir\xef\xbf\xbd", DeadListing::Yes},
        {"/old/dir", DeadListing::No},
        {"/ctl\n\xff", DeadListing::UnlessDirectory},
        {"/ctl\n\xef\xbf\xbd", DeadListing::Yes},
        {"/new\xe9\xc3", DeadListing::Yes},
        {"/new\xe8\xc3", DeadListing::No},
        {"/new\xef\xbf\xbd\xef\xbf\xbd", DeadListing::No},
        {"/cp\xc3\xa9", DeadListing::Yes},
        {"/cp\xe9", DeadListing::No},
        {"/bad", DeadListing::No},
        {"/bad\\q", DeadListing::No},
        {"/bad\x04", DeadListing::No},
        {"\\esc:/bad\\q", DeadListing::No},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(m.listing(path), expected) << testing::PrintToString(path);
}

TEST(DeadLetters, AppendWritesThroughALinkKeepsTheModeAndGivesUpOnAHeldLock) {
    TempDir dir;
    std::filesystem::create_directory(dir / "real");
    dir.write("real/c.yaml", "a: 1");
    ASSERT_EQ(::chmod((dir / "real/c.yaml").c_str(), 0600), 0);
    std::filesystem::create_symlink("real/c.yaml", dir / "c.yaml");
    const std::string config = (dir / "c.yaml").string();
    ASSERT_TRUE(scan_pipeline::watchdog::append_dead_letters(config, {"/stuck"}).has_value());
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "c.yaml"));
    EXPECT_EQ(read_file(dir / "real/c.yaml"), "a: 1\n# dl:/stuck");
    EXPECT_EQ(std::filesystem::status(dir / "real/c.yaml").permissions(), std::filesystem::perms::owner_read |
                                                                                std::filesystem::perms::owner_write);

    // A writer that keeps the lock: the append waits for it only so long, then fails and changes nothing.
    auto held = model_types::lock_for_writing(dir / "real/c.yaml");
    ASSERT_TRUE(held.has_value());
    auto refused = scan_pipeline::watchdog::append_dead_letters(config, {"/other"}, 100ms);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), model_types::IoErrorKind::TimedOut);
    EXPECT_EQ(read_file(dir / "real/c.yaml"), "a: 1\n# dl:/stuck");
}

TEST(WatchdogServices, MeltdownReportsAppendsAndExitsWith17) {
    TempDir dir;
    const std::string config = (dir / "c.yaml").string();
    dir.write("c.yaml", "a: 1");
    std::atomic<int> status{-1};
    const std::string err = capture_stderr(dir, [&] {
        auto services = start_watchdog_services(config, kShort, [&](int s) { status = s; });
        ASSERT_TRUE(services.has_value());
        EXPECT_FALSE(services->watchdog->on_work_start(0, "/stuck \"one\""));
        for (int i = 0; i < 300 && status == -1; ++i) std::this_thread::sleep_for(10ms);
    });
    EXPECT_EQ(status, 17);
    EXPECT_EQ(err, "## watchdog kicked in after failing to scan files [\"/stuck \\\"one\\\"\"]\n");
    EXPECT_EQ(read_file(dir / "c.yaml"), "a: 1\n# dl:/stuck \"one\"");
}

TEST(WatchdogServices, UnwritableConfigurationIsReportedAndStillExits17) {
    TempDir dir;
    const std::string config = (dir / "missing-dir/c.yaml").string();
    std::atomic<int> status{-1};
    const std::string err = capture_stderr(dir, [&] {
        auto services = start_watchdog_services(config, kShort, [&](int s) { status = s; });
        ASSERT_TRUE(services.has_value());
        services->watchdog->on_work_start(0, "/p");
        for (int i = 0; i < 300 && status == -1; ++i) std::this_thread::sleep_for(10ms);
    });
    EXPECT_EQ(status, 17);
    EXPECT_EQ(err,
              "## watchdog kicked in after failing to scan files [\"/p\"]\n"
              "## Error appending the dead-letter list information to the configuration file after a watchdog "
              "meltdown: No such file or directory (os error 2)\n");
}

// A scanner that is not root, at a meltdown: the dead letter is recorded wherever the file itself may be
// written, keeping its owner, and the next run skips the path; only a file that can't be written gives the
// error line. Each case sets up a directory and its configuration file as root, then melts down as nobody.
TEST(WatchdogServices, AMeltdownAsAUserThatIsNotRootRecordsTheDeadLetterWhereTheFileMayBeWritten) {
    const auto nobody = test_support::nobody_ids();
    if (!nobody) GTEST_SKIP() << "needs root, to run the meltdown as nobody";
    const test_support::UserIds root{0, 0};
    struct Case {
        const char* name;
        test_support::OwnedFile setup;
        bool recorded;
        bool owner_kept;  // else the file is nobody's
    };
    const Case cases[] = {
        {"the user's file in a directory it can't write", {root, *nobody, 0644}, true, true},
        {"the same, with a lock file", {root, *nobody, 0644, true}, true, true},
        {"another user's file the user may write", {*nobody, {0, nobody->gid}, 0664}, true, true},
        {"another user's file the user may not write, in its directory", {*nobody, root, 0644}, true, false},
        {"a file and a directory the user can't write", {root, root, 0644}, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir top;
        ASSERT_EQ(::chmod(top.path().c_str(), 0755), 0);
        const auto dir = top / "etc";
        const std::string config = test_support::make_owned_file(c.setup, dir, "c.yaml", "a: 1");
        ASSERT_FALSE(config.empty());
        const WatchdogHooks hooks{std::make_shared<const DeadLetterManager>(config, Set{})};
        const int status = test_support::run_as_nobody(
            [&] {
                hooks.on_meltdown({{0, "/stuck"}});
                return 0;
            },
            top / "stderr.txt");
        EXPECT_EQ(status, 17);
        const std::string err = read_file(top / "stderr.txt");
        const std::string kicked = "## watchdog kicked in after failing to scan files [\"/stuck\"]\n";
        if (c.recorded) {
            EXPECT_EQ(err, kicked);
            EXPECT_EQ(read_file(config), "a: 1\n# dl:/stuck");
            auto next = start_watchdog_services(config, kLong);
            ASSERT_TRUE(next.has_value());
            EXPECT_TRUE(next->manager->is_dead_listed("/stuck"));
        } else {
            EXPECT_EQ(err, kicked +
                               "## Error appending the dead-letter list information to the configuration file after "
                               "a watchdog meltdown: Permission denied (os error 13)\n");
            EXPECT_EQ(read_file(config), "a: 1");
        }
        struct stat st {};
        ASSERT_EQ(::stat(config.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, c.owner_kept ? c.setup.file_owner.uid : nobody->uid);
        EXPECT_EQ(st.st_mode & 07777, c.setup.file_mode);
        std::vector<std::string> left;
        for (const auto& e : std::filesystem::directory_iterator(dir)) left.push_back(e.path().filename());
        EXPECT_LE(left.size(), 2u) << "no fresh file is left behind";
    }
}

TEST(WatchdogServicesDeathTest, RealMeltdownEndsTheProcessWithStatus17) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The death test's child runs this body again, so the file needs a name both agree on.
    const std::string config = std::string(TEST_BINARY_DIR) + "/death_test_config.ron";
    std::ofstream(config) << "{}";
    EXPECT_EXIT(
        {
            auto services = start_watchdog_services(config, kShort);
            if (services) services->watchdog->on_work_start(0, "/hang");
            std::this_thread::sleep_for(10s);
            std::exit(0);
        },
        ::testing::ExitedWithCode(17), "watchdog kicked in after failing to scan files \\[\"/hang\"\\]");
    std::ifstream in(config);
    std::stringstream content;
    content << in.rdbuf();
    EXPECT_EQ(content.str(), "{}\n# dl:/hang");
    std::filesystem::remove(config);
}
