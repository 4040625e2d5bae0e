// The memory limits a process finds over cgroup trees laid out in a temporary directory as /sys/fs/cgroup is,
// with the texts of /proc/self/cgroup and /proc/self/mountinfo naming them; and the heap ceiling under them.

#include "scanner_main/memory_limit.hpp"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "test_support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using scanner_main::cgroup_memory_limit;

constexpr std::uint64_t MiB = std::uint64_t{1} << 20;

struct LimitCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // under the temporary directory, and their text
    std::string cgroup;                                      // /proc/self/cgroup
    std::vector<std::string> mounts;  // mountinfo lines, "@" standing for the temporary directory
    std::optional<std::uint64_t> expected;
};

// The two mounts this machine has: cgroup v1's memory controller, and the unified hierarchy without it.
const std::string kV1Memory =
    "36 32 0:33 / @/memory rw,nosuid,nodev,noexec,relatime shared:15 - cgroup cgroup rw,memory";
const std::string kV1Cpu = "33 32 0:30 / @/cpu rw,relatime - cgroup cgroup rw,cpu,cpuacct";
const std::string kUnified = "42 32 0:39 / @/unified rw,relatime - cgroup2 cgroup2 rw,nsdelegate";
const std::string kRootFs = "22 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw";

const std::vector<LimitCase> kCases = {
    {"v2: the smallest of memory.max and memory.high along the path, the process's own cgroup first",
     {{"unified/memory.max", "1000000000\n"},  // a stray file at the top counts too (the mount point is the root)
      {"unified/a/memory.max", "200000000\n"},
      {"unified/a/memory.high", "max\n"},
      {"unified/a/b/memory.max", "max\n"},
      {"unified/a/b/memory.high", "300000000\n"}},
     "0::/a/b\n",
     {kRootFs, kUnified},
     200000000},
    {"v2: memory.high below memory.max",
     {{"unified/a/memory.max", "200000000\n"}, {"unified/a/memory.high", "150000000\n"}},
     "0::/a\n",
     {kUnified},
     150000000},
    {"v2: max everywhere is no limit",
     {{"unified/a/memory.max", "max\n"}, {"unified/a/memory.high", "max\n"}},
     "0::/a\n",
     {kUnified},
     std::nullopt},
    {"v2 without the memory controller: no files, no limit", {}, "0::/a/b\n", {kUnified}, std::nullopt},
    {"v1: the memory controller's hierarchy, a parent's limit below the child's none",
     {{"memory/memory.limit_in_bytes", "9223372036854771712\n"},
      {"memory/process_api/memory.limit_in_bytes", "100663296\n"},
      {"memory/process_api/fc23/memory.limit_in_bytes", "9223372036854771712\n"},
      {"cpu/process_api/fc23/memory.limit_in_bytes", "1000\n"}},  // not the memory controller's: not read
     "9:name=systemd:/\n5:devices:/\n4:memory:/process_api/fc23\n1:cpu,cpuacct:/process_api/fc23\n0::/\n",
     {kV1Cpu, kV1Memory, kUnified},
     100663296},
    {"v1 and v2 both: the smaller holds",
     {{"memory/x/memory.limit_in_bytes", "300000000\n"}, {"unified/y/memory.max", "250000000\n"}},
     "4:cpu,memory:/x\n0::/y\n",
     {kV1Memory, kUnified},
     250000000},
    {"a container's namespace: its own cgroup is the mount's root, seen as /",
     {{"unified/memory.max", "67108864\n"}},
     "0::/\n",
     {kUnified},
     67108864},
    {"a container's subtree bind-mounted: the path is taken relative to the mount's root",
     {{"memory/memory.limit_in_bytes", "134217728\n"}, {"memory/docker/abc/memory.limit_in_bytes", "1000\n"}},
     "4:memory:/docker/abc\n",
     {"36 32 0:33 /docker/abc @/memory rw,relatime - cgroup cgroup rw,memory"},
     134217728},
    {"a cgroup outside the mount's view is seen from the mount point only",
     {{"unified/memory.max", "500000000\n"}, {"unified/other/memory.max", "1000\n"}},
     "0::/../other\n",
     {kUnified},
     500000000},
    {"a mount point with a space in its name",
     {{"cgroup v2/a/memory.max", "90000000\n"}},
     "0::/a\n",
     {"42 32 0:39 / @/cgroup\\040v2 rw - cgroup2 cgroup2 rw"},
     90000000},
    {"no cgroup mount: no limit",
     {{"unified/a/memory.max", "1000\n"}},
     "0::/a\n",
     {kRootFs},
     std::nullopt},
    {"a process in no memory cgroup: no limit",
     {{"memory/a/memory.limit_in_bytes", "1000\n"}},
     "1:cpu,cpuacct:/a\n",
     {kV1Memory, kV1Cpu},
     std::nullopt},
    {"a value that is no number is no limit",
     {{"unified/a/memory.max", "lots\n"}, {"unified/a/memory.high", "-5\n"}},
     "0::/a\n",
     {kUnified},
     std::nullopt},
};

TEST(MemoryLimit, IsTheSmallestCgroupLimitAlongTheProcesssOwnPath) {
    for (const LimitCase& c : kCases) {
        test_support::TempDir t;
        for (const auto& [name, text] : c.files) {
            fs::create_directories((t / name).parent_path());
            t.write(name, text);
        }
        std::string mountinfo;
        for (std::string line : c.mounts) {
            for (std::size_t at; (at = line.find('@')) != std::string::npos;) line.replace(at, 1, t.path().string());
            mountinfo += line + "\n";
        }
        EXPECT_EQ(cgroup_memory_limit(c.cgroup, mountinfo), c.expected) << c.name;
    }
}

// The process's address-space and data limits are its soft limits (in a child: they can't be raised again).
TEST(MemoryLimit, TheProcesssOwnLimitsAreItsSoftRlimits) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const rlimit as{std::uint64_t{1} << 50, RLIM_INFINITY}, data{std::uint64_t{1} << 49, RLIM_INFINITY};
        if (::setrlimit(RLIMIT_AS, &as) != 0 || ::setrlimit(RLIMIT_DATA, &data) != 0) ::_exit(2);
        const auto limits = scanner_main::find_memory_limits();
        ::_exit(limits.address_space == as.rlim_cur && limits.data == data.rlim_cur ? 0 : 1);
    }
    int status = -1;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// The ceiling stays below every limit, by a margin that grows with it (at most three quarters of it); the
// smallest ceiling holds; more threads leave less room under an address-space limit.
TEST(MemoryLimit, TheHeapCeilingIsBelowTheSmallestLimit) {
    using scanner_main::heap_ceiling_under;
    using scanner_main::MemoryLimits;
    const scanner_main::ProcessShape shape{24, 512 << 10, 2};
    EXPECT_EQ(heap_ceiling_under({}, shape), std::nullopt);
    for (std::uint64_t limit : {16 * MiB, 64 * MiB, 96 * MiB, 512 * MiB, 4096 * MiB, 64 * 1024 * MiB}) {
        for (const MemoryLimits& limits :
             {MemoryLimits{limit, {}, {}}, MemoryLimits{{}, limit, {}}, MemoryLimits{{}, {}, limit}}) {
            const auto ceiling = heap_ceiling_under(limits, shape);
            ASSERT_TRUE(ceiling.has_value()) << limit;
            EXPECT_LT(*ceiling, limit);
            EXPECT_GE(*ceiling, limit / 4) << limit;
            if (limit >= 512 * MiB) {
                EXPECT_GE(*ceiling, limit / 2) << limit;
            }
        }
    }
    EXPECT_EQ(heap_ceiling_under({96 * MiB, 8192 * MiB, 8192 * MiB}, shape),
              heap_ceiling_under({96 * MiB, {}, {}}, shape));
    EXPECT_EQ(heap_ceiling_under({512 * MiB, 8192 * MiB, 96 * MiB}, shape),
              heap_ceiling_under({{}, {}, 96 * MiB}, shape));
    EXPECT_LT(heap_ceiling_under({{}, 512 * MiB, {}}, {200, 512 << 10, 2}),
              heap_ceiling_under({{}, 512 * MiB, {}}, shape));
}

}  // namespace
