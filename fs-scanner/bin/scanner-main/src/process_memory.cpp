#include "scanner_main/process_memory.hpp"

#include <malloc.h>
#include <pthread.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <thread>

#include "scanner_main/heap_ceiling.hpp"
#include "scanner_main/memory_limit.hpp"

namespace scanner_main {

namespace {

// The deepest stack a scan uses, hostile files included, is some 32 KiB (64 KiB with AddressSanitizer), on the
// main thread with the program's start; the other threads' stay below 24 KiB: the parsers bound their
// recursion, and OpenSSL's, RE2's and ICU's work is shallow. The usual default of 8 MiB would reserve 8 MiB of
// address space for each of some 20 threads.
constexpr std::size_t kThreadStackBytes = std::size_t{512} << 10;
// Besides one runtime worker per CPU: the read-ahead workers, the listing threads, the walk's, the progress
// and watchdog threads and the HTTP client's.
constexpr std::uint64_t kThreadsBesidesWorkers = 16;
// Under an address-space limit each malloc arena besides the first reserves 64 MiB of it: one arena for each
// 256 MiB of the limit, so that their reservations take a quarter of it at most, and at least two, so that the
// scan's threads still allocate side by side. Without that limit the reservations cost nothing, and malloc's
// own choice (an arena for each thread that allocates, up to eight for each CPU) stands: two instead cost a
// scan of a system tree a third more wall time, eight on a machine of 8 CPUs nothing.
constexpr std::uint64_t kAddressSpaceForEachArena = std::uint64_t{256} << 20;
constexpr std::uint64_t kFewestArenas = 2;
// malloc's threshold for a block mapped on its own: its default, and the largest it goes to by itself.
constexpr std::uint64_t kSmallestMmapThreshold = std::uint64_t{256} << 10;
constexpr std::uint64_t kLargestMmapThreshold = std::uint64_t{32} << 20;

void set_default_thread_stack() {
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer's own thread creation refuses a default stack set this way (EINVAL): its builds keep malloc's.
    return;
#endif
    pthread_attr_t attributes;
    if (::pthread_attr_init(&attributes) != 0) return;
    if (::pthread_attr_setstacksize(&attributes, kThreadStackBytes) == 0)
        (void)::pthread_setattr_default_np(&attributes);
    ::pthread_attr_destroy(&attributes);
}

}  // namespace

void set_up_process_memory() {
    set_default_thread_stack();
    const MemoryLimits limits = find_memory_limits();
    const std::uint64_t cpus = std::max(1u, std::thread::hardware_concurrency());
    ProcessShape shape{cpus + kThreadsBesidesWorkers, kThreadStackBytes, 1};
    if (limits.address_space) {
        const std::uint64_t most = std::max(kFewestArenas, 8 * cpus);
        shape.malloc_arenas = std::clamp(*limits.address_space / kAddressSpaceForEachArena, kFewestArenas, most);
        ::mallopt(M_ARENA_MAX, static_cast<int>(shape.malloc_arenas));
    }
    if (const auto ceiling = heap_ceiling_under(limits, shape)) {
        // Under a limit, what malloc lets go of goes back to the system, so that the memory the process holds
        // follows what the ceiling counts: a block of a 256th of the ceiling or more (256 KiB at least) is
        // mapped on its own and unmapped when freed, and free memory at the top of an arena is given back past
        // twice that. Left to itself, malloc raises both thresholds as large blocks come and go, up to 32 and
        // 64 MiB, and each of its arenas may keep that much of what was freed (a file read in one arena, the
        // next in another): a scan of /usr held 40 MiB for 19 MiB counted, and 26 MiB with the smallest
        // thresholds. Each mapping and unmapping is a system call, though (a scan of /usr a sixth slower with
        // 256 KiB): the thresholds grow with the ceiling, up to malloc's own largest, where the margin below the
        // limit holds what the arenas keep.
        const std::uint64_t mapped_alone = std::clamp(*ceiling / 256, kSmallestMmapThreshold, kLargestMmapThreshold);
        ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(mapped_alone));
        ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(2 * mapped_alone));
        heap_ceiling::lower_to(*ceiling);
    }
}

}  // namespace scanner_main
