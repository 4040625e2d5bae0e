// The pipeline's read-ahead changes nothing the scan writes: the same tree scanned with it off and on (and
// with small windows, few or no workers, and budgets of whole files extracted ahead from none to all) gives
// the same standard output, byte for byte once the timing figures are taken out: records, their order,
// counters and error items. The tree holds findings (PEM, DER, chains, PKCS#7, a CSR), files that look like
// DER and are not, empty and oversized (sparse) files, large matched files (a bundle of certificates, DER-like
// and JSON text), files that change between their head read and their whole read (growing, shrinking,
// emptied, made unreadable, removed), an unreadable file and an unreadable directory, symbolic links (to a
// certificate, dangling, to a directory, to itself), a FIFO, a file name that is not UTF-8, and exclusions.

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <cstdio>
#include <optional>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cli_common/cli_scanner.hpp"
#include "scanner_core_common_impls/content_readers/local_file_readers.hpp"
#include "scanner_core_posix_impls/local_file_readers.hpp"
#include "test_support/temp_dir.hpp"

using namespace std::chrono_literals;
using cli_configs::config::DalImpl;
using scan_pipeline::ReadAheadOptions;

namespace {

namespace fs = std::filesystem;

// Root can read anything: while one of these lives, the calling thread (and every thread it starts) runs
// without the capabilities that override file permissions, so that a mode-000 file or directory is as
// unreadable to the scan as it is to anyone else. Does nothing for other users, who don't have them.
class WithoutPermissionOverride {
public:
    WithoutPermissionOverride() {
        if (::geteuid() != 0) return;
        header_.version = _LINUX_CAPABILITY_VERSION_3;
        header_.pid = 0;
        if (::syscall(SYS_capget, &header_, saved_) != 0) return;
        __user_cap_data_struct dropped[2] = {saved_[0], saved_[1]};
        dropped[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        active_ = ::syscall(SYS_capset, &header_, dropped) == 0;
    }
    ~WithoutPermissionOverride() {
        if (active_) ::syscall(SYS_capset, &header_, saved_);
    }
    WithoutPermissionOverride(const WithoutPermissionOverride&) = delete;
    WithoutPermissionOverride& operator=(const WithoutPermissionOverride&) = delete;

private:
    __user_cap_header_struct header_{};
    __user_cap_data_struct saved_[2]{};
    bool active_ = false;
};

bool can_open(const fs::path& p) {
    const int fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

void write_bytes(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The standard output without its timing figures: the running time and the rates.
std::string without_timings(const std::string& out) {
    static const std::regex running("running time: [^\n]*");
    static const std::regex rate(" -- [^ \n]*/s");
    return std::regex_replace(std::regex_replace(out, running, "running time: T"), rate, " -- R/s");
}

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Changes to make to files, each once, right after the file's head read: between the match phase and the
// whole read of the extract phase, wherever they run.
struct Changes {
    std::mutex mutex;
    std::map<std::string, std::function<void()>> after_head;

    void run_after_head(const std::string& path) {
        std::function<void()> change;
        {
            std::lock_guard lock(mutex);
            auto it = after_head.find(path);
            if (it == after_head.end()) return;
            change = std::move(it->second);
            after_head.erase(it);
        }
        change();
    }
};

// A test's reader over the POSIX one, its four operations passed on.
class OverPosixReader : public scanner_core_traits::ContentReader {
public:
    explicit OverPosixReader(const dal_traits::FsEntry& entry) : inner_(entry) {}
    scanner_core_traits::ChunkStream read() const override { return inner_.read(); }
    scanner_core_traits::SizeResult size() const override { return inner_.size(); }
    std::expected<fs_scan_models::Permissions, scanner_core_traits::IoError> permissions() const override {
        return inner_.permissions();
    }
    std::expected<scanner_core_traits::UtcDateTime, scanner_core_traits::IoError> modification_date_time() const override {
        return inner_.modification_date_time();
    }

protected:
    scanner_core_posix_impls::PosixUncachedFileReader inner_;
};

// The POSIX reader, with the changes made after its head read.
class ChangingReader final : public OverPosixReader {
public:
    ChangingReader(const dal_traits::FsEntry& entry, std::shared_ptr<Changes> changes)
        : OverPosixReader(entry), changes_(std::move(changes)) {}

    scanner_core_traits::FileHead read_head(std::uint64_t limit) const override {
        auto head = inner_.read_head(limit);
        changes_->run_after_head(inner_.entry().path);
        return head;
    }
    std::optional<scanner_core_traits::HeadRead> read_head_into(std::uint64_t limit, std::uint64_t max_size,
                                                                std::vector<std::uint8_t>& bytes) const override {
        auto head = inner_.read_head_into(limit, max_size, bytes);
        changes_->run_after_head(inner_.entry().path);
        return head;
    }
    std::optional<std::expected<void, scanner_core_traits::IoError>> read_all_into(std::vector<std::uint8_t>& bytes,
                                                                                std::uint64_t max_size) const override {
        return inner_.read_all_into(bytes, max_size);
    }
    void release_open_file() const override { inner_.release_open_file(); }
    std::optional<std::uint64_t> head_size() const override { return inner_.head_size(); }

private:
    std::shared_ptr<Changes> changes_;
};

class ReadAhead : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        material_ = new test_support::TempDir("read_ahead_material_");
        const std::string m = material_->path().string();
        const std::string cmd =
            "cd " + m +
            " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key -out ca.pem"
            " -subj /CN=read-ahead-ca -days 2"
            " && openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout leaf.key -out leaf.csr"
            " -subj /CN=read-ahead-leaf"
            " && openssl x509 -req -in leaf.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out leaf.pem -days 2"
            " && openssl x509 -in leaf.pem -outform DER -out leaf.der"
            " && cat leaf.pem ca.pem > chain.pem"
            " && openssl crl2pkcs7 -nocrl -certfile chain.pem -out chain.p7b";
        ok_ = std::system((cmd + " >/dev/null 2>&1").c_str()) == 0;
    }
    static void TearDownTestSuite() {
        delete material_;
        material_ = nullptr;
    }

    void SetUp() override {
        if (!ok_) GTEST_SKIP() << "openssl could not make the certificates";
        root_ = tmp_.path() / "tree";
        make_tree();
    }

    // Files of every kind, spread over directories of different sizes and depths.
    void make_tree() {
        const fs::path m = material_->path();
        const std::vector<std::string> material = {"ca.pem", "leaf.pem", "leaf.der", "chain.pem", "chain.p7b", "leaf.csr"};
        std::string text;
        for (int i = 0; i < 200; ++i) text += "line " + std::to_string(i) + " of some ordinary text\n";
        std::string binary;
        for (int i = 0; i < 3000; ++i) binary.push_back(static_cast<char>((i * 131 + 7) % 256));
        int n = 0;
        for (int d = 0; d < 12; ++d) {
            fs::path dir = root_ / ("d" + std::to_string(d));
            for (int depth = 0; depth < d % 4; ++depth) dir /= "deeper";
            fs::create_directories(dir);
            for (int f = 0; f < 3 + (d * 7) % 29; ++f, ++n) {
                const fs::path p = dir / ("f" + std::to_string(f));
                switch (n % 9) {
                    case 0: fs::copy_file(m / material[(n / 9) % material.size()], p.string() + ".crt"); break;
                    case 1: write_bytes(p.string() + ".txt", text.substr(0, 100 + (n * 37) % 5000)); break;
                    case 2: write_bytes(p.string() + ".bin", "0" + binary.substr(0, (n * 53) % 2900)); break;  // DER-like
                    case 3: write_bytes(p.string() + ".empty", ""); break;
                    case 4: write_bytes(p.string() + ".bin", binary.substr(n % 100)); break;
                    case 5: write_bytes(p.string() + ".skip", read_bytes(m / "leaf.pem")); break;  // excluded
                    default: write_bytes(p.string() + ".log", text.substr(n % 300, 700)); break;
                }
            }
        }
        fs::create_directories(root_ / "excluded");
        fs::copy_file(m / "ca.pem", root_ / "excluded" / "ca.pem");
        fs::copy_file(m / "leaf.pem", root_ / "d3" / "deeper" / "deeper" / "deeper" / "leaf.pem");
        write_bytes(root_ / "d1" / std::string("name-\xff-not-utf8.pem"), read_bytes(m / "chain.pem"));

        // Links: to a certificate (followed), dangling, to a directory, to itself.
        fs::create_symlink(m / "ca.pem", root_ / "d2" / "link-to-cert");
        fs::create_symlink(root_ / "missing", root_ / "d2" / "dangling");
        fs::create_symlink(root_ / "d4", root_ / "d2" / "link-to-dir");
        fs::create_symlink(root_ / "d2" / "loop", root_ / "d2" / "loop");
        EXPECT_EQ(::mkfifo((root_ / "d5" / "fifo").c_str(), 0600), 0);

        // Sizes the match phase never opens: above 4294967296 bytes (sparse), and one of exactly that size.
        for (const auto& [name, size] : {std::pair{"huge", 4294967297LL}, std::pair{"largest", 4294967296LL}}) {
            const int fd = ::open((root_ / "d6" / name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
            ASSERT_GE(fd, 0);
            EXPECT_EQ(::ftruncate(fd, size), 0);
            ::close(fd);
        }

        // Unreadable: a certificate, and a directory holding another one.
        fs::copy_file(m / "leaf.pem", root_ / "d7" / "locked.pem");
        fs::create_directories(root_ / "d8" / "locked-dir");
        fs::copy_file(m / "ca.pem", root_ / "d8" / "locked-dir" / "ca.pem");
        EXPECT_EQ(::chmod((root_ / "d7" / "locked.pem").c_str(), 0), 0);
        EXPECT_EQ(::chmod((root_ / "d8" / "locked-dir").c_str(), 0), 0);

        // Large matched files: a bundle of 400 certificates, DER-like bytes and a JSON text.
        fs::create_directories(root_ / "large");
        std::string bundle;
        for (int i = 0; i < 200; ++i) bundle += read_bytes(m / "chain.pem");
        write_bytes(root_ / "large" / "bundle.pem", bundle);
        std::string der_like = "0";
        while (der_like.size() < 1500000) der_like += binary;
        write_bytes(root_ / "large" / "der-like.bin", der_like);
        std::string json = "{\"items\": [";
        for (int i = 0; i < 8000; ++i) json += (i ? ", " : "") + std::string("{\"n\": ") + std::to_string(i) + ", \"kid\": \"k\"}";
        write_bytes(root_ / "large" / "items.json", json + "]}\n");
    }

    // Files that change after their head read, made anew for every scan.
    std::shared_ptr<Changes> make_changing_files() {
        const fs::path m = material_->path();
        const fs::path dir = root_ / "changing";
        if (!changing_files_) return std::make_shared<Changes>();
        if (fs::exists(dir)) {
            ::chmod((dir / "made-unreadable.pem").c_str(), 0644);
            fs::remove_all(dir);
        }
        fs::create_directories(dir);
        const std::string chain = read_bytes(m / "chain.pem");  // longer than the head
        auto changes = std::make_shared<Changes>();
        // Every scan sees the same modification times, before and after the change.
        auto same_time = [](const fs::path& p) {
            const struct timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
            ::utimensat(AT_FDCWD, p.c_str(), times, 0);
        };
        auto change = [&](const std::string& name, const std::string& bytes, std::function<void(const fs::path&)> what) {
            const fs::path p = dir / name;
            write_bytes(p, bytes);
            same_time(p);
            changes->after_head[p.string()] = [p, what, same_time] {
                what(p);
                same_time(p);
            };
        };
        change("grows.pem", chain, [chain](const fs::path& p) {
            std::ofstream(p, std::ios::binary | std::ios::app) << chain << chain;
        });
        change("grows-large.bin", "0" + chain, [](const fs::path& p) {
            std::ofstream(p, std::ios::binary | std::ios::app) << std::string(600000, 'x');
        });
        change("shrinks.pem", chain, [](const fs::path& p) { fs::resize_file(p, 700); });
        change("emptied.pem", chain, [](const fs::path& p) { fs::resize_file(p, 0); });
        change("made-unreadable.pem", chain, [](const fs::path& p) { ::chmod(p.c_str(), 0); });
        change("removed.pem", chain, [](const fs::path& p) { fs::remove(p); });
        return changes;
    }

    std::string scan(DalImpl walker, ReadAheadOptions read_ahead) {
        cli_configs::config::ScannerConfig c;
        c.config_file_path = (tmp_ / "c.yaml").string();
        c.dal.dal_impl = walker;
        c.dal.common_options.included_root_paths = {root_.string()};
        c.dal.common_options.excluded_path_regexes = {"/excluded/", "\\.skip$"};
        c.sink.send_to_stdout = true;
        c.sink.send_to_accumulator_server.reset();

        scan_pipeline::local_fs_pipeline::PipelineOptions options;
        options.watchdog_timings = {std::chrono::hours(1), std::chrono::hours(1)};
        options.progress = {10ms, [](std::string_view) { return true; }};
        options.read_ahead = read_ahead;
        auto factory = [changes = make_changing_files()](
                           const dal_traits::FsEntry& e) -> std::unique_ptr<scanner_core_traits::ContentReader> {
            return std::make_unique<scanner_core_common_impls::CachedFileReader<ChangingReader>>(ChangingReader(e, changes));
        };

        const std::string file = (tmp_ / "stdout.txt").string();
        std::fflush(stdout);
        const int saved = ::dup(1);
        FILE* f = std::fopen(file.c_str(), "w");
        ::dup2(::fileno(f), 1);
        auto result = cli_common::cli_scanner::scan(std::move(c), fs_scan_models::HostInfo{"machine", "hosty", {}, "Linux"},
                                                    factory, options);
        std::fflush(stdout);
        ::dup2(saved, 1);
        ::close(saved);
        std::fclose(f);
        EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().text);
        return without_timings(read_bytes(file));
    }

    static inline test_support::TempDir* material_ = nullptr;
    static inline bool ok_ = false;
    test_support::TempDir tmp_{"read_ahead_test_"};
    fs::path root_;
    bool changing_files_ = true;
};

TEST_F(ReadAhead, ScansWithAndWithoutItWriteTheSame) {
    WithoutPermissionOverride unprivileged;
    const bool unreadable = !can_open(root_ / "d7" / "locked.pem");
    if (!unreadable)
        std::cerr << "note: mode-000 files stay readable here (root with the permission override, which could not be "
                     "dropped); the tree's unreadable file and directory are scanned as readable ones\n";

    // Budgets: the default; one below the large files (extracted at their turn); one below every file; none.
    const std::uint64_t budget = scan_pipeline::default_read_ahead().bytes;
    const std::vector<ReadAheadOptions> variants = {
        scan_pipeline::default_read_ahead(), {1, 1, budget}, {3, 0, budget}, {7, 5, 1}, {64, 2, 64 << 10},
        {128, 5, 300 << 10}, {16, 3, 0}};
    for (DalImpl walker : {DalImpl::AsyncStatelessFilesystemTraversal, DalImpl::SyncStatelessFilesystemTraversal}) {
        const bool sync = walker == DalImpl::SyncStatelessFilesystemTraversal;
        SCOPED_TRACE(sync ? "depth-first walker" : "breadth-first walker");
        const std::string off = scan(walker, {});

        // What the tree must give, so that the comparison is not between two empty scans.
        EXPECT_GE(count(off, "Ok(Filesystem("), 20u) << off;
        EXPECT_NE(off.find("-not-utf8.pem"), std::string::npos) << off;
        EXPECT_NE(off.find("link-to-cert\""), std::string::npos) << off;
        EXPECT_EQ(off.find("/tree/excluded/"), std::string::npos) << off;
        EXPECT_EQ(off.find(".skip\""), std::string::npos) << off;
        EXPECT_EQ(off.find("\"huge\""), std::string::npos) << off;
        EXPECT_NE(off.find("/large/bundle.pem\""), std::string::npos) << off;
        EXPECT_NE(off.find("/changing/grows.pem\""), std::string::npos) << off;
        EXPECT_NE(off.find("removed.pem\\\" permissions"), std::string::npos) << off;  // gone before its attributes
        if (unreadable) {
            EXPECT_EQ(off.find("locked.pem"), std::string::npos) << off;
            EXPECT_NE(off.find(sync ? "Error traversing through path" : "Error traversing through directory"),
                      std::string::npos)
                << off;
        }

        for (const ReadAheadOptions& v : variants) {
            SCOPED_TRACE("read-ahead of " + std::to_string(v.files) + " files, " + std::to_string(v.workers) + " workers");
            EXPECT_EQ(scan(walker, v), off);
        }
    }
}

// The directories the lister and the read-ahead hold open stay within the process's descriptor limit: a tree
// of many one-file directories scanned under a low limit gives no error, and the same as without read-ahead.
TEST_F(ReadAhead, ManySmallDirectoriesUnderALowDescriptorLimit) {
    fs::remove_all(root_);
    changing_files_ = false;
    for (int d = 0; d < 300; ++d) {
        fs::create_directories(root_ / ("d" + std::to_string(d)));
        write_bytes(root_ / ("d" + std::to_string(d)) / "f", d % 10 == 0 ? read_bytes(material_->path() / "ca.pem") : "x");
    }
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    struct rlimit low = saved;
    low.rlim_cur = 128;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    const std::string off = scan(DalImpl::AsyncStatelessFilesystemTraversal, {});
    const std::string on = scan(DalImpl::AsyncStatelessFilesystemTraversal, scan_pipeline::default_read_ahead());
    ::setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(count(on, "Ok(Filesystem("), 30u) << on;
    EXPECT_EQ(on.find("Err("), std::string::npos) << on;
    EXPECT_EQ(on, off);
}

// Counts the readers alive at once: more than one only when files are taken ahead of their turn.
struct ReaderCount {
    std::atomic<int> alive{0};
    std::atomic<int> most{0};
};

class CountedReader final : public OverPosixReader {
public:
    CountedReader(std::shared_ptr<ReaderCount> count, const dal_traits::FsEntry& entry)
        : OverPosixReader(entry), count_(std::move(count)) {
        const int now = ++count_->alive;
        int most = count_->most.load();
        while (now > most && !count_->most.compare_exchange_weak(most, now)) {
        }
    }
    ~CountedReader() override { --count_->alive; }

private:
    std::shared_ptr<ReaderCount> count_;
};

// A paced traversal is never read ahead: each file gets its reader at its turn, one at a time.
TEST(ReadAheadAndPacing, APacedScanTakesOneFileAtATime) {
    test_support::TempDir tmp{"read_ahead_paced_"};
    fs::create_directories(tmp / "tree");
    for (int i = 0; i < 6; ++i) write_bytes(tmp / "tree" / ("f" + std::to_string(i)), "some text " + std::to_string(i));
    for (const std::optional<std::uint32_t> rate : {std::optional<std::uint32_t>{}, std::optional<std::uint32_t>{200}}) {
        cli_configs::config::ScannerConfig c;
        c.config_file_path = (tmp / "c.yaml").string();
        c.dal.common_options.included_root_paths = {(tmp / "tree").string()};
        c.logic.throttling_options.maximum_traversed_files_per_second = rate;
        c.sink.send_to_stdout = true;
        c.sink.send_to_accumulator_server.reset();
        scan_pipeline::local_fs_pipeline::PipelineOptions options;
        options.watchdog_timings = {std::chrono::hours(1), std::chrono::hours(1)};
        options.progress = {10ms, [](std::string_view) { return true; }};
        options.read_ahead = {4, 2};
        auto count = std::make_shared<ReaderCount>();
        auto factory = [count](const dal_traits::FsEntry& e) -> std::unique_ptr<scanner_core_traits::ContentReader> {
            return std::make_unique<CountedReader>(count, e);
        };
        std::fflush(stdout);
        const int saved = ::dup(1);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        ::dup2(null, 1);
        auto result = cli_common::cli_scanner::scan(std::move(c), fs_scan_models::HostInfo{}, factory, options);
        std::fflush(stdout);
        ::dup2(saved, 1);
        ::close(saved);
        ::close(null);
        ASSERT_TRUE(result.has_value()) << result.error().text;
        if (rate)
            EXPECT_EQ(count->most.load(), 1) << "paced";
        else
            EXPECT_GT(count->most.load(), 1) << "not paced: the files are taken ahead";
    }
}

}  // namespace
