#include "scanner_main/scan_sizing.hpp"

#include <algorithm>

namespace scanner_main {

namespace {

constexpr std::uint64_t KiB = std::uint64_t{1} << 10;
constexpr std::uint64_t MiB = std::uint64_t{1} << 20;

// The deepest stack a scan uses, hostile files included, is some 32 KiB (64 KiB with AddressSanitizer), on the
// main thread with the program's start; the other threads' stay below 24 KiB: the parsers bound their
// recursion, and OpenSSL's, RE2's and ICU's work is shallow. The usual default of 8 MiB would reserve 8 MiB of
// address space for each of some 20 threads.
constexpr std::uint64_t kThreadStackBytes = 512 * KiB;
// Besides one runtime worker per CPU: the read-ahead workers, the listing threads, the walk's, the progress
// and watchdog threads, the HTTP client's and the one that follows the cgroup's other processes.
constexpr std::uint64_t kThreadsBesidesWorkers = 16;
// Under an address-space limit each malloc arena besides the first reserves 64 MiB of it: one arena for each
// 256 MiB of the limit, so that their reservations take a quarter of it at most, and at least two, so that the
// scan's threads still allocate side by side. Without that limit the reservations cost nothing, and malloc's
// own choice (an arena for each thread that allocates, up to eight for each CPU) stands: two instead cost a
// scan of a system tree a third more wall time, eight on a machine of 8 CPUs nothing.
constexpr std::uint64_t kAddressSpaceForEachArena = 256 * MiB;
constexpr std::uint64_t kFewestArenas = 2;
// Under a cgroup limit an arena costs what it keeps of the blocks freed in it (up to the trim threshold at its
// top, and the holes between blocks still held), which the heap ceiling doesn't count: one arena for each 4 MiB
// of the ceiling. A scan has some 12 threads that allocate, so from a ceiling of 48 MiB on nothing changes.
constexpr std::uint64_t kCeilingForEachArena = 4 * MiB;

// The smallest heap ceiling a scan is started with: its own set-up (its extractors, their expressions, the sink)
// holds some 600 KiB of it, and most files of a host (a certificate, a key, a configuration file) need a few
// dozen KiB each. A scan of /usr and /etc under a ceiling of 1.5 MiB gives 490 of its 508 records, and for each
// of the other files its out-of-memory item.
constexpr std::uint64_t kLeastCeiling = 1 * MiB;

}  // namespace

std::uint64_t least_cgroup_limit(std::uint64_t cpus) noexcept {
    // The whole MiB from which the heap ceiling (cgroup_heap_ceiling: the limit less an eighth and what the
    // process is charged beside its heap, under a small limit) is the least.
    const std::uint64_t threads = std::max<std::uint64_t>(cpus, 1) + kThreadsBesidesWorkers;
    const std::uint64_t least = (cgroup_charge_beside_the_heap(threads) + kLeastCeiling) * 8 / 7;
    std::uint64_t limit = (least + MiB - 1) / MiB * MiB;
    while (cgroup_heap_ceiling(limit, threads) < kLeastCeiling) limit += MiB;
    return limit;
}

std::expected<ScanSizing, LimitTooSmall> size_scan(const MemoryLimits& limits, std::uint64_t cpus) {
    cpus = std::max<std::uint64_t>(cpus, 1);
    if (limits.cgroup) {
        const std::uint64_t least = least_cgroup_limit(cpus);
        if (*limits.cgroup < least) return std::unexpected(LimitTooSmall{*limits.cgroup, least});
    }
    ScanSizing sizing;
    sizing.shape = ProcessShape{cpus + kThreadsBesidesWorkers, kThreadStackBytes, 1};
    const std::uint64_t most_arenas = std::max(kFewestArenas, 8 * cpus);
    if (limits.address_space) {
        sizing.shape.malloc_arenas = std::clamp(*limits.address_space / kAddressSpaceForEachArena, kFewestArenas, most_arenas);
        sizing.arenas_capped = true;
    }
    sizing.heap_ceiling = heap_ceiling_under(limits, sizing.shape);
    if (!sizing.heap_ceiling) return sizing;
    const std::uint64_t ceiling = *sizing.heap_ceiling;
    if (limits.cgroup) {
        const std::uint64_t arenas = std::max<std::uint64_t>(1, ceiling / kCeilingForEachArena);
        const std::uint64_t cap = sizing.arenas_capped ? sizing.shape.malloc_arenas : most_arenas;
        if (arenas < cap) {
            sizing.shape.malloc_arenas = arenas;
            sizing.arenas_capped = true;
        }
    }
    // The walk's listings take an eighth of the ceiling at most: each entry handed over holds some 128 bytes (its
    // name, its directory's handle); the read-ahead an eighth of whole files besides the files it holds (a few KiB
    // each: their readers, heads and storage). A listing thread for each 4 MiB of the ceiling, a read-ahead worker
    // for each 8 MiB: each holds what it lists or reads, and costs what its thread costs.
    model_types::process_limits::ScanRoom room;
    room.listing_threads = static_cast<std::size_t>(std::clamp<std::uint64_t>(ceiling / (4 * MiB), 1, 3));
    room.listing_batch = static_cast<std::size_t>(std::clamp<std::uint64_t>(ceiling / (8 * KiB), 64, 1024));
    room.listed_ahead =
        static_cast<std::size_t>(std::clamp<std::uint64_t>(ceiling / 8 / (room.listing_batch * 128), 1, 64));
    room.listing_buffer = static_cast<std::size_t>(std::clamp<std::uint64_t>(ceiling / 1024, 4 * KiB, 32 * KiB));
    room.read_ahead_workers = static_cast<std::size_t>(std::min<std::uint64_t>(5, ceiling / (8 * MiB)));
    room.read_ahead_files = static_cast<std::size_t>(std::min<std::uint64_t>(128, ceiling / (64 * KiB)));
    room.read_ahead_bytes = std::min<std::uint64_t>(2 * MiB, ceiling / 8);
    sizing.room = room;
    return sizing;
}

}  // namespace scanner_main
