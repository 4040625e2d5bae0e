/*
 * Tests the watchdog services: reading dead letters back from the configuration text, appending
 * them to the configuration file under a lock with plain-append fallbacks, and the meltdown that
 * reports the stuck paths, records them and exits with status 17. Most tests write a configuration
 * into a temporary directory, start the services on it and then either inspect the dead-letter
 * manager or register work with on_work_start under short timings and poll until the exit handler
 * is called. capture_stderr redirects file descriptor 2 so the watchdog thread's output is caught
 * too, and LockHolder keeps a lock file busy from a forked child.
 */
#include "scan_pipeline/watchdog.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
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

// Both timings are an hour, so an entry left registered never melts the watchdog down while a test
// runs.
constexpr WatchdogTimings kLong{std::chrono::hours(1), std::chrono::hours(1)};
// Short enough that a registered entry melts the watchdog down well within the tests' polling
// loops of up to 300 × 10 ms.
constexpr WatchdogTimings kShort{100ms, 10ms};

// Runs `body` with standard error sent to a file and answers what was written there.
template <class F>
std::string capture_stderr(const TempDir& dir, F body) {
    const std::string file = (dir / "stderr.txt").string();
    // Flushing first keeps output already buffered by stdio from being written into the capture
    // file.
    std::fflush(stderr);
    // The duplicate keeps the original standard error so it can be put back after body runs.
    const int saved = dup(2);
    FILE* f = std::fopen(file.c_str(), "w");
    // Redirecting the descriptor itself, not the FILE*, catches writes from every thread, the
    // watchdog's included.
    dup2(fileno(f), 2);
    body();
    // Flushed again so body's buffered output reaches the file before descriptor 2 points back at
    // the original.
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::fclose(f);
    return read_file(dir / "stderr.txt");
}

// A child process that holds the exclusive lock of a lock file until the object goes away.
class LockHolder {
public:
    // Two pipes order the handshake: the child reports on ready whether it took the lock, then
    // blocks on release until the parent closes its end; if either pipe can't be made, nothing is
    // forked and held() stays false.
    explicit LockHolder(const std::string& lock_path) {
        int ready[2];
        int release[2];
        if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(release, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            // The child creates the lock file if needed; flock with LOCK_EX waits until the
            // exclusive lock is granted.
            const int fd = ::open(lock_path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
            const char held = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 1 : 0;
            char ignored = 0;
            // The child waits on release only after its status byte was delivered; the read
            // returns at end of file once the parent closes release_.
            if (::write(ready[1], &held, 1) == 1) static_cast<void>(::read(release[0], &ignored, 1));
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        char held = 0;
        // held_ is true only when the fork succeeded and the child reported the lock as taken.
        held_ = pid_ > 0 && ::read(ready[0], &held, 1) == 1 && held == 1;
        ::close(ready[0]);
        release_ = release[1];
    }
    ~LockHolder() {
        if (release_ >= 0) ::close(release_);  // the child's read ends, and it exits
        // Reaping the child also ensures its lock is gone once the holder is destroyed.
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    bool held() const { return held_; }

private:
    pid_t pid_ = -1;
    int release_ = -1;
    bool held_ = false;
};

}  // namespace

// Each entry starts at a "\n# dl:" marker and runs to the next marker or the end of text, so a
// marker at the very start of the text is not one, a trailing line break stays in the entry,
// duplicates collapse into one and a final bare marker gives the empty path.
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

// A missing file gives an empty list and the services still start, remembering the path; a
// directory fails with code 21, and a file that is not valid UTF-8 fails with InvalidData.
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
    // Letters written from names that are not UTF-8 match exactly those bytes, so listing answers
    // Yes rather than the weaker text match.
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
    // Letters passed straight in: plain ones carrying U+FFFD, escaped ones, and escaped ones with
    // a bad escape, a short \x, a code point past U+10FFFF, a surrogate, an unclosed brace or a
    // trailing backslash.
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

TEST(DeadLetters, AppendWritesThroughALinkAndKeepsTheMode) {
    TempDir dir;
    std::filesystem::create_directory(dir / "real");
    dir.write("real/c.yaml", "a: 1");
    // Mode 0600 differs from what a newly created file would usually get, so keeping it shows the
    // mode is carried over.
    ASSERT_EQ(::chmod((dir / "real/c.yaml").c_str(), 0600), 0);
    std::filesystem::create_symlink("real/c.yaml", dir / "c.yaml");
    const std::string config = (dir / "c.yaml").string();
    ASSERT_TRUE(scan_pipeline::watchdog::append_dead_letters(config, {"/stuck"}).has_value());
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "c.yaml"));
    EXPECT_EQ(read_file(dir / "real/c.yaml"), "a: 1\n# dl:/stuck");
    EXPECT_EQ(std::filesystem::status(dir / "real/c.yaml").permissions(), std::filesystem::perms::owner_read |
                                                                                std::filesystem::perms::owner_write);
}

// Where the lock or the replacement can't be had, the dead letter is appended as a plain `>>` would: beside a
// `.lock` that is a symbolic link (never followed), with a name too long for its `.lock`, and while another
// process holds the lock beyond the wait.
TEST(DeadLetters, AnAppendLandsWhereverAPlainAppendWould) {
    struct Case {
        const char* name;
        std::string file;
        bool lock_link = false;
        bool lock_held = false;
    };
    // 250 letters plus ".yaml" is a 255-byte name that fits; adding ".lock" makes 260, past the
    // usual 255-byte limit for one name.
    const Case cases[] = {
        {"a .lock that is a symbolic link", "c.yaml", true},
        {"a name whose .lock is too long", std::string(250, 'n') + ".yaml"},
        {"the lock held by another process", "c.yaml", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto file = dir.write(c.file, "a: 1");
        if (c.lock_link) std::filesystem::create_symlink("elsewhere", dir / (c.file + ".lock"));
        std::optional<LockHolder> holder;
        if (c.lock_held) {
            holder.emplace(file.string() + ".lock");
            ASSERT_TRUE(holder->held());
        }
        // The last argument is how long the append waits for the lock before appending anyway.
        auto appended = scan_pipeline::watchdog::append_dead_letters(file.string(), {"/stuck"}, 100ms);
        EXPECT_TRUE(appended.has_value()) << appended.error().to_string();
        EXPECT_EQ(read_file(file), "a: 1\n# dl:/stuck");
        std::vector<std::string> left;
        for (const auto& e : std::filesystem::directory_iterator(dir.path())) left.push_back(e.path().filename());
        // Expected entries: the file, plus the pre-existing link or the held .lock; where the
        // .lock name is too long none can exist, so the file stands alone.
        EXPECT_EQ(left.size(), c.lock_link || c.lock_held ? 2u : 1u) << "no fresh file is left, no link followed";
    }
}

// A configuration file that is a bind mount (a file a container or a pod is given) can't be renamed over; its
// dead letter is appended in place. In a child process with a mount namespace of its own.
TEST(DeadLetters, AnAppendToABindMountedFileLands) {
    TempDir dir;
    std::filesystem::create_directory(dir / "etc");
    const std::string host_file = dir.write("host.yaml", "a: 1").string();
    const std::string config = dir.write("etc/c.yaml", "").string();
    // The child reports through its exit status, and NoMount marks a system where the bind mount
    // could not be set up.
    enum Outcome { Appended = 0, Failed, NoMount };
    const pid_t pid = ::fork();
    if (pid == 0) {
        // A private mount namespace keeps the bind mount out of the parent's view; marking "/"
        // recursively private stops it spreading back.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(host_file.c_str(), config.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            ::_exit(NoMount);
        }
        ::_exit(scan_pipeline::watchdog::append_dead_letters(config, {"/stuck"}) ? Appended : Failed);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    if (WEXITSTATUS(status) == NoMount) GTEST_SKIP() << "no mount namespace for a bind mount (needs root)";
    EXPECT_EQ(WEXITSTATUS(status), Appended);
    // The letter reached the bind mount's source, while the parent, which never saw the mount,
    // still finds the mount point empty.
    EXPECT_EQ(read_file(host_file), "a: 1\n# dl:/stuck");
    EXPECT_EQ(read_file(config), "");
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(dir / "etc")) left.push_back(e.path().filename());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"c.yaml", "c.yaml.lock"})) << "no fresh file is left";
}

TEST(WatchdogServices, MeltdownReportsAppendsAndExitsWith17) {
    TempDir dir;
    const std::string config = (dir / "c.yaml").string();
    dir.write("c.yaml", "a: 1");
    std::atomic<int> status{-1};
    const std::string err = capture_stderr(dir, [&] {
        auto services = start_watchdog_services(config, kShort, [&](int s) { status = s; });
        ASSERT_TRUE(services.has_value());
        // The entry is never finished, so under kShort it trips the watchdog; the handler given
        // here receives the exit status instead of the process ending.
        EXPECT_FALSE(services->watchdog->on_work_start(0, "/stuck \"one\""));
        for (int i = 0; i < 300 && status == -1; ++i) std::this_thread::sleep_for(10ms);
    });
    EXPECT_EQ(status, 17);
    // The path is quoted on the line with its quotes escaped, while the letter holds it plain
    // because quotes need no escape there.
    EXPECT_EQ(err, "## watchdog kicked in after failing to scan files [\"/stuck \\\"one\\\"\"]\n");
    EXPECT_EQ(read_file(dir / "c.yaml"), "a: 1\n# dl:/stuck \"one\"");
}

TEST(WatchdogServices, UnwritableConfigurationIsReportedAndStillExits17) {
    TempDir dir;
    // A missing file loads as an empty list, but the append at meltdown fails with code 2, which
    // adds a second error line.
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
    // nobody_ids is empty unless the test runs as root.
    const auto nobody = test_support::nobody_ids();
    if (!nobody) GTEST_SKIP() << "needs root, to run the meltdown as nobody";
    const test_support::UserIds root{0, 0};
    struct Case {
        const char* name;
        test_support::OwnedFile setup;
        bool recorded;
        bool owner_kept;  // else the file is nobody's
    };
    // Each setup gives the directory's owner, the file's owner, the file's mode and whether a lock
    // file is made; a directory nobody owns can take a replacement file, which then belongs to
    // nobody.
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
        // A manager with no letters is enough here, and on_meltdown is called directly rather than
        // waiting for timings to run out.
        const WatchdogHooks hooks{std::make_shared<const DeadLetterManager>(config, Set{})};
        const int status = test_support::run_as_nobody(
            [&] {
                // One stuck entry with id 0 and path "/stuck" is reported.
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
        // The mode survives in every case, even where the file was replaced and its owner changed.
        EXPECT_EQ(st.st_mode & 07777, c.setup.file_mode);
        std::vector<std::string> left;
        for (const auto& e : std::filesystem::directory_iterator(dir)) left.push_back(e.path().filename());
        // At most the configuration file and its lock file remain; no temporary file is left
        // behind.
        EXPECT_LE(left.size(), 2u) << "no fresh file is left behind";
    }
}

TEST(WatchdogServicesDeathTest, RealMeltdownEndsTheProcessWithStatus17) {
    // In the threadsafe style the child re-executes the test binary and runs this test from its
    // start.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The death test's child runs this body again, so the file needs a name both agree on.
    const std::string config = std::string(TEST_BINARY_DIR) + "/death_test_config.ron";
    std::ofstream(config) << "{}";
    // No exit handler is passed, so the meltdown ends the child itself with status 17 long before
    // its 10-second sleep finishes; the brackets are escaped because the expected text is a
    // regular expression.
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
    // The parent reads the file only after the child has died, so the letter was written before
    // the process exited.
    EXPECT_EQ(content.str(), "{}\n# dl:/hang");
    std::filesystem::remove(config);
}
