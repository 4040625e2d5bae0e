#include "scanner_main/process_memory.hpp"

#include <malloc.h>
#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <vector>

#include "model_types/memory_relief.hpp"
#include "model_types/process_limits.hpp"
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
// and watchdog threads, the HTTP client's and the one that follows the cgroup's other processes.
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

// The cgroup limits the ceiling follows the other processes of, from start to the end of the process (never
// freed: the thread that reads them is never stopped).
const std::vector<CgroupLimit>* followed_limits = nullptr;
std::mutex reading_neighbours;

// The ceiling brought up to date with what the cgroups' other processes hold now; where that can't be read, it
// stays as it is. Allocates nothing, and fails nothing.
void follow_neighbours() noexcept {
    std::lock_guard lock(reading_neighbours);
    if (const auto ceiling = ceiling_beside_others(*followed_limits)) heap_ceiling::follow(*ceiling);
}

// Before a file is read whole: when it doesn't fit in the room left under the ceiling, the ceiling is brought up
// to date first (a neighbour may have let go of memory since the last look, or taken more).
void check_room(std::uint64_t bytes) noexcept {
    const auto ceiling = heap_ceiling::ceiling();
    if (!ceiling) return;
    const std::int64_t room = static_cast<std::int64_t>(*ceiling) - heap_ceiling::held();
    if (room < 0 || bytes > static_cast<std::uint64_t>(room)) follow_neighbours();
}

// A thread of its own looks once a second, whatever the scan's other threads are busy with (a large file, a
// listing that hangs, the sink's wait for the accumulator), and it only exists under a cgroup limit.
void* watch_neighbours(void*) {
    ::pthread_setname_np(::pthread_self(), "scan-neighbours");  // for profilers and top -H
    for (;;) {
        timespec second{1, 0};
        while (::nanosleep(&second, &second) != 0 && errno == EINTR) {
        }
        follow_neighbours();
    }
    return nullptr;
}

// Starts the thread that follows the other processes of the cgroups; without it (the system refused a thread),
// the ceiling is still brought up to date before each file that doesn't fit.
void start_watching_neighbours() {
    pthread_attr_t attributes;
    if (::pthread_attr_init(&attributes) != 0) return;
    pthread_t thread;
    if (::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED) == 0)
        (void)::pthread_create(&thread, &attributes, watch_neighbours, nullptr);
    ::pthread_attr_destroy(&attributes);
}

}  // namespace

void set_up_process_memory() {
    set_default_thread_stack();
    // Reading the limits takes memory, which may run out as anywhere else: the reading is done again once, and
    // after that the program can't go on without its limits.
    std::unique_ptr<std::vector<CgroupLimit>> cgroup_limits;
    const MemoryLimits limits =
        model_types::memory_relief::second_try_or("Out of memory while finding the memory limits", [&cgroup_limits] {
            MemoryLimits found = find_memory_limits();
            cgroup_limits = std::make_unique<std::vector<CgroupLimit>>(found.cgroups);
            return found;
        });
    const std::uint64_t cpus = model_types::process_limits::usable_cpus();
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
    if (!cgroup_limits->empty()) {
        followed_limits = cgroup_limits.release();
        follow_neighbours();
        model_types::process_limits::set_room_check(check_room);
        start_watching_neighbours();
    }
}

}  // namespace scanner_main
