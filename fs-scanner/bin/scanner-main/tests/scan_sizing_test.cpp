// What a scan starts under the memory limits and CPUs it finds: its threads and buffers, the malloc arenas, and the
// least cgroup limit it runs within.

#include "scanner_main/scan_sizing.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

namespace {

constexpr std::uint64_t KiB = std::uint64_t{1} << 10;
constexpr std::uint64_t MiB = std::uint64_t{1} << 20;

struct SizingCase {
    const char* name;
    scanner_main::MemoryLimits limits;
    std::uint64_t cpus;
    // Too small: the least it needs; else what it may start.
    std::uint64_t least;
    std::size_t listing_threads, listed_ahead, listing_batch, read_ahead_workers;
    std::uint64_t read_ahead_bytes;
    std::uint64_t arenas;  // 0: malloc's own choice
};

const SizingCase kCases[] = {
    {"8 MiB on 13 CPUs: too small", {8 * MiB, {}, {}, {}}, 13, 10 * MiB, 0, 0, 0, 0, 0, 0},
    {"8 MiB on one CPU: too small", {8 * MiB, {}, {}, {}}, 1, 9 * MiB, 0, 0, 0, 0, 0, 0},
    {"10 MiB on 13 CPUs: one listing thread, no read-ahead, one arena", {10 * MiB, {}, {}, {}}, 13, 0, 1, 8, 178, 0,
     178 * KiB, 1},
    {"12 MiB on one CPU", {12 * MiB, {}, {}, {}}, 1, 0, 1, 8, 384, 0, 384 * KiB, 1},
    {"32 MiB on 2 CPUs: two listing threads, one read-ahead worker", {32 * MiB, {}, {}, {}}, 2, 0, 2, 8, 1024, 1,
     1 * MiB, 2},
    {"96 MiB on 13 CPUs: the threads a scan without a limit starts", {96 * MiB, {}, {}, {}}, 13, 0, 3, 60, 1024, 5,
     2 * MiB, 15},
    {"ulimit -v 400 MiB on 13 CPUs: two arenas", {{}, 400 * MiB, {}, {}}, 13, 0, 3, 64, 1024, 5, 2 * MiB, 2},
};

TEST(ScanSizing, ThreadsAndBuffersFollowTheLimitAndTheCpus) {
    for (const SizingCase& c : kCases) {
        SCOPED_TRACE(c.name);
        const auto sizing = scanner_main::size_scan(c.limits, c.cpus);
        if (c.least != 0) {
            ASSERT_FALSE(sizing.has_value());
            EXPECT_EQ(sizing.error().limit, *c.limits.cgroup);
            EXPECT_EQ(sizing.error().least, c.least);
            continue;
        }
        ASSERT_TRUE(sizing.has_value());
        ASSERT_TRUE(sizing->room.has_value());
        const auto& room = *sizing->room;
        EXPECT_EQ(room.listing_threads, c.listing_threads);
        EXPECT_EQ(room.listed_ahead, c.listed_ahead);
        EXPECT_EQ(room.listing_batch, c.listing_batch);
        EXPECT_EQ(room.read_ahead_workers, c.read_ahead_workers);
        EXPECT_EQ(room.read_ahead_bytes, c.read_ahead_bytes);
        EXPECT_EQ(sizing->arenas_capped ? sizing->shape.malloc_arenas : 0, c.arenas);
        // What the buffers hold stays within the ceiling.
        EXPECT_LE(room.listed_ahead * room.listing_batch * 128 + room.read_ahead_bytes, *sizing->heap_ceiling / 4);
    }
}

// Without a limit nothing is fitted; at the least a scan needs it starts with a heap ceiling of 1 MiB at least, and a
// MiB below it is refused, whatever the CPUs.
TEST(ScanSizing, TheLeastIsTheFirstLimitThatLeavesTheSmallestCeiling) {
    const auto unlimited = scanner_main::size_scan({}, 13);
    ASSERT_TRUE(unlimited.has_value());
    EXPECT_FALSE(unlimited->room.has_value());
    EXPECT_FALSE(unlimited->heap_ceiling.has_value());
    EXPECT_FALSE(unlimited->arenas_capped);
    for (const std::uint64_t cpus : {1, 13, 64}) {
        SCOPED_TRACE(cpus);
        const std::uint64_t least = scanner_main::least_cgroup_limit(cpus);
        EXPECT_EQ(least % MiB, 0u);
        const auto at_least = scanner_main::size_scan({least, {}, {}, {}}, cpus);
        ASSERT_TRUE(at_least.has_value());
        EXPECT_GE(*at_least->heap_ceiling, 1 * MiB);
        EXPECT_FALSE(scanner_main::size_scan({least - MiB, {}, {}, {}}, cpus).has_value());
    }
    EXPECT_LT(scanner_main::least_cgroup_limit(1), scanner_main::least_cgroup_limit(64));
}

}  // namespace
