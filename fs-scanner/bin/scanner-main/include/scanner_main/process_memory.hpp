#pragma once
// The process's memory, set up first thing in main, before any other thread is started.

#include <optional>

#include "scanner_main/scan_sizing.hpp"

namespace scanner_main {

// Keeps the address space the scan reserves small (few malloc arenas, small thread stacks), fits the threads and
// buffers the scan starts to the memory limits found (scan_sizing.hpp) and puts the heap ceiling under them
// (memory_limit.hpp); a cgroup limit below the least the scan needs is answered, and nothing is set up then. Under a cgroup limit the ceiling follows what the
// cgroup's other processes hold: a thread of its own looks again once a second, and a file read whole that
// doesn't fit in the room left has it look first (model_types::process_limits::before_reading). Throws
// OutOfMemoryAt (memory_relief.hpp) when memory runs out while the limits are found, twice.
std::optional<LimitTooSmall> set_up_process_memory();

}  // namespace scanner_main
