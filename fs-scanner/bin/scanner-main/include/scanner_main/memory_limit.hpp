#pragma once
// The memory limits that hold for the process, found at its start, and the heap ceiling (heap_ceiling.hpp)
// the program keeps under them.
//
// A cgroup's limit is met by the kernel reclaiming, then killing the process; an address-space or data limit by
// an allocation that fails. Either way the scan keeps its own allocations under the smallest limit less a
// margin for what they don't count, so that a file past it is its one out-of-memory item and the scan goes on.
// Under a cgroup's limit, what the cgroup's other processes hold that the kernel can't reclaim is theirs: the
// ceiling is lower by as much, and follows them as they grow and shrink.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scanner_main {

// A limit on one of the process's cgroups, and the memory.stat of the cgroup whose memory it limits.
struct CgroupLimit {
    std::uint64_t bytes = 0;
    std::string stat_file;
    bool v2 = false;
};

struct MemoryLimits {
    // The smallest of `cgroups`.
    std::optional<std::uint64_t> cgroup;
    std::optional<std::uint64_t> address_space;  // RLIMIT_AS (its soft limit)
    std::optional<std::uint64_t> data;           // RLIMIT_DATA (its soft limit)
    // cgroup v2's memory.max and memory.high and cgroup v1's memory.limit_in_bytes over the process's own
    // cgroups and their ancestors, as far up as the mounts show them, and cgroup v1's hierarchical limits (of
    // memory, and of memory and swap) that the process's own cgroup's memory.stat gives, which hold those of the
    // ancestors the mounts don't show as well.
    std::vector<CgroupLimit> cgroups;
};

// A cgroup of the process as a mount shows it.
struct OwnCgroup {
    std::string mount_point;
    std::vector<std::string> below;  // the names from the mount point down to the process's cgroup
    bool v2 = false;                 // the unified hierarchy's, else cgroup v1's memory controller's
    // The directory `depth` names below the mount point on the way to the process's cgroup (all of them: the
    // process's cgroup itself).
    std::string dir(std::size_t depth = static_cast<std::size_t>(-1)) const;
};

// The cgroups of a process whose /proc/self/cgroup and /proc/self/mountinfo read as given, under each mount
// point of a cgroup2 hierarchy or of cgroup v1's memory controller: the process's cgroup path is taken relative
// to the mount's root (a cgroup namespace's own cgroup is "/" at its mount point); a cgroup the mount does not
// show is seen from the mount point only.
std::vector<OwnCgroup> own_memory_cgroups(std::string_view proc_self_cgroup, std::string_view proc_self_mountinfo);

// The cgroup limits of that process: its limit files read from each of its cgroups up to the mount point, and
// under cgroup v1 the hierarchical limits its own cgroup's memory.stat gives; the smaller of two limits on one
// cgroup. "max", and values of 2^62 bytes or more (cgroup v1's "none"), are no limit; so is a file that is
// missing or unreadable.
std::vector<CgroupLimit> cgroup_memory_limits(std::string_view proc_self_cgroup, std::string_view proc_self_mountinfo);

// The smallest of those.
std::optional<std::uint64_t> cgroup_memory_limit(std::string_view proc_self_cgroup,
                                                 std::string_view proc_self_mountinfo);

// The limits of this process now.
MemoryLimits find_memory_limits();

// What the process is made of beside its heap, as far as the margins below its limits go.
struct ProcessShape {
    std::uint64_t threads = 0;             // the threads the program may run at once
    std::uint64_t thread_stack_bytes = 0;  // the size of each one's stack
    std::uint64_t malloc_arenas = 1;       // the most arenas malloc makes
};

// The heap ceiling under `limits`: for each limit found, the limit less a margin for what the heap ceiling does
// not count, at least a quarter of it (under a cgroup limit, no more than cgroup_heap_ceiling allows); the smallest
// of these, none when no limit was found.
std::optional<std::uint64_t> heap_ceiling_under(const MemoryLimits& limits, const ProcessShape& shape);

// What a cgroup charges a process of `threads` threads with besides its heap however small the limit: its code in
// use, its libraries' data, its stacks and the kernel's memory of it.
std::uint64_t cgroup_charge_beside_the_heap(std::uint64_t threads) noexcept;

// The heap ceiling under one cgroup limit, for a process of `threads` threads alone in its cgroup: the limit less
// 24 MiB and an eighth, at least a quarter of it, but never more than the limit less an eighth and what the
// process is charged beside its heap (0 when that leaves nothing).
std::uint64_t cgroup_heap_ceiling(std::uint64_t limit, std::uint64_t threads) noexcept;

// The memory of the process whose /proc/self/statm is `proc_self_statm` that the kernel can't reclaim: its
// anonymous memory. Allocates nothing; none when the file can't be read.
std::optional<std::uint64_t> own_unreclaimable_memory(const char* proc_self_statm = "/proc/self/statm") noexcept;

// The heap ceiling that the other processes of the cgroups of `limits` leave a process of `threads` threads: for
// each limit, its ceiling (cgroup_heap_ceiling) less what the cgroup holds that the kernel can't reclaim (anonymous and shared
// memory, locked pages, and under cgroup v2 the kernel's unreclaimable memory) besides the process's own; the
// smallest, 0 at least. Reads every memory.stat and allocates nothing, so that it may run while memory is short;
// none when a file can't be read.
std::optional<std::uint64_t> ceiling_beside_others(const std::vector<CgroupLimit>& limits, std::uint64_t threads,
                                                   const char* proc_self_statm = "/proc/self/statm") noexcept;

}  // namespace scanner_main
