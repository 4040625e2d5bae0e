#pragma once
// What the scan starts under the memory limits found at start (memory_limit.hpp), fitted to them as well as to the
// CPUs: its heap ceiling, the malloc arenas, and the threads and buffers of the walk and the read-ahead
// (model_types::process_limits::ScanRoom). A small limit gives fewer threads and smaller buffers; a limit below
// the least the scan needs with one thread of each it can't do without and the smallest buffers is refused at
// start, so that the kernel never has to end the scan under a limit it read.

#include <cstdint>
#include <expected>
#include <optional>

#include "model_types/process_limits.hpp"
#include "scanner_main/memory_limit.hpp"

namespace scanner_main {

struct ScanSizing {
    ProcessShape shape;                       // the threads, their stacks, the arenas malloc may make
    bool arenas_capped = false;               // shape.malloc_arenas is to be set (else malloc's own choice stands)
    std::optional<std::uint64_t> heap_ceiling;
    // What the scan may start; none when no limit was found (it starts what it would anyway).
    std::optional<model_types::process_limits::ScanRoom> room;
};

// A cgroup limit below the least a scan needs.
struct LimitTooSmall {
    std::uint64_t limit = 0;
    std::uint64_t least = 0;
};

// The least cgroup limit, in whole MiB, a scan on `cpus` CPUs runs within: what it is charged beside its heap (its
// code in use, its libraries' data, a stack for each of its threads, a runtime worker for each CPU among them) and
// the smallest heap ceiling that leaves it room for its files, with one listing thread, no read-ahead and the
// smallest buffers.
std::uint64_t least_cgroup_limit(std::uint64_t cpus) noexcept;

// The sizing under `limits` on `cpus` CPUs, or the cgroup limit that is too small.
std::expected<ScanSizing, LimitTooSmall> size_scan(const MemoryLimits& limits, std::uint64_t cpus);

}  // namespace scanner_main
