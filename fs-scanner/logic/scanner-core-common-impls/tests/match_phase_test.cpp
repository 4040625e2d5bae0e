/*
 * Tests the match phase, which fills one shared per-path storage in a FileStorageMap with
 * MatchData: a readable flag, PEM and DER flags, and up to the first 1024 bytes as contents.
 * populate_match_data checks the path, asks the reader for the size, then reads one stream once
 * for both the readability test and the prefix. Later calls with the same map reuse the filled
 * storage. FakeReader follows a Script of chunks, size overrides and errors, and counts read()
 * calls and pulled items, which the tests use to show what was not read.
 */
#include "scanner_core_common_impls/match_phase.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "fake_reader.hpp"
#include "scanner_core_common_impls/content_readers/local_file_readers.hpp"
#include "scanner_core_common_impls/shared_match_and_extract.hpp"
#include "test_support/temp_dir.hpp"

using namespace scanner_core_common_impls;
using test_support::FakeReader;
using test_support::Script;
using IoError = scanner_core_traits::IoError;

namespace {

// Flattened result for comparison: the three flags and the prefix length, which is absent when no
// contents were kept.
struct Outcome {
    bool readable, is_pem, is_der;
    std::optional<std::size_t> contents;
    bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
    return os << "{readable " << o.readable << ", pem " << o.is_pem << ", der " << o.is_der << ", contents "
              << (o.contents ? std::to_string(*o.contents) : "none") << "}";
}

// A populated MatchData must carry all three flags before its accessors turn them into bools.
Outcome outcome_of(const MatchData& md) {
    EXPECT_TRUE(md.populated);
    EXPECT_TRUE(md.readable && md.is_pem && md.is_der) << "no flag may stay absent";
    return {md.is_readable(), md.pem(), md.der(),
            md.contents ? std::optional<std::size_t>(md.contents->size()) : std::nullopt};
}

// Each call uses a fresh map, so each run fills its own storage and reads the reader anew.
Outcome run(const std::filesystem::path& path, const scanner_core_traits::ContentReader& reader) {
    FileStorageMap map;
    auto s = populate_match_data(path, reader, map);
    return s->read_match_data([](const MatchData& md) { return outcome_of(md); });
}

}  // namespace

class MatchPhase : public ::testing::Test {
protected:
    // regular is declared after dir, so the directory already exists when the file is written into
    // it.
    test_support::TempDir dir;
    // An existing regular file: the path-level tests pass, and the fake reader decides the rest.
    std::filesystem::path regular = dir.write("regular", "x");
};

TEST_F(MatchPhase, ReadabilityFromSizeAndFirstItem) {
    struct Case {
        const char* name;
        Script script;
        Outcome expected;
    };
    // Each case starts from a script holding the single chunk "hello" and changes only what it
    // tests.
    auto with = [](auto f) {
        Script s;
        s.chunks = {"hello"};
        f(s);
        return s;
    };
    // A size up to 2^32 = 4294967296 bytes is readable, and one more byte is not. A size of 0, no
    // size or a size error makes the file unreadable. On the first item, EACCES, EPERM and ENOENT
    // make the file unreadable, while EIO keeps it readable with no contents. An error after data
    // also drops the prefix, while a stream with no items is readable with 0 bytes. The reported
    // size does not bound contents: "size 2^32" still keeps the 5 bytes of "hello".
    const std::vector<Case> cases = {
        {"100 bytes", with([](Script& s) { s.chunks = {std::string(100, 'a')}; }), {true, false, false, 100}},
        {"size 2^32", with([](Script& s) { s.size_override = 4294967296ull; }), {true, false, false, 5}},
        {"size 2^32 + 1", with([](Script& s) { s.size_override = 4294967297ull; }), {false, false, false, {}}},
        {"size 0", with([](Script& s) { s.size_override = 0; }), {false, false, false, {}}},
        {"size absent", with([](Script& s) { s.size_absent = true; }), {false, false, false, {}}},
        {"size error", with([](Script& s) { s.size_error = IoError::from_errno(EIO); }), {false, false, false, {}}},
        {"first item EACCES", with([](Script& s) { s.chunks = {}; s.error = IoError::from_errno(EACCES); s.size_override = 5; }),
         {false, false, false, {}}},
        {"first item EPERM", with([](Script& s) { s.chunks = {}; s.error = IoError::from_errno(EPERM); s.size_override = 5; }),
         {false, false, false, {}}},
        {"first item ENOENT", with([](Script& s) { s.chunks = {}; s.error = IoError::from_errno(ENOENT); s.size_override = 5; }),
         {false, false, false, {}}},
        {"first item EIO", with([](Script& s) { s.chunks = {}; s.error = IoError::from_errno(EIO); s.size_override = 5; }),
         {true, false, false, {}}},
        {"error after the first chunk", with([](Script& s) { s.error = IoError::from_errno(EIO); s.size_override = 2000; }),
         {true, false, false, {}}},
        {"no item at all", with([](Script& s) { s.chunks = {}; s.size_override = 5; }), {true, false, false, 0}},
    };
    // Each case gets its own reader over a copy of its script, so one case's pulls cannot shift
    // another's.
    for (const auto& c : cases) {
        FakeReader reader(std::make_shared<Script>(c.script));
        EXPECT_EQ(run(regular, reader), c.expected) << c.name;
    }
}

TEST_F(MatchPhase, EmptyFileIsNeverRead) {
    // The empty file is turned away before read() is ever called.
    FakeReader reader(test_support::chunks_script({}));
    EXPECT_EQ(run(regular, reader), (Outcome{false, false, false, {}}));
    EXPECT_EQ(reader.counters().reads.load(), 0);
}

TEST_F(MatchPhase, PathsThatAreNotRegularFilesAreNeverRead) {
    const auto dir_path = dir.path() / "sub";
    std::filesystem::create_directory(dir_path);
    const auto fifo = dir.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto dangling = dir.path() / "dangling";
    std::filesystem::create_symlink(dir.path() / "missing", dangling);
    const auto to_dir = dir.path() / "to-dir";
    std::filesystem::create_directory_symlink(dir_path, to_dir);
    const auto to_file = dir.path() / "to-file";
    std::filesystem::create_symlink(regular, to_file);

    // A directory, a FIFO, a dangling symlink, a symlink to a directory and a missing path all
    // fail the path check with no read.
    for (const auto& p : {dir_path, fifo, dangling, to_dir, dir.path() / "missing"}) {
        FakeReader reader(test_support::chunks_script({"data"}));
        EXPECT_EQ(run(p, reader), (Outcome{false, false, false, {}})) << p;
        EXPECT_EQ(reader.counters().reads.load(), 0) << p;
    }
    FakeReader reader(test_support::chunks_script({"data"}));
    // Symlinks are followed: the link to the regular file is read, and "data" gives 4 bytes.
    EXPECT_EQ(run(to_file, reader), (Outcome{true, false, false, 4}));
}

TEST_F(MatchPhase, PrefixIsExactlyTheFirst1024BytesAndReadsNoFurther) {
    auto counters = std::make_shared<test_support::Counters>();
    FakeReader reader(test_support::chunks_script({std::string(1000, 'a'), std::string(1000, 'b'), std::string(1000, 'c')}),
                      counters);
    FileStorageMap map;
    auto s = populate_match_data(regular, reader, map);
    {
        std::shared_lock lock(s->match_data_lock);
        ASSERT_TRUE(s->match_data.contents.has_value());
        const auto& c = *s->match_data.contents;
        // 1024 = 1000 bytes of 'a' plus 24 of 'b', so index 999 holds the last 'a' and indexes
        // 1000 through 1023 hold 'b'.
        ASSERT_EQ(c.size(), 1024u);
        EXPECT_EQ(c[999], 'a');
        EXPECT_EQ(c[1000], 'b');
        EXPECT_EQ(c[1023], 'b');
    }
    EXPECT_EQ(counters->reads.load(), 1) << "one look serves the readability test and the prefix";
    // The second chunk fills the prefix, so the stream is not pulled a third time.
    EXPECT_EQ(counters->items_pulled.load(), 2) << "the third chunk is never requested";

    // A second fill reads nothing and gives the same storage.
    auto again = populate_match_data(regular, reader, map);
    // Same map and same path: the storage is already populated, so nothing is read again.
    EXPECT_EQ(again.get(), s.get());
    EXPECT_EQ(counters->reads.load(), 1);

    // 5000 bytes in 16 KiB chunks: the first 1024.
    FakeReader big(test_support::chunks_script({std::string(5000, 'z')}));
    EXPECT_EQ(run(regular, big), (Outcome{true, false, false, 1024}));
}

TEST_F(MatchPhase, CachedReaderMatchPhaseLoadsNoWholeFile) {
    CachedFileReader<FakeReader> reader{FakeReader(test_support::chunks_script({std::string(3000, '0')}))};
    // '0' is byte 0x30, so the DER flag is set. The reader's whole-file cache stays empty: the
    // match phase takes only the prefix from the stream.
    EXPECT_EQ(run(regular, reader), (Outcome{true, false, true, 1024}));
    EXPECT_FALSE(reader.cached_contents().has_value());
}

TEST_F(MatchPhase, PemAndDerFlags) {
    const std::string cert_header = "-----BEGIN CERTIFICATE-----\nMIIB\n";
    // The header starts at byte 1010, so its 27 characters would end at 1037, past the 1024-byte
    // prefix.
    std::string at_1010(1010, '#');
    at_1010 += cert_header;
    // cut_char is 1025 bytes long, so its 1024-byte prefix ends with the lone first byte of a
    // two-byte character.
    std::string cut_char = cert_header;
    cut_char.resize(1023, 'x');
    cut_char += "\xC3\xA9";  // byte 1024 cuts the two-byte character
    std::string latin1_and_cut = "caf\xE9\n" + cert_header;
    latin1_and_cut.resize(1023, 'x');
    latin1_and_cut += "\xC3\xA9";
    struct Case {
        const char* name;
        std::string bytes;
        bool pem, der;
    };
    // The prefix must be valid UTF-8, except for a character cut at the limit when the file goes
    // on past it. The label after BEGIN must be non-empty and free of dots and hyphens. It may
    // follow whitespace, including a line break, a no-break space or an ideographic space, but not
    // a zero-width space. BEGIN must be upper-case, and extra dashes are allowed. DER is set when
    // the first byte is 0x30, even for text starting with '0'.
    const std::vector<Case> cases = {
        {"certificate header", cert_header, true, false},
        {"comments first", "# a comment\n# another\n" + cert_header, true, false},
        {"header cut by the 1024-byte limit", at_1010, false, false},
        {"empty label", "-----BEGIN-----\n", false, false},
        {"label with a dot", "-----BEGIN X.509-----", false, false},
        {"label with a hyphen", "-----BEGIN CERT-REQ-----", false, false},
        {"label on the next line", "-----BEGIN\nCERTIFICATE-----", true, false},
        {"ideographic space", "-----BEGIN\xE3\x80\x80X-----", true, false},
        {"no-break space", "-----BEGIN\xC2\xA0X-----", true, false},
        {"zero-width space", "-----BEGIN\xE2\x80\x8BX-----", false, false},
        {"lower case", "-----begin x-----", false, false},
        {"extra dashes", "------BEGIN X------", true, false},
        {"Latin-1 byte before the header", "caf\xE9\n" + cert_header, false, false},
        {"character cut at byte 1024", cut_char, true, false},
        {"file ending in a cut character", cut_char.substr(0, 1024), false, false},
        {"Latin-1 byte, then a character cut at byte 1024", latin1_and_cut, false, false},
        {"DER first byte", std::string("\x30\x82\x01\x00", 4), false, true},
        {"text starting with 0", "0-----BEGIN X-----", true, true},
        {"first byte 0x31", std::string("\x31\x00", 2), false, false},
    };
    for (const auto& c : cases) {
        FakeReader reader(test_support::chunks_script({c.bytes}));
        FileStorageMap map;
        // match_pem_or_der answers whether either flag is set, and leaves both flags in the map's
        // storage for the checks below.
        EXPECT_EQ(match_pem_or_der(regular, reader, map), c.pem || c.der) << c.name;
        auto s = get_storage(map);
        std::shared_lock lock(s->match_data_lock);
        EXPECT_EQ(s->match_data.pem(), c.pem) << c.name;
        EXPECT_EQ(s->match_data.der(), c.der) << c.name;
    }
}

TEST_F(MatchPhase, ReadContentsNReportsTheErrorWithPathAndCount) {
    auto script = test_support::chunks_script({"abc"});
    script->error = IoError::from_errno(EACCES);
    FakeReader reader(script);
    // On failure the message names the byte count and the path, quoted with its inner quotes
    // escaped. to_string quotes the whole message again, so each of those backslashes and quotes
    // is escaped a second time.
    auto r = read_contents_n("/some/\"quoted\"", reader, 10);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().to_string(),
              "MiscError { message: \"Error while extracting 10 bytes from file \\\"/some/\\\\\\\"quoted\\\\\\\"\\\": "
              "Permission denied (os error 13)\" }");
    FakeReader ok(test_support::chunks_script({"ab", "cd", "ef"}));
    // A count may span chunks: 3 takes "ab" and the 'c' of "cd". Asking for more than the stream
    // holds returns all 6 bytes, not an error. Each call reads from the start again.
    EXPECT_EQ(read_contents_n("p", ok, 3).value(), (std::vector<std::uint8_t>{'a', 'b', 'c'}));
    EXPECT_EQ(read_contents_n("p", ok, 100).value().size(), 6u);
}

TEST_F(MatchPhase, SharedExtractorFillsTheCacheAndAnswersFalse) {
    // For both PEM and DER input, matches answers false but leaves the match data filled. The
    // later match_pem_or_der and extract reuse that data, so reads stays at 1 after all three
    // calls, and extract succeeds with nothing extracted.
    SharedMatchAndExtract shared;
    for (const std::string& bytes : {std::string("-----BEGIN CERTIFICATE-----"), std::string("\x30\x00", 2)}) {
        FakeReader reader(test_support::chunks_script({bytes}));
        FileStorageMap map;
        EXPECT_FALSE(shared.matches(regular, reader, map));
        EXPECT_TRUE(get_storage(map)->match_data_populated.load());
        EXPECT_TRUE(match_pem_or_der(regular, reader, map));
        auto extracted = shared.extract(regular, reader, map);
        ASSERT_TRUE(extracted.has_value());
        EXPECT_FALSE(extracted->has_value());
        EXPECT_EQ(reader.counters().reads.load(), 1);
    }
}

TEST_F(MatchPhase, ConcurrentFillsHappenOnce) {
    // Each read takes a while, so the second caller arrives while the first holds the write lock.
    class SlowReader final : public scanner_core_traits::ContentReader {
    public:
        explicit SlowReader(FakeReader inner) : inner_(std::move(inner)) {}
        scanner_core_traits::ChunkStream read() const override {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            return inner_.read();
        }
        scanner_core_traits::SizeResult size() const override { return inner_.size(); }
        std::expected<fs_scan_models::Permissions, IoError> permissions() const override { return inner_.permissions(); }
        std::expected<scanner_core_traits::UtcDateTime, IoError> modification_date_time() const override {
            return inner_.modification_date_time();
        }
        FakeReader inner_;
    };
    SlowReader reader{FakeReader(test_support::chunks_script({"-----BEGIN X-----"}))};
    FileStorageMap map;
    auto storage = get_storage(map);  // the storage exists before the two callers race on it
    std::thread a([&] { populate_match_data(regular, reader, map); });
    std::thread b([&] { populate_match_data(regular, reader, map); });
    a.join();
    b.join();
    // A single read in total shows that the second thread took the first one's result rather than
    // filling again.
    EXPECT_EQ(reader.inner_.counters().reads.load(), 1);
    EXPECT_TRUE(storage->read_match_data([](const MatchData& md) { return md.populated && md.pem(); }));
}
