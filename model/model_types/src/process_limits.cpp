#include "model_types/process_limits.hpp"

#include <sched.h>

#include <atomic>
#include <thread>

namespace model_types::process_limits {

namespace {

std::atomic<RoomCheck> room_check{nullptr};
ScanRoom room_set;
std::atomic<const ScanRoom*> scan_room_in_force{nullptr};

// The CPUs of this thread's affinity mask, for a machine of up to `cpus` CPUs; 0 when the mask is larger.
std::size_t cpus_in_mask(std::size_t cpus) noexcept {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (set == nullptr) return 0;
    const std::size_t bytes = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(bytes, set);
    const int n = ::sched_getaffinity(0, bytes, set) == 0 ? CPU_COUNT_S(bytes, set) : 0;
    CPU_FREE(set);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

}  // namespace

std::size_t usable_cpus() noexcept {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<std::size_t>(CPU_COUNT(&set));
    // The kernel refuses a mask smaller than its own (EINVAL): a machine of more CPUs than a cpu_set_t holds is
    // asked again with larger ones.
    for (std::size_t cpus = 4 * CPU_SETSIZE; cpus <= (std::size_t{1} << 20); cpus *= 4) {
        if (const std::size_t n = cpus_in_mask(cpus)) return n;
    }
    const unsigned all = std::thread::hardware_concurrency();
    return all > 0 ? all : 1;
}

void set_scan_room(const ScanRoom& room) noexcept {
    room_set = room;
    scan_room_in_force.store(&room_set, std::memory_order_release);
}

const ScanRoom* scan_room() noexcept { return scan_room_in_force.load(std::memory_order_acquire); }

void set_room_check(RoomCheck check) noexcept { room_check.store(check, std::memory_order_release); }

void before_reading(std::uint64_t bytes) noexcept {
    if (const RoomCheck check = room_check.load(std::memory_order_acquire)) check(bytes);
}

}  // namespace model_types::process_limits
