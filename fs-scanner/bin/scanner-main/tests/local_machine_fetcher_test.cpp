/*
 * Tests reading the machine ID file and describing this host. read_machine_id is fed files written
 * into a temporary directory, to check how it trims the text and how each kind of read failure is
 * reported. The last test runs fetch_host_info on a runtime and compares its fields with what the
 * system reports directly.
 */
#include "scanner_main/local_machine_fetcher.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "scanner_main/runtime.hpp"
#include "test_support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using scanner_main::LocalMachineFetcher;
using scanner_main::read_machine_id;

using test_support::TempDir;

// An empty or all-blank file gives an empty ID, not an error, and non-ASCII blanks at the end are
// trimmed too.
TEST(LocalMachineFetcher, ReadsTheMachineIdWithoutTrailingWhiteSpace) {
    TempDir t;
    struct Case {
        std::string content;
        std::string id;
    };
    const Case cases[] = {
        {"3d1219c7c4c5404aaa1f6d2a48adfda4\n", "3d1219c7c4c5404aaa1f6d2a48adfda4"},
        {" 3d1219c7c4c5404aaa1f6d2a48adfda4\n", " 3d1219c7c4c5404aaa1f6d2a48adfda4"},
        {"", ""},
        {"\n \t\xC2\xA0\xE3\x80\x80", ""},
        {"id with inner blanks \r\n", "id with inner blanks"},
    };
    for (const auto& c : cases) {
        auto id = read_machine_id(t.write("machine-id", c.content));
        ASSERT_TRUE(id.has_value()) << id.error().to_string();
        EXPECT_EQ(*id, c.id);
    }
}

// OS failures keep their errno code and name: a missing file, a directory, and a path that runs
// through a regular file. Bytes that are not valid UTF-8 instead give an InvalidData error that
// has no code.
TEST(LocalMachineFetcher, AMachineIdThatCantBeReadIsAHostInfoFetchingError) {
    TempDir t;
    struct Case {
        fs::path path;
        std::string error;
    };
    const Case cases[] = {
        {t.path() / "missing",
         "HostInfoFetchingError { message: \"Couldn't fetch the local machine ID\", cause: Os { code: 2, kind: "
         "NotFound, message: \"No such file or directory\" } }"},
        {t.write("not-utf8", "3d12\xff\n"),
         "HostInfoFetchingError { message: \"Couldn't fetch the local machine ID\", cause: Error { kind: "
         "InvalidData, message: \"stream did not contain valid UTF-8\" } }"},
        {t.path(),
         "HostInfoFetchingError { message: \"Couldn't fetch the local machine ID\", cause: Os { code: 21, kind: "
         "IsADirectory, message: \"Is a directory\" } }"},
        {t.write("file", "x") / "below",
         "HostInfoFetchingError { message: \"Couldn't fetch the local machine ID\", cause: Os { code: 20, kind: "
         "NotADirectory, message: \"Not a directory\" } }"},
    };
    for (const auto& c : cases) {
        auto id = read_machine_id(c.path);
        ASSERT_FALSE(id.has_value()) << c.path;
        EXPECT_EQ(id.error().to_string(), c.error);
    }
}

TEST(LocalMachineFetcher, DescribesThisHost) {
    // The test skips itself on hosts without the file rather than failing.
    if (!fs::exists("/etc/machine-id")) GTEST_SKIP() << "this host has no /etc/machine-id";
    auto rt = scanner_main::Runtime::build(2);
    ASSERT_TRUE(rt.has_value());
    // block_on runs the fetch on the runtime and waits for its result.
    auto info = (*rt)->block_on([] { return LocalMachineFetcher{}.fetch_host_info(); });
    ASSERT_TRUE(info.has_value()) << info.error().to_string();

    auto id = read_machine_id("/etc/machine-id");
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(info->id, *id);
    char name[256] = {};
    // Passing one byte less than the zeroed buffer keeps a terminating NUL even if the name is cut
    // short.
    ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
    EXPECT_EQ(info->hostname, name);
    for (const auto& ip : info->ips) {
        EXPECT_NE(ip, "::1");
        // rfind from position 0 only matches at the start, so this checks that no IPv4 loopback
        // address is listed.
        EXPECT_NE(ip.rfind("127.", 0), 0u) << ip;
        EXPECT_EQ(ip.find('%'), std::string::npos) << ip;
        EXPECT_EQ(ip.find('/'), std::string::npos) << ip;
    }
    EXPECT_FALSE(info->os_string.empty());
    // Without a runtime the read runs on the calling thread and gives the same answer.
    auto direct = LocalMachineFetcher{}.fetch_machine_id();
    ASSERT_TRUE(direct.has_value());
    EXPECT_EQ(*direct, info->id);
}

}  // namespace
