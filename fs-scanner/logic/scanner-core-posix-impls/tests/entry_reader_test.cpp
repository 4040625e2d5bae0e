// The POSIX reader of a listed entry: it works relative to the entry's directory, trusts the listing about
// what cannot be a regular file, and opens nothing the match phase must not open (watched with inotify, so
// that it holds for root too).

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "model_types/dump.hpp"
#include "scanner_core_common_impls/content_readers/local_file_readers.hpp"
#include "scanner_core_common_impls/extract_phase.hpp"
#include "scanner_core_common_impls/match_phase.hpp"
#include "scanner_core_posix_impls/local_file_readers.hpp"
#include "test_support/temp_dir.hpp"

using scanner_core_posix_impls::PosixUncachedFileReader;

namespace {

namespace fs = std::filesystem;

// The entry `name` of the directory `dir` as a traversal lists it: with the directory open.
dal_traits::FsEntry listed(const fs::path& dir, const std::string& name, unsigned char type) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    const std::string path = (dir / name).string();
    return dal_traits::FsEntry{path, std::make_shared<dal_traits::DirHandle>(fd), path.size() - name.size(), type};
}

// Counts the opens of one file while it lives.
class OpenWatch {
public:
    explicit OpenWatch(const fs::path& file) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        EXPECT_GE(fd_, 0);
        EXPECT_GE(::inotify_add_watch(fd_, file.c_str(), IN_OPEN), 0);
    }
    ~OpenWatch() { ::close(fd_); }
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;

    int opens() {
        alignas(inotify_event) char buf[4096];
        int n = 0;
        for (;;) {
            const ssize_t got = ::read(fd_, buf, sizeof buf);
            if (got <= 0) return n;
            for (ssize_t at = 0; at < got;) {
                const auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
                if (ev->mask & IN_OPEN) ++n;
                at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
            }
        }
    }

private:
    int fd_;
};

void make_sparse(const fs::path& p, off_t size) {
    const int fd = ::open(p.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
}

}  // namespace

TEST(PosixEntryReader, WorksRelativeToTheDirectoryItWasListedIn) {
    test_support::TempDir dir;
    fs::create_directory(dir / "a");
    dir.write("a/f", "hello");
    PosixUncachedFileReader reader(listed(dir / "a", "f", DT_REG));
    fs::rename(dir / "a", dir / "b");  // the path no longer leads to the file; the directory still does

    EXPECT_EQ(reader.size().value(), 5u);
    EXPECT_TRUE(reader.permissions().has_value());
    EXPECT_TRUE(reader.modification_date_time().has_value());
    std::string bytes;
    auto stream = reader.read();
    while (auto item = stream->next()) {
        ASSERT_TRUE(item->has_value());
        bytes.append((*item)->begin(), (*item)->end());
    }
    EXPECT_EQ(bytes, "hello");
    std::vector<std::uint8_t> head;
    auto look = reader.read_head_into(1024, 4294967296ull, head);
    ASSERT_TRUE(look.has_value());
    EXPECT_EQ(look->regular, std::optional<bool>(true));
    EXPECT_FALSE(look->error.has_value());
    EXPECT_EQ(std::string(head.begin(), head.end()), "hello");

    EXPECT_FALSE(PosixUncachedFileReader(dir / "a" / "f").size().has_value());  // by its path: gone
}

TEST(PosixEntryReader, ListedTypesThatAreNoRegularFileAreNeverAsked) {
    // Entries of a path that does not exist: asking the file system would say "not found".
    for (unsigned char type : {DT_FIFO, DT_SOCK, DT_CHR, DT_BLK, DT_DIR}) {
        PosixUncachedFileReader reader(dal_traits::FsEntry{"/nonexistent/entry", nullptr, 0, type});
        auto stream = reader.read();
        auto first = stream->next();
        ASSERT_TRUE(first.has_value() && !first->has_value());
        EXPECT_EQ(model_types::dump(first->error()), "Custom { kind: InvalidInput, error: \"not a regular file\" }");
        std::vector<std::uint8_t> head;
        auto look = reader.read_head_into(1024, 4294967296ull, head);
        ASSERT_TRUE(look.has_value());
        EXPECT_EQ(look->regular, std::optional<bool>(false));
        EXPECT_FALSE(reader.read_head(1024).size.has_value());
    }
    // A link, or an unknown type, is asked: here it is not found.
    for (unsigned char type : {DT_LNK, DT_UNKNOWN, DT_REG}) {
        PosixUncachedFileReader reader(dal_traits::FsEntry{"/nonexistent/entry", nullptr, 0, type});
        EXPECT_EQ(reader.size().error().kind(), model_types::IoErrorKind::NotFound);
    }
}

// The match phase opens a regular file only when its size is between 1 and 4294967296 bytes.
TEST(PosixEntryReader, TheMatchPhaseOpensNoFileOfSizeZeroOrAbove4GiB) {
    test_support::TempDir dir;
    dir.write("empty", "");
    make_sparse(dir / "huge", 4294967297LL);
    make_sparse(dir / "largest", 4294967296LL);
    dir.write("small", "-----BEGIN X-----");
    struct Case {
        const char* name;
        int opens;
        bool readable;
    };
    for (const Case c : {Case{"empty", 0, false}, Case{"huge", 0, false}, Case{"largest", 1, true}, Case{"small", 1, true}}) {
        OpenWatch watch(dir / c.name);
        scanner_core_common_impls::CachedFileReader<PosixUncachedFileReader> reader{
            PosixUncachedFileReader(listed(dir.path(), c.name, DT_REG))};
        scanner_core_traits::FileStorageMap map;
        auto s = scanner_core_common_impls::populate_match_data(dir / c.name, reader, map);
        EXPECT_EQ(watch.opens(), c.opens) << c.name;
        EXPECT_EQ(s->read_match_data([](const auto& md) { return md.is_readable(); }), c.readable) << c.name;
    }
}

// The whole-file read into one buffer gives what the chunked read gives, and the same errors.
TEST(PosixEntryReader, ReadingAllIntoABufferGivesWhatTheStreamGives) {
    test_support::TempDir dir;
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{16384}, std::size_t{40000}}) {
        std::string content(size, '\0');
        for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>(i * 13 + 1);
        const std::string name = "f" + std::to_string(size);
        dir.write(name, content);
        PosixUncachedFileReader reader(listed(dir.path(), name, DT_REG));
        std::vector<std::uint8_t> bytes = {9, 9};  // appended to
        auto read = reader.read_all_into(bytes, 4294967296ull);
        ASSERT_TRUE(read.has_value() && read->has_value()) << size;
        EXPECT_EQ(std::string(bytes.begin() + 2, bytes.end()), content) << size;

        std::vector<std::uint8_t> capped;
        auto too_large = reader.read_all_into(capped, size == 0 ? 0 : size - 1);
        ASSERT_TRUE(too_large.has_value());
        if (size == 0) {
            EXPECT_TRUE(too_large->has_value());
        } else {
            ASSERT_FALSE(too_large->has_value()) << size;
            EXPECT_EQ(too_large->error().kind(), model_types::IoErrorKind::FileTooLarge);
        }
    }
    std::vector<std::uint8_t> none;
    auto missing = PosixUncachedFileReader(dir / "missing").read_all_into(none, 100);
    ASSERT_TRUE(missing.has_value() && !missing->has_value());
    EXPECT_EQ(missing->error().kind(), model_types::IoErrorKind::NotFound);
    auto fifo = PosixUncachedFileReader(dal_traits::FsEntry{"/nonexistent", nullptr, 0, DT_FIFO}).read_all_into(none, 100);
    ASSERT_TRUE(fifo.has_value() && !fifo->has_value());
    EXPECT_EQ(model_types::dump(fifo->error()), "Custom { kind: InvalidInput, error: \"not a regular file\" }");
}

// A matched file is opened once: one no longer than the match phase's prefix is not read again, and a
// longer one stays open from the head read for the whole read, which sees what was appended meanwhile.
TEST(PosixEntryReader, TheMatchAndExtractPhasesOpenAFileOnce) {
    test_support::TempDir dir;
    for (std::size_t size : {std::size_t{1}, std::size_t{1024}, std::size_t{1025}, std::size_t{70000}}) {
        std::string content(size, 'a');
        for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>('a' + i % 26);
        const std::string name = "f" + std::to_string(size);
        dir.write(name, content);
        OpenWatch watch(dir / name);
        scanner_core_common_impls::CachedFileReader<PosixUncachedFileReader> reader{
            PosixUncachedFileReader(listed(dir.path(), name, DT_REG))};
        scanner_core_traits::FileStorageMap map;
        scanner_core_common_impls::populate_match_data(dir / name, reader, map);
        EXPECT_EQ(watch.opens(), 1) << size;
        if (size > 1024) {
            content += "appended";
            std::FILE* f = std::fopen((dir / name).c_str(), "ab");
            ASSERT_NE(f, nullptr);
            std::fputs("appended", f);
            std::fclose(f);
        }
        auto s = scanner_core_common_impls::populate_extract_data(dir / name, reader, map);
        EXPECT_EQ(watch.opens(), size > 1024 ? 1 : 0) << size;  // the append's own open
        const auto whole = s->read_extract_data([](const scanner_core_common_impls::ExtractData& ed) {
            const auto& piece = std::get<scanner_core_common_impls::file_contents_data::Single>(ed.contents->v).contents;
            const auto& bytes = piece.get_if<scanner_core_common_impls::FileContents::Raw>()->bytes;
            return std::string(bytes.begin(), bytes.end());
        });
        EXPECT_EQ(whole, content) << size;
    }
}

// Once released, the file kept open is opened anew for the whole read.
TEST(PosixEntryReader, AReleasedFileIsOpenedAgainForTheWholeRead) {
    test_support::TempDir dir;
    dir.write("f", std::string(5000, 'x'));
    OpenWatch watch(dir / "f");
    PosixUncachedFileReader reader(listed(dir.path(), "f", DT_REG));
    std::vector<std::uint8_t> head;
    ASSERT_TRUE(reader.read_head_into(1024, 4294967296ull, head).has_value());
    EXPECT_EQ(head.size(), 1024u);
    EXPECT_EQ(watch.opens(), 1);
    reader.release_open_file();
    std::vector<std::uint8_t> all;
    auto read = reader.read_all_into(all, 4294967296ull);
    ASSERT_TRUE(read.has_value() && read->has_value());
    EXPECT_EQ(all.size(), 5000u);
    EXPECT_EQ(watch.opens(), 1);
}
