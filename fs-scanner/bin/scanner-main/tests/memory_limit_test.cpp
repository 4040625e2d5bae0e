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
// The threads of the process the ceilings are for.
constexpr std::uint64_t kThreads = 24;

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
    {"v1: the hierarchical limit of the process's own cgroup, below every limit file, holds (an ancestor's)",
     {{"memory/memory.limit_in_bytes", "9223372036854771712\n"},
      {"memory/c/memory.limit_in_bytes", "300000000\n"},
      {"memory/c/memory.stat",
       "cache 4096\nrss 8192\nhierarchical_memory_limit 100663296\nhierarchical_memsw_limit 9223372036854771712\n"
       "total_rss 8192\n"}},
     "4:memory:/c\n",
     {kV1Memory},
     100663296},
    {"v1: a container's view, its own cgroup at the mount point, still has the hierarchical limit",
     {{"memory/memory.limit_in_bytes", "9223372036854771712\n"},
      {"memory/memory.stat", "hierarchical_memory_limit 9223372036854771712\nhierarchical_memsw_limit 150994944\n"}},
     "4:memory:/pod/parent/child\n",
     {"36 32 0:33 /pod/parent/child @/memory rw,relatime - cgroup cgroup rw,memory"},
     150994944},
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

// The ceiling a cgroup's other processes leave: the ceiling under the limit less what the cgroup holds that the
// kernel can't reclaim besides the process's own (page cache left out), read anew each time, so that it comes
// down as they grow and goes up again as they shrink; the smallest over the limits; none when a file can't be
// read; 0 when the others hold more than the ceiling.
TEST(MemoryLimit, TheCeilingBesideOthersFollowsWhatTheyHold) {
    using scanner_main::CgroupLimit;
    test_support::TempDir t;
    const std::uint64_t pages = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    const std::string statm = (t / "statm").string();
    // Its resident pages, of which so many are shared with files that the rest is `anon_bytes`.
    const auto own = [&](std::uint64_t anon_bytes) {
        t.write("statm", "90000 " + std::to_string(anon_bytes / pages + 1000) + " 1000 100 0 5000 0\n");
    };
    const std::uint64_t limit = 128 * MiB;
    const std::uint64_t alone = scanner_main::cgroup_heap_ceiling(limit, kThreads);
    const std::vector<CgroupLimit> v1{{limit, (t / "v1.stat").string(), false}};
    struct Case {
        const char* name;
        std::uint64_t own;
        std::string stat;
        std::optional<std::uint64_t> expected;
    };
    const auto v1_stat = [](std::uint64_t rss, std::uint64_t shmem, std::uint64_t cache) {
        // The cgroup's own counts come first, as the kernel writes them; only its subtree's ("total_") count.
        return "cache 1\nrss 1\nshmem 1\nunevictable 1\nhierarchical_memory_limit 134217728\ntotal_cache " +
               std::to_string(cache) + "\ntotal_rss " + std::to_string(rss) + "\ntotal_shmem " + std::to_string(shmem) +
               "\ntotal_unevictable 0\ntotal_active_file " + std::to_string(cache) + "\n";
    };
    const std::vector<Case> cases = {
        {"alone: the cgroup holds the process's own", 10 * MiB, v1_stat(10 * MiB, 0, 40 * MiB), alone},
        {"a neighbour of 50 MiB", 10 * MiB, v1_stat(60 * MiB, 0, 40 * MiB), alone - 50 * MiB},
        {"it grows, and holds tmpfs files", 10 * MiB, v1_stat(70 * MiB, 5 * MiB, 0), alone - 65 * MiB},
        {"it shrinks", 10 * MiB, v1_stat(20 * MiB, 0, 90 * MiB), alone - 10 * MiB},
        {"the process's own counted as the cgroup's at most", 30 * MiB, v1_stat(20 * MiB, 0, 0), alone},
        {"the others hold more than the ceiling", 10 * MiB, v1_stat(120 * MiB, 0, 0), 0},
    };
    for (const Case& c : cases) {
        own(c.own);
        t.write("v1.stat", c.stat);
        EXPECT_EQ(scanner_main::ceiling_beside_others(v1, kThreads, statm.c_str()), c.expected) << c.name;
    }
    own(10 * MiB);
    t.write("v1.stat", v1_stat(60 * MiB, 0, 0));
    EXPECT_EQ(scanner_main::ceiling_beside_others(v1, kThreads, (t / "no-statm").string().c_str()), std::nullopt);
    EXPECT_EQ(scanner_main::ceiling_beside_others({{limit, (t / "none.stat").string(), false}}, kThreads, statm.c_str()),
              std::nullopt);

    // cgroup v2: its counts are its subtree's; the kernel's unreclaimable memory counts, its page cache and
    // reclaimable slab don't.
    t.write("v2.stat", "anon 31457280\nfile 104857600\nkernel_stack 1048576\npagetables 2097152\nsock 0\n"
                       "shmem 1048576\nslab_reclaimable 52428800\nslab_unreclaimable 1048576\n");
    const std::vector<CgroupLimit> both{{limit, (t / "v1.stat").string(), false},
                                        {96 * MiB, (t / "v2.stat").string(), true}};
    EXPECT_EQ(scanner_main::ceiling_beside_others(both, kThreads, statm.c_str()),
              std::min(alone - 50 * MiB, scanner_main::cgroup_heap_ceiling(96 * MiB, kThreads) - 25 * MiB));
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
             {MemoryLimits{limit, {}, {}, {}}, MemoryLimits{{}, limit, {}, {}}, MemoryLimits{{}, {}, limit, {}}}) {
            const auto ceiling = heap_ceiling_under(limits, shape);
            ASSERT_TRUE(ceiling.has_value()) << limit;
            EXPECT_LT(*ceiling, limit);
            EXPECT_GE(*ceiling, limit / 4) << limit;
            if (limit >= 512 * MiB) {
                EXPECT_GE(*ceiling, limit / 2) << limit;
            }
        }
    }
    EXPECT_EQ(heap_ceiling_under({96 * MiB, 8192 * MiB, 8192 * MiB, {}}, shape),
              heap_ceiling_under({96 * MiB, {}, {}, {}}, shape));
    EXPECT_EQ(heap_ceiling_under({512 * MiB, 8192 * MiB, 96 * MiB, {}}, shape),
              heap_ceiling_under({{}, {}, 96 * MiB, {}}, shape));
    EXPECT_LT(heap_ceiling_under({{}, 512 * MiB, {}, {}}, {200, 512 << 10, 2}),
              heap_ceiling_under({{}, 512 * MiB, {}, {}}, shape));
}

}  // namespace
