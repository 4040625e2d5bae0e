// Whole-file replacement that leaves the old or the new complete text, never a cut one: attributes
// kept, links written through, no file replaced by a creation, failures that leave the old file, and
// the writers' lock.

#include "model_types/atomic_file.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "test_support/as_nobody.hpp"
#include "test_support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using model_types::FileAttributes;
using model_types::IoErrorKind;
using test_support::read_file;
using test_support::TempDir;

std::vector<std::string> entries_of(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

FileAttributes attributes_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return {st.st_mode & 07777, st.st_uid, st.st_gid};
}

TEST(AtomicFile, ReplaceTakesTheGivenModeAndOwnerAndLeavesNothingElse) {
    TempDir dir;
    const auto file = dir.write("c.yaml", "old");
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    auto read = model_types::read_file_text(file);
    ASSERT_TRUE(read && *read);
    EXPECT_EQ((*read)->text, "old");
    EXPECT_EQ((*read)->attributes, attributes_of(file));
    EXPECT_EQ((*read)->attributes.mode, 0640u);

    ASSERT_TRUE(model_types::replace_file(file, "new text", (*read)->attributes));
    EXPECT_EQ(read_file(file), "new text");
    EXPECT_EQ(attributes_of(file), (*read)->attributes);
    EXPECT_EQ(entries_of(dir.path()), std::vector<std::string>{"c.yaml"});

    auto missing = model_types::read_file_text(dir / "none.yaml");
    ASSERT_TRUE(missing);
    EXPECT_FALSE(*missing);
}

TEST(AtomicFile, CreateNeverReplacesAFileThatIsThere) {
    TempDir dir;
    const mode_t umask_before = ::umask(022);
    auto created = model_types::create_file(dir / "c.ron", "first");
    ::umask(umask_before);
    ASSERT_TRUE(created && *created);
    EXPECT_EQ(read_file(dir / "c.ron"), "first");
    EXPECT_EQ((*created)->mode, 0644u);
    EXPECT_EQ(attributes_of(dir / "c.ron"), **created);

    auto again = model_types::create_file(dir / "c.ron", "second");
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again);
    EXPECT_EQ(read_file(dir / "c.ron"), "first");
    // A dangling link counts as taken too: the write of a link goes to its target (resolve_write_target).
    fs::create_symlink("nowhere.ron", dir / "link.ron");
    auto over_link = model_types::create_file(dir / "link.ron", "third");
    ASSERT_TRUE(over_link);
    EXPECT_FALSE(*over_link);
    EXPECT_EQ(entries_of(dir.path()), (std::vector<std::string>{"c.ron", "link.ron"}));
}

TEST(AtomicFile, WriteTargetIsTheEndOfTheLinkChain) {
    TempDir dir;
    fs::create_directories(dir / "etc" / "real");
    dir.write("etc/real/c.ron", "x");
    fs::create_symlink("real/c.ron", dir / "etc" / "rel.ron");          // relative to the link's directory
    fs::create_symlink(dir / "etc" / "rel.ron", dir / "abs.ron");       // absolute, to another link
    fs::create_symlink("etc/real/missing.ron", dir / "dangling.ron");  // the end need not exist
    fs::create_symlink("loop.ron", dir / "loop.ron");
    struct Case {
        fs::path path;
        fs::path target;
    };
    const Case cases[] = {
        {dir / "etc/real/c.ron", dir / "etc/real/c.ron"},
        {dir / "etc/rel.ron", dir / "etc/real/c.ron"},
        {dir / "abs.ron", dir / "etc/real/c.ron"},
        {dir / "dangling.ron", dir / "etc/real/missing.ron"},
        {dir / "none.ron", dir / "none.ron"},
    };
    for (const auto& c : cases) {
        auto target = model_types::resolve_write_target(c.path);
        ASSERT_TRUE(target) << c.path;
        EXPECT_EQ(fs::weakly_canonical(*target), fs::weakly_canonical(c.target)) << c.path;
    }
    auto loop = model_types::resolve_write_target(dir / "loop.ron");
    ASSERT_FALSE(loop);
    EXPECT_EQ(loop.error().kind(), IoErrorKind::FilesystemLoop);
}

// A writer that is not root can't give its replacement of another user's file that user: the file becomes
// the writer's, keeps the old group where the writer may set it (here in a directory whose set-group-id bit
// would give a fresh file another group) and keeps the old mode.
TEST(AtomicFile, AWriterThatIsNotRootReplacesAnotherUsersFileAsItsOwn) {
    const auto nobody = test_support::nobody_ids();
    if (!nobody) GTEST_SKIP() << "needs root, to write as nobody";
    TempDir top;
    ASSERT_EQ(::chmod(top.path().c_str(), 0755), 0);
    const auto dir = top / "etc";
    fs::create_directory(dir);
    ASSERT_TRUE(test_support::set_owner_and_mode(dir, nobody->uid, 0, 02755));
    const auto file = top.write("etc/c.yaml", "old");
    ASSERT_TRUE(test_support::set_owner_and_mode(file, 0, nobody->gid, 0664));
    const FileAttributes old = attributes_of(file);
    const int status = test_support::run_as_nobody([&] { return model_types::replace_file(file, "new", old) ? 0 : 1; });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(read_file(file), "new");
    EXPECT_EQ(attributes_of(file), (FileAttributes{0664, nobody->uid, nobody->gid}));
    EXPECT_EQ(entries_of(dir), (std::vector<std::string>{"c.yaml"}));
}

// On a full disk a fresh copy of the file doesn't fit where a few more bytes at its end still do: an append
// goes in place there. Run in a child process with a mount namespace of its own for a small tmpfs.
TEST(AtomicFile, AnAppendThatFindsNoRoomForAFreshFileGoesInPlace) {
    TempDir dir;
    const std::string text(5000, 'c');  // two pages, the second one not full
    enum Outcome { Appended, Failed, WrongText, NotFull, NoMount };
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", dir.path().c_str(), "tmpfs", 0, "size=64k") != 0) {
            ::_exit(NoMount);
        }
        test_support::write_file(dir / "c.yaml", text);
        {
            std::ofstream filler(dir / "filler", std::ios::binary);
            const std::string block(4096, 'f');
            for (int i = 0; i < 64 && filler.write(block.data(), block.size()).flush(); ++i) {
            }
        }
        if (model_types::replace_file(dir / "probe", text, attributes_of(dir / "c.yaml"))) ::_exit(NotFull);
        if (!model_types::append_file(dir / "c.yaml", "\n# dl:/x")) ::_exit(Failed);
        ::_exit(read_file(dir / "c.yaml") == text + "\n# dl:/x" &&
                        entries_of(dir.path()) == std::vector<std::string>{"c.yaml", "c.yaml.lock", "filler"}
                    ? Appended
                    : WrongText);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    if (WEXITSTATUS(status) == NoMount) GTEST_SKIP() << "no mount namespace for a tmpfs";
    EXPECT_EQ(WEXITSTATUS(status), Appended);
}

// In a child process with a file size limit of `limit` bytes: the result of `write`, as the exit status
// (0 written, 1 failed with EFBIG, 2 failed otherwise); a signal that ends the child fails the test.
template <class Write>
int under_file_size_limit(rlim_t limit, Write write) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const rlimit rl{limit, limit};
        ::setrlimit(RLIMIT_FSIZE, &rl);
        const std::expected<void, model_types::IoError> result = write();
        ::_exit(result ? 0 : result.error().kind() == IoErrorKind::FileTooLarge ? 1 : 2);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(AtomicFile, AWriteBeyondTheFileSizeLimitLeavesTheOldFileWhole) {
    TempDir dir;
    const std::string old_text(600, 'o');
    const std::string new_text(5000, 'n');
    const auto file = dir.write("c.yaml", old_text);
    const FileAttributes attributes = attributes_of(file);
    EXPECT_EQ(under_file_size_limit(1024, [&] { return model_types::replace_file(file, new_text, attributes); }), 1);
    EXPECT_EQ(read_file(file), old_text);
    EXPECT_EQ(under_file_size_limit(1024, [&]() -> std::expected<void, model_types::IoError> {
                  auto created = model_types::create_file(dir / "new.yaml", new_text);
                  if (!created) return std::unexpected(created.error());
                  return {};
              }),
              1);
    EXPECT_EQ(entries_of(dir.path()), std::vector<std::string>{"c.yaml"}) << "the fresh file is removed";
    // Within the limit the same write goes through.
    EXPECT_EQ(under_file_size_limit(8192, [&] { return model_types::replace_file(file, new_text, attributes); }), 0);
    EXPECT_EQ(read_file(file), new_text);
}

TEST(AtomicFile, WritersWaitForTheLockAndGiveUpAfterTheirWait) {
    TempDir dir;
    const auto file = dir / "c.ron";
    auto held = model_types::lock_for_writing(file, 0ms);
    ASSERT_TRUE(held) << held.error().to_string();
    EXPECT_EQ(held->target, file);
    EXPECT_TRUE(fs::exists(dir / "c.ron.lock"));

    // A lock is held by its open file description, so a second one in this process waits like another
    // process would.
    const auto start = std::chrono::steady_clock::now();
    auto refused = model_types::FileWriteLock::acquire(file, 200ms);
    const auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), IoErrorKind::TimedOut);
    EXPECT_EQ(refused.error().to_string(), "timed out waiting for the write lock " + file.string() + ".lock");
    EXPECT_GE(waited, 200ms);
    EXPECT_LT(waited, 5s);

    // Through a link, the lock is the target's.
    fs::create_symlink("c.ron", dir / "link.ron");
    auto through_link = model_types::lock_for_writing(dir / "link.ron", 50ms);
    ASSERT_FALSE(through_link);
    EXPECT_EQ(through_link.error().kind(), IoErrorKind::TimedOut);

    { auto released = std::move(*held); }
    auto taken = model_types::lock_for_writing(dir / "link.ron", 0ms);
    ASSERT_TRUE(taken) << taken.error().to_string();
    EXPECT_EQ(taken->target, dir / "c.ron");
}

// A lock file is made readable by all whatever the umask, so that a run with umask 077 doesn't keep other
// users' writers from it; one that can't be opened or made is passed by, and never followed where it is a link.
TEST(AtomicFile, TheLockFileIsMadeReadableByAllAndPassedByWhereItCantBeUsed) {
    TempDir dir;
    const mode_t umask_before = ::umask(077);
    auto made = model_types::lock_for_writing(dir / "c.ron", 0ms);
    ::umask(umask_before);
    ASSERT_TRUE(made) << made.error().to_string();
    EXPECT_TRUE(made->lock);
    EXPECT_EQ(attributes_of(dir / "c.ron.lock").mode, 0644u);

    fs::create_symlink("elsewhere", dir / "linked.ron.lock");
    const std::string long_name = std::string(250, 'n') + ".ron";  // a valid name, whose ".lock" name is not
    for (const std::string& name : {std::string{"linked.ron"}, long_name}) {
        SCOPED_TRACE(name.substr(0, 20));
        auto passed = model_types::lock_for_writing(dir / name, 0ms);
        if (!passed) {
            ADD_FAILURE() << passed.error().to_string();
            continue;
        }
        EXPECT_FALSE(passed->lock);
        EXPECT_EQ(passed->target, dir / name);
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "elsewhere")));
    EXPECT_EQ(entries_of(dir.path()), (std::vector<std::string>{"c.ron.lock", "linked.ron.lock"}));
}

}  // namespace
