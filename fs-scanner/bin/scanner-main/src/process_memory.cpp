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
#include "scanner_main/scan_sizing.hpp"

namespace scanner_main {

namespace {

// malloc's threshold for a block mapped on its own: its default, and the largest it goes to by itself.
constexpr std::uint64_t kSmallestMmapThreshold = std::uint64_t{256} << 10;
constexpr std::uint64_t kLargestMmapThreshold = std::uint64_t{32} << 20;

void set_default_thread_stack(std::size_t bytes) {
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer's own thread creation refuses a default stack set this way (EINVAL): its builds keep malloc's.
    return;
#endif
    pthread_attr_t attributes;
    if (::pthread_attr_init(&attributes) != 0) return;
    if (::pthread_attr_setstacksize(&attributes, bytes) == 0)
        (void)::pthread_setattr_default_np(&attributes);
    ::pthread_attr_destroy(&attributes);
}

// The cgroup limits the ceiling follows the other processes of, from start to the end of the process (never
// freed: the thread that reads them is never stopped).
const std::vector<CgroupLimit>* followed_limits = nullptr;
std::uint64_t followed_threads = 0;  // the threads the program may run at once, for the ceilings under them
std::mutex reading_neighbours;

// The ceiling brought up to date with what the cgroups' other processes hold now; where that can't be read, it
// stays as it is. Allocates nothing, and fails nothing.
void follow_neighbours() noexcept {
    std::lock_guard lock(reading_neighbours);
    if (const auto ceiling = ceiling_beside_others(*followed_limits, followed_threads)) heap_ceiling::follow(*ceiling);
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

std::optional<LimitTooSmall> set_up_process_memory() {
    // Reading the limits takes memory, which may run out as anywhere else: the reading is done again once, and
    // after that the program can't go on without its limits.
    std::unique_ptr<std::vector<CgroupLimit>> cgroup_limits;
    const MemoryLimits limits =
        model_types::memory_relief::second_try_or("Out of memory while finding the memory limits", [&cgroup_limits] {
            MemoryLimits found = find_memory_limits();
            cgroup_limits = std::make_unique<std::vector<CgroupLimit>>(found.cgroups);
            return found;
        });
    const auto sizing = size_scan(limits, model_types::process_limits::usable_cpus());
    if (!sizing) return sizing.error();
    set_default_thread_stack(sizing->shape.thread_stack_bytes);
    if (sizing->arenas_capped) ::mallopt(M_ARENA_MAX, static_cast<int>(sizing->shape.malloc_arenas));
    if (sizing->room) model_types::process_limits::set_scan_room(*sizing->room);
    if (const auto& ceiling = sizing->heap_ceiling) {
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
        followed_threads = sizing->shape.threads;
        follow_neighbours();
        model_types::process_limits::set_room_check(check_room);
        start_watching_neighbours();
    }
    return std::nullopt;
}

}  // namespace scanner_main
