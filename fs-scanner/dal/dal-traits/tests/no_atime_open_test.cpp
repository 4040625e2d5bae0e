#include "dal_traits/no_atime_open.hpp"

#include <fcntl.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

namespace {

using dal_traits::detail::AtimeCalls;
using dal_traits::detail::AtimeRefusals;

// A pretend machine: a name "d<N>/..." is on the file system of device N; the file system of device 7 refuses
// O_NOATIME to anyone, the others allow it. The descriptor of an open tells the device (100 * N) for fstat.
// Every call is written down.
std::vector<std::string> g_calls;

dev_t device_of(std::string_view name) { return static_cast<dev_t>(name[1] - '0'); }

int pretend_open(int, const char* name, int flags) {
    const bool flag = (flags & O_NOATIME) != 0;
    g_calls.push_back(std::string(flag ? "open+noatime " : "open ") + name);
    if (flag && device_of(name) == 7) {
        errno = EPERM;
        return -1;
    }
    return static_cast<int>(100 * device_of(name));
}
int pretend_add_flags(int fd, int flags) {
    g_calls.push_back(((flags & O_NOATIME) ? "add noatime " : "add ") + std::to_string(fd));
    return 0;
}
int pretend_status(int fd, struct stat* st) {
    g_calls.push_back("fstat " + std::to_string(fd));
    *st = {};
    st->st_dev = static_cast<dev_t>(fd / 100);
    return 0;
}
uid_t pretend_euid() { return 0; }

constexpr AtimeCalls kPretend{&pretend_open, &pretend_add_flags, &pretend_status, &pretend_euid};

struct stat status_of(std::string_view name, uid_t owner) {
    struct stat st {};
    st.st_dev = device_of(name);
    st.st_uid = owner;
    return st;
}

// The calls one open makes; `owner` with a status in hand, -1 without one.
std::vector<std::string> open_one(AtimeRefusals& refusals, const char* name, int owner) {
    g_calls.clear();
    const struct stat st = status_of(name, owner < 0 ? 0 : static_cast<uid_t>(owner));
    const int fd =
        dal_traits::detail::open_keeping_atime(refusals, kPretend, -100, name, O_RDONLY, owner < 0 ? nullptr : &st);
    EXPECT_EQ(fd, static_cast<int>(100 * device_of(name))) << name;
    return g_calls;
}

using Calls = std::vector<std::string>;

// Root scans a file system that refuses the flag (a FUSE mount) among others: once refused there, that file system
// alone is opened without the flag, but for root's own files; every other one keeps it.
TEST(NoAtimeOpen, ARefusalIsRememberedForItsFileSystemOnly) {
    AtimeRefusals refusals;
    EXPECT_EQ(open_one(refusals, "d3/a", 1000), (Calls{"open+noatime d3/a"}));
    EXPECT_EQ(open_one(refusals, "d7/a", 1000), (Calls{"open+noatime d7/a", "open d7/a"}));
    EXPECT_EQ(open_one(refusals, "d7/b", 1000), (Calls{"open d7/b"}));
    EXPECT_EQ(open_one(refusals, "d7/own", 0), (Calls{"open+noatime d7/own", "open d7/own"}));
    EXPECT_EQ(open_one(refusals, "d3/b", 1000), (Calls{"open+noatime d3/b"}));
    EXPECT_EQ(open_one(refusals, "d5/c", 1000), (Calls{"open+noatime d5/c"}));
    EXPECT_TRUE(refusals.refused(7));
    EXPECT_FALSE(refusals.refused(3));
    EXPECT_FALSE(refusals.refused(5));
}

// A directory is opened without a status: its refusal learns the file system from the open descriptor; once any
// file system refused, the flag is asked for on the descriptor after a plain open, never by a second open.
TEST(NoAtimeOpen, WithoutAStatusTheFileSystemIsLearntFromTheDescriptor) {
    AtimeRefusals refusals;
    EXPECT_EQ(open_one(refusals, "d3/dir", -1), (Calls{"open+noatime d3/dir"}));
    EXPECT_EQ(open_one(refusals, "d7/dir", -1), (Calls{"open+noatime d7/dir", "open d7/dir", "fstat 700"}));
    EXPECT_TRUE(refusals.refused(7));
    EXPECT_EQ(open_one(refusals, "d7/sub", -1), (Calls{"open d7/sub", "add noatime 700"}));
    EXPECT_EQ(open_one(refusals, "d3/sub", -1), (Calls{"open d3/sub", "add noatime 300"}));
    EXPECT_EQ(open_one(refusals, "d3/file", 1000), (Calls{"open+noatime d3/file"}));
    EXPECT_EQ(open_one(refusals, "d7/file", 1000), (Calls{"open d7/file"}));
}

// Past the room for file systems, every one counts as refused: the flag is then left off as for one that refused.
TEST(NoAtimeOpen, PastItsRoomEveryFileSystemCountsAsRefused) {
    AtimeRefusals refusals;
    for (dev_t d = 100; d < 164; ++d) refusals.remember(d, 0);
    EXPECT_FALSE(refusals.refused(3));
    refusals.remember(164, 0);
    EXPECT_TRUE(refusals.refused(3));
    EXPECT_TRUE(refusals.refused(100));
}

}  // namespace
