#pragma once
// The memory limits that hold for the process, found at its start, and the heap ceiling (heap_ceiling.hpp)
// the program keeps under them.
//
// A cgroup's limit is met by the kernel reclaiming, then killing the process; an address-space or data limit by
// an allocation that fails. Either way the scan keeps its own allocations under the smallest limit less a
// margin for what they don't count, so that a file past it is its one out-of-memory item and the scan goes on.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scanner_main {

struct MemoryLimits {
    // The smallest of cgroup v2's memory.max and memory.high and cgroup v1's memory.limit_in_bytes over the
    // process's own cgroups and their ancestors, as far up as the mounts show them.
    std::optional<std::uint64_t> cgroup;
    std::optional<std::uint64_t> address_space;  // RLIMIT_AS (its soft limit)
    std::optional<std::uint64_t> data;           // RLIMIT_DATA (its soft limit)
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

// The cgroup limit of that process: its limit files read from each of its cgroups up to the mount point.
// "max", and values of 2^62 bytes or more (cgroup v1's "none"), are no limit; so is a file that is missing or
// unreadable.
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
// not count, at least a quarter of it; the smallest of these, none when no limit was found.
std::optional<std::uint64_t> heap_ceiling_under(const MemoryLimits& limits, const ProcessShape& shape);

}  // namespace scanner_main
