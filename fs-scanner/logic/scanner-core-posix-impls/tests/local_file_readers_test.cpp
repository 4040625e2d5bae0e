/*
 * Exercises PosixUncachedFileReader on real files in a temporary directory. It checks the chunk
 * sizes of the stream, and the single error item for missing files and FIFOs. It also checks the
 * order of permission flags, names for owners without an entry, and that symbolic links are
 * followed. The last test counts the bytes the match phase pulls from a 32 MiB file through
 * /proc/self/io, to show only the head is read.
 */
#include "scanner_core_posix_impls/local_file_readers.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "model_types/dump.hpp"
#include "scanner_core_common_impls/content_readers/local_file_readers.hpp"
#include "scanner_core_common_impls/match_phase.hpp"
#include "test_support/temp_dir.hpp"

using scanner_core_posix_impls::PosixUncachedFileReader;
namespace fsm = fs_scan_models;

namespace {

using test_support::TempDir;

// Drains `reader.read()` and records each chunk's size, appending the bytes to `bytes` when it is
// given. On the first error item it records a test failure and stops.
std::vector<std::size_t> chunk_sizes(const scanner_core_traits::ContentReader& reader, std::string* bytes = nullptr) {
    std::vector<std::size_t> sizes;
    auto stream = reader.read();
    while (auto item = stream->next()) {
        EXPECT_TRUE(item->has_value());
        if (!item->has_value()) break;
        sizes.push_back((*item)->size());
        if (bytes) bytes->append((*item)->begin(), (*item)->end());
    }
    return sizes;
}

std::string flags(const std::vector<fsm::PermissionFlag>& f) { return model_types::dump(f); }

// Bytes this process has read through read(2) and friends so far.
std::uint64_t bytes_read_by_process() {
    // /proc/self/io holds "key: value" lines. `rchar` counts the bytes passed back by read-like
    // calls, page-cache hits included. The function answers 0 when the file cannot be read or has
    // no such key.
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    // The loop ends at the first token pair that does not parse as a word and a number.
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return 0;
}

}  // namespace

TEST(PosixUncachedFileReader, ReadsInChunksOfAtMost16KiB) {
    TempDir dir;
    std::string content(40000, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
    PosixUncachedFileReader reader(dir.write("f", content));
    std::string bytes;
    // 40000 bytes split as 16384 + 16384 + 7232.
    EXPECT_EQ(chunk_sizes(reader, &bytes), (std::vector<std::size_t>{16384, 16384, 7232}));
    EXPECT_EQ(bytes, content);
    EXPECT_EQ(reader.size().value(), 40000u);
    // An empty file gives no chunk at all, not one of size zero.
    EXPECT_TRUE(chunk_sizes(PosixUncachedFileReader(dir.write("empty", ""))).empty());
}

TEST(PosixUncachedFileReader, MissingFileGivesOneErrorItem) {
    TempDir dir;
    PosixUncachedFileReader reader(dir.path() / "missing");
    auto stream = reader.read();
    auto first = stream->next();
    ASSERT_TRUE(first.has_value());
    ASSERT_FALSE(first->has_value());
    EXPECT_EQ(first->error().kind(), model_types::IoErrorKind::NotFound);
    EXPECT_FALSE(stream->next().has_value());
    // Code 2 is ENOENT; the size error keeps the OS code and message, not just the kind.
    EXPECT_EQ(model_types::dump(reader.size().error()), "Os { code: 2, kind: NotFound, message: \"No such file or directory\" }");
    EXPECT_FALSE(reader.permissions().has_value());
    EXPECT_FALSE(reader.modification_date_time().has_value());
}

TEST(PosixUncachedFileReader, PermissionFlagsInExecuteWriteReadOrder) {
    TempDir dir;
    const auto p = dir.write("f", "x");
    struct Case {
        mode_t mode;
        const char *user, *group, *everyone;
    };
    // 04755 shows the setuid bit adds no flag. 01642 shows the sticky bit adds none either: user 6
    // gives Write, Read; group 4 gives Read; others 2 gives Write.
    const std::vector<Case> cases = {
        {0754, "[Execute, Write, Read]", "[Execute, Read]", "[Read]"},
        {0000, "[]", "[]", "[]"},
        {04755, "[Execute, Write, Read]", "[Execute, Read]", "[Execute, Read]"},
        {01642, "[Write, Read]", "[Read]", "[Write]"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(::chmod(p.c_str(), c.mode), 0);
        auto perms = PosixUncachedFileReader(p).permissions();
        ASSERT_TRUE(perms.has_value());
        EXPECT_EQ(flags(perms->user.flags), c.user) << std::oct << c.mode;
        ASSERT_TRUE(perms->group.has_value());
        EXPECT_EQ(flags(perms->group->flags), c.group) << std::oct << c.mode;
        EXPECT_EQ(flags(perms->everyone), c.everyone) << std::oct << c.mode;
        EXPECT_EQ(perms->user.id, std::to_string(::getuid()));
    }
}

TEST(PosixUncachedFileReader, UnknownOwnerIsNamedByItsId) {
    // Only root may give a file to another owner.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to chown";
    TempDir dir;
    const auto p = dir.write("f", "x");
    // 54321 is taken to have no passwd or group entry, so both names fall back to the decimal id.
    ASSERT_EQ(::chown(p.c_str(), 54321, 54321), 0);
    auto perms = PosixUncachedFileReader(p).permissions();
    ASSERT_TRUE(perms.has_value());
    EXPECT_EQ(perms->user.id, "54321");
    EXPECT_EQ(perms->user.name, "54321");
    EXPECT_EQ(perms->group->id, "54321");
    EXPECT_EQ(perms->group->name, "54321");
    // Back to id 0, which does have an entry, so the name comes from the database.
    ASSERT_EQ(::chown(p.c_str(), 0, 0), 0);
    auto root = PosixUncachedFileReader(p).permissions();
    EXPECT_EQ(root->user.name, "root");
}

TEST(PosixUncachedFileReader, SymbolicLinksAreFollowed) {
    TempDir dir;
    const auto target = dir.write("target", "hello");
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    // The first element is the access time and the second the modification time. Only the target's
    // times are set, so a matching result proves the link was followed.
    const struct timespec times[2] = {{1000, 0}, {1700000000, 123456789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, target.c_str(), times, 0), 0);
    const auto link = dir.path() / "link";
    std::filesystem::create_symlink(target, link);

    PosixUncachedFileReader reader(link);
    EXPECT_EQ(reader.size().value(), 5u);
    EXPECT_EQ(reader.modification_date_time().value(), (scanner_core_traits::UtcDateTime{1700000000, 123456789}));
    // 0640 gives user bits 6, which list as Write then Read.
    EXPECT_EQ(flags(reader.permissions()->user.flags), "[Write, Read]");
    std::string bytes;
    chunk_sizes(reader, &bytes);
    EXPECT_EQ(bytes, "hello");
}

TEST(PosixUncachedFileReader, NonRegularFileGivesAnErrorWithoutBlocking) {
    TempDir dir;
    const auto fifo = dir.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    PosixUncachedFileReader reader(fifo);
    auto stream = reader.read();  // would block forever without O_NONBLOCK
    auto first = stream->next();
    ASSERT_TRUE(first.has_value());
    EXPECT_FALSE(first->has_value());
    // A head read of a FIFO reports no size.
    auto head = reader.read_head(1024);
    EXPECT_FALSE(head.size.has_value());
}

TEST(PosixUncachedFileReader, HeadReadsAtMostTheLimitFromOneOpen) {
    TempDir dir;
    PosixUncachedFileReader reader(dir.write("f", std::string(5000, 'a')));
    auto head = reader.read_head(1024);
    // The head's size is the whole file's, while its chunks stop at the 1024-byte limit.
    EXPECT_EQ(head.size.value(), 5000u);
    std::size_t total = 0;
    int items = 0;
    while (auto item = head.chunks->next()) {
        ASSERT_TRUE(item->has_value());
        total += (*item)->size();
        ++items;
    }
    EXPECT_EQ(total, 1024u);
    EXPECT_EQ(items, 1);
}

TEST(MatchPhaseOnDisk, LargeUnmatchedFileIsReadOnlyUpToItsFirst1024Bytes) {
    TempDir dir;
    const auto p = dir.path() / "big.bin";
    {
        std::ofstream out(p, std::ios::binary);
        std::string block(1 << 20, 'A');  // text that is neither PEM nor DER
        // 32 blocks of 1 MiB make a 32 MiB file.
        for (int i = 0; i < 32; ++i) out << block;
    }
    scanner_core_common_impls::CachedFileReader<PosixUncachedFileReader> reader{PosixUncachedFileReader(p)};
    scanner_core_traits::FileStorageMap map;

    // Reading /proc/self/io is itself counted: measure what one look costs, and take it off.
    const std::uint64_t probe0 = bytes_read_by_process();
    const std::uint64_t before = bytes_read_by_process();
    // Each reading of /proc/self/io is counted in the next one. The cost of one look, measured
    // between probe0 and before, is taken off `after` so only the match phase's reads remain.
    const std::uint64_t own_cost = before - probe0;
    auto s = scanner_core_common_impls::populate_match_data(p, reader, map);
    const bool matched = scanner_core_common_impls::match_pem_or_der(p, reader, map);
    const std::uint64_t after = bytes_read_by_process() - own_cost;

    EXPECT_FALSE(matched);
    // The head limit is 1024 bytes, so anything above that means the body was read.
    EXPECT_LE(after - before, 1024u) << "read " << (after - before) << " bytes of a 32 MiB file";
    // No whole-file cache was built for an unmatched file.
    EXPECT_FALSE(reader.cached_contents().has_value());
    std::shared_lock lock(s->match_data_lock);
    ASSERT_TRUE(s->match_data.contents.has_value());
    // The stored match contents are exactly the 1024-byte head.
    EXPECT_EQ(s->match_data.contents->size(), 1024u);
    EXPECT_TRUE(s->match_data.is_readable());
}
