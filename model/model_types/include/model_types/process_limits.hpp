#pragma once
// What the layers below the program need to know of the limits the process runs under: the CPUs it may run on,
// the threads and buffers the scan may start under a memory limit, and the memory room the program keeps up to
// date under one.

#include <cstddef>
#include <cstdint>

namespace model_types::process_limits {

// The CPUs this process may run on: those of its affinity mask, as nproc counts them (a `taskset` or a cpuset of
// one CPU is one CPU, whatever the machine has). At least 1.
std::size_t usable_cpus() noexcept;

// What the scan may start under the memory limit the program found at its start: its threads, and the buffers
// they fill. Each is the most: a scan without a limit (or given less) starts what it would anyway.
struct ScanRoom {
    std::size_t listing_threads = 0;     // the breadth-first walk's listing threads (0: it lists on its own thread)
    std::size_t listed_ahead = 0;        // directories the listing threads list ahead of the walk
    std::size_t listing_batch = 0;       // entries of one directory listed ahead and not yet taken
    std::size_t listing_buffer = 0;      // bytes of each directory listing's read buffer
    std::size_t read_ahead_workers = 0;  // the read-ahead's threads (0: no read-ahead)
    std::size_t read_ahead_files = 0;    // files taken from the walk ahead of their turn
    std::uint64_t read_ahead_bytes = 0;  // whole-file bytes the read-ahead may hold
};

// Set once by the program, before the scan starts, when it runs under a memory limit; none otherwise.
void set_scan_room(const ScanRoom& room) noexcept;
const ScanRoom* scan_room() noexcept;

// Asked before `bytes` are read into memory at once (a file read whole), so that the program may bring its heap
// ceiling up to date first when they don't fit in the room it thinks it has left. It must not fail, and must
// not allocate through operator new.
using RoomCheck = void (*)(std::uint64_t bytes) noexcept;

// Installed once, by the program, when it runs under a memory limit; none otherwise.
void set_room_check(RoomCheck check) noexcept;

// Before `bytes` are read into memory at once: the room check, when one is installed (one load when none is).
void before_reading(std::uint64_t bytes) noexcept;

}  // namespace model_types::process_limits
