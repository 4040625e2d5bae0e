/*
 * Tests CachedFileReader over a scripted FakeReader whose chunks, size and error change between
 * calls. One wrapped read is shared by every later stream and by size(). Failed reads are neither
 * cached nor partly delivered, and an empty file is still cached. Concurrent readers cause a
 * single wrapped read, and head reads use the cache only after a full read has filled it.
 */
#include "scanner_core_common_impls/content_readers/local_file_readers.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "fake_reader.hpp"
#include "model_types/dump.hpp"

using scanner_core_common_impls::CachedFileReader;
using test_support::collect_bytes;
using test_support::FakeReader;
using IoError = scanner_core_traits::IoError;

TEST(CachedFileReader, ReadsTheWrappedReaderOnceAndSharesTheBytes) {
    auto script = test_support::chunks_script({"abc", "def", "g"});
    CachedFileReader<FakeReader> reader{FakeReader(script)};
    auto& counters = reader.inner().counters();

    // Before any read the size is the wrapped reader's.
    script->size_override = 99;
    EXPECT_EQ(reader.size().value(), 99u);

    EXPECT_EQ(collect_bytes(reader.read()), "abcdefg");
    EXPECT_EQ(collect_bytes(reader.read()), "abcdefg");
    // Two streams, one wrapped read: the second stream is served from the cache.
    EXPECT_EQ(counters.reads.load(), 1);

    // After it, the cached length, whatever the wrapped reader now says; and the content stays the first.
    script->size_override = 5;
    script->chunks = {"changed"};
    // 7 is the length of "abcdefg" (3 + 3 + 1), not the new override of 5.
    EXPECT_EQ(reader.size().value(), 7u);
    EXPECT_EQ(collect_bytes(reader.read()), "abcdefg");

    // Two streams share one buffer.
    auto a = reader.read()->next();
    auto b = reader.read()->next();
    ASSERT_TRUE(a && a->has_value() && b && b->has_value());
    // Comparing data pointers, not contents, is what shows the chunk is not copied per stream.
    EXPECT_EQ((*a)->data(), (*b)->data());
}

TEST(CachedFileReader, FailedReadGivesOnlyTheErrorAndIsRetried) {
    auto script = test_support::chunks_script({"ab", "cd"});
    script->error = IoError::from_errno(EIO);
    CachedFileReader<FakeReader> reader{FakeReader(script)};

    for (int attempt = 1; attempt <= 2; ++attempt) {
        auto stream = reader.read();
        auto first = stream->next();
        ASSERT_TRUE(first.has_value());
        ASSERT_FALSE(first->has_value()) << "the chunks before the error are not delivered";
        // EIO is errno 5; the expected text is model_types::dump's rendering of that IoError.
        EXPECT_EQ(model_types::dump(first->error()), "Os { code: 5, kind: Uncategorized, message: \"Input/output error\" }");
        EXPECT_FALSE(stream->next().has_value());
        // The wrapped read count rises with each attempt, so the error was not cached.
        EXPECT_EQ(reader.inner().counters().reads.load(), attempt);
        EXPECT_FALSE(reader.cached_contents().has_value());
    }
    script->error.reset();
    EXPECT_EQ(collect_bytes(reader.read()), "abcd");
}

TEST(CachedFileReader, EmptyFileCachesNoChunk) {
    CachedFileReader<FakeReader> reader{FakeReader(test_support::chunks_script({}))};
    auto stream = reader.read();
    EXPECT_FALSE(stream->next().has_value());
    // An empty file is cached even with no chunks, so size() ignores the override and reports 0.
    ASSERT_TRUE(reader.cached_contents().has_value());
    reader.inner().script().size_override = 10;
    EXPECT_EQ(reader.size().value(), 0u);
}

TEST(CachedFileReader, ConcurrentReadsAskTheWrappedReaderOnce) {
    auto script = test_support::chunks_script({std::string(100000, 'x')});
    CachedFileReader<FakeReader> reader{FakeReader(script)};
    std::string r1, r2;
    std::thread t1([&] { r1 = collect_bytes(reader.read()); });
    std::thread t2([&] { r2 = collect_bytes(reader.read()); });
    t1.join();
    t2.join();
    EXPECT_EQ(r1.size(), 100000u);
    EXPECT_EQ(r1, r2);
    // Both threads get the same bytes while the wrapped reader is read only once.
    EXPECT_EQ(reader.inner().counters().reads.load(), 1);
}

TEST(CachedFileReader, HeadIsServedFromTheCacheOnceThereIsOne) {
    auto script = test_support::chunks_script({"0123456789"});
    CachedFileReader<FakeReader> reader{FakeReader(script)};
    auto head = reader.read_head(4);
    // The head reports the full size of 10 even though only four bytes are asked for.
    EXPECT_EQ(head.size.value(), 10u);
    EXPECT_EQ(collect_bytes(std::move(head.chunks)), "0123");
    EXPECT_FALSE(reader.cached_contents().has_value()) << "a head read caches nothing";

    EXPECT_EQ(collect_bytes(reader.read()), "0123456789");
    const int reads = reader.inner().counters().reads.load();
    auto cached_head = reader.read_head(4);
    EXPECT_EQ(collect_bytes(std::move(cached_head.chunks)), "0123");
    // The read count is unchanged: the cached head did not touch the wrapped reader.
    EXPECT_EQ(reader.inner().counters().reads.load(), reads);
}
