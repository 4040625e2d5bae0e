#pragma once
// What the layers below the program need to know of the limits the process runs under: the CPUs it may run on,
// and the memory room the program keeps up to date under a memory limit.

#include <cstddef>
#include <cstdint>

namespace model_types::process_limits {

// The CPUs this process may run on: those of its affinity mask, as nproc counts them (a `taskset` or a cpuset of
// one CPU is one CPU, whatever the machine has). At least 1.
std::size_t usable_cpus() noexcept;

// Asked before `bytes` are read into memory at once (a file read whole), so that the program may bring its heap
// ceiling up to date first when they don't fit in the room it thinks it has left. It must not fail, and must
// not allocate through operator new.
using RoomCheck = void (*)(std::uint64_t bytes) noexcept;

// Installed once, by the program, when it runs under a memory limit; none otherwise.
void set_room_check(RoomCheck check) noexcept;

// Before `bytes` are read into memory at once: the room check, when one is installed (one load when none is).
void before_reading(std::uint64_t bytes) noexcept;

}  // namespace model_types::process_limits
