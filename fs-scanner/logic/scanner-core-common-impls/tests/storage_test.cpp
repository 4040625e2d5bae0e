// The per-file storage's parts (the map that remembers the framework's entry, the caches' lock) and the memo of
// parse results.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "scanner_core_common_impls/file_storage.hpp"
#include "scanner_core_common_impls/read_write_lock.hpp"
#include "scanner_core_common_impls/result_memo.hpp"
#include "fs_scan_models/crypto_metadata.hpp"

using scanner_core_common_impls::FileStorageMap;
using scanner_core_common_impls::ReadWriteLock;

// The remembered value is the map's own element; every way of taking elements out forgets it, so the next
// get_storage finds (or makes) the storage that is really there.
TEST(FileStorageMapTest, RemembersTheFrameworkEntryUntilItIsTakenOut) {
    FileStorageMap map;
    auto first = scanner_core_common_impls::get_storage(map);
    EXPECT_EQ(scanner_core_common_impls::get_storage(map), first);
    EXPECT_EQ(map.size(), 1u);
    ASSERT_EQ(map.count("file_data"), 1u);
    map["other"] = std::make_shared<int>(1);  // a new element leaves the old one where it is
    EXPECT_EQ(scanner_core_common_impls::get_storage(map), first);

    using Change = void (*)(FileStorageMap&);
    const Change changes[] = {
        [](FileStorageMap& m) { m.clear(); },
        [](FileStorageMap& m) { m.erase("file_data"); },
        [](FileStorageMap& m) { m.erase(m.find("file_data")); },
        [](FileStorageMap& m) { (void)m.extract("file_data"); },
        [](FileStorageMap& m) { m = FileStorageMap{}; },
        [](FileStorageMap& m) {
            FileStorageMap other;
            m.swap(other);
        },
    };
    for (Change change : changes) {
        auto before = scanner_core_common_impls::get_storage(map);
        change(map);
        auto after = scanner_core_common_impls::get_storage(map);
        EXPECT_NE(after, before);
        EXPECT_EQ(std::any_cast<std::shared_ptr<scanner_core_common_impls::FileDataStorage>>(map.at("file_data")), after);
    }

    // A moved map takes what it remembered along; the emptied one starts over.
    auto kept = scanner_core_common_impls::get_storage(map);
    FileStorageMap moved(std::move(map));
    EXPECT_EQ(scanner_core_common_impls::get_storage(moved), kept);
    EXPECT_NE(scanner_core_common_impls::get_storage(map), kept);  // the moved-from map is left empty
}

TEST(ReadWriteLockTest, ReadersShareAWriterExcludesEveryone) {
    ReadWriteLock lock;
    lock.lock_shared();
    EXPECT_TRUE(lock.try_lock_shared());
    EXPECT_FALSE(lock.try_lock());
    lock.unlock_shared();
    EXPECT_FALSE(lock.try_lock());
    lock.unlock_shared();
    ASSERT_TRUE(lock.try_lock());
    EXPECT_FALSE(lock.try_lock_shared());
    EXPECT_FALSE(lock.try_lock());
    lock.unlock();

    // Under contention (waiters sleep and are woken): writers keep two counters equal, readers never see them
    // apart, and no increment is lost.
    long a = 0, b = 0;
    std::atomic<int> torn{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20000; ++i) {
                if ((i + t) % 3 == 0) {
                    std::unique_lock w(lock);
                    ++a;
                    ++b;
                } else {
                    std::shared_lock r(lock);
                    if (a != b) ++torn;
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(a, b);
    long writes = 0;
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 20000; ++i) writes += (i + t) % 3 == 0;
    EXPECT_EQ(a, writes);
}

// The memo gives what the parse gives, parses each distinct value once while it has room, and after that
// still gives the right results without remembering them.
TEST(ResultMemoTest, ParsesEachValueOnceWhileItHasRoom) {
    scanner_core_common_impls::ResultMemo memo;
    auto result_of = [](std::span<const std::uint8_t> bytes) -> scanner_core_traits::ExtractResult {
        if (bytes.empty()) return std::unexpected(scanner_core_traits::types::misc_error("empty"));
        if (bytes[0] == 0) return scanner_core_traits::OptionalFinding{};
        fs_scan_models::CertificateMetadata meta;
        meta.serial = std::to_string(bytes.size()) + ":" + std::to_string(bytes[0]);
        return scanner_core_traits::OptionalFinding{
            fs_scan_models::CryptographicMetadata{fs_scan_models::cm::Certificate{std::move(meta)}}};
    };
    int parses = 0;
    auto parse = [&](std::span<const std::uint8_t> bytes) {
        ++parses;
        return result_of(bytes);
    };
    const std::vector<std::vector<std::uint8_t>> values = {{1, 2, 3}, {}, {0, 9}, {7}};
    for (int round = 0; round < 3; ++round) {
        for (const auto& v : values) EXPECT_EQ(memo.get(v, parse), result_of(v));
    }
    EXPECT_EQ(parses, 4);
    EXPECT_EQ(memo.size(), 4u);

    for (std::size_t i = 0; i < scanner_core_common_impls::ResultMemo::kMaxEntries + 10; ++i) {
        const std::vector<std::uint8_t> v = {5, static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8)};
        (void)memo.get(v, parse);
    }
    EXPECT_EQ(memo.size(), scanner_core_common_impls::ResultMemo::kMaxEntries);
    const int before = parses;
    const std::vector<std::uint8_t> late = {5, 0xFF, 0xFF};
    auto first = memo.get(late, parse);
    auto second = memo.get(late, parse);
    EXPECT_EQ(first, second);
    EXPECT_EQ(parses, before + 2);  // full: computed each time
}
