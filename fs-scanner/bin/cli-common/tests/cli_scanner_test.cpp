/*
 * Runs the scan command end to end against temporary trees. Each test builds a configuration with
 * the standard-output sink and calls `run`, which sends standard output to a file for the duration
 * of `scan`. It then checks the returned metrics or error text against the captured output.
 * `HangFs` mounts a FUSE tree whose chosen entries never answer. The watchdog test scans the same
 * configuration file twice per case: the first pass must write a dead letter, and the second must
 * read it and get past the entry.
 */
#include "cli_common/cli_scanner.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>
#include <sstream>

#include "scanner_core_common_impls/content_readers/local_file_readers.hpp"
#include "scanner_core_posix_impls/local_file_readers.hpp"
#include "test_support/temp_dir.hpp"

using namespace std::chrono_literals;
using cli_common::cli_scanner::scan;
using cli_configs::config::DalImpl;
using cli_configs::config::ScannerConfig;

namespace {

class ScanCommand : public ::testing::Test {
protected:
    // Four entries in all: the root, `sub`, an empty file and `notes.txt`. The success test counts
    // on this: the sync walker reports 4 traversed entries and the async one reports 3.
    void SetUp() override {
        dir_ = tmp_.path().string();
        std::filesystem::create_directories(dir_ + "/tree/sub");
        std::ofstream(dir_ + "/tree/empty");
        std::ofstream(dir_ + "/tree/sub/notes.txt") << "nothing to see here\n";
    }

    // A configuration that scans the temporary tree into the standard-output sink.
    ScannerConfig config() const {
        // `dal_impl` is left as the configuration default, so the walker is whatever
        // `make_traversal` picks for it unless a test sets one.
        ScannerConfig c;
        c.config_file_path = dir_ + "/c.yaml";
        c.dal.common_options.included_root_paths = {dir_ + "/tree"};
        c.sink.send_to_stdout = true;
        // Cleared because `scan` uses only the last sink built, and an accumulator sink would be
        // built after the standard-output one and take the scan from it.
        c.sink.send_to_accumulator_server.reset();
        return c;
    }

    // `result` keeps only the failure's text, and `out` holds everything written to standard
    // output while the scan ran.
    struct Outcome {
        std::expected<scan_pipeline::metrics::ScanMetrics, std::string> result;
        std::string out;
    };

    // Watchdog timings of an hour keep it from firing in ordinary tests, and the progress callback
    // swallows every line so none reaches the output.
    static scan_pipeline::local_fs_pipeline::PipelineOptions quiet_options() {
        scan_pipeline::local_fs_pipeline::PipelineOptions options;
        options.watchdog_timings = {std::chrono::hours(1), std::chrono::hours(1)};
        options.progress = {10ms, [](std::string_view) { return true; }};
        return options;
    }

    // The first flush keeps earlier buffered output out of the file. The flush after `scan` pushes
    // the scan's buffered text into the file before descriptor 1 is restored and the file is read
    // back.
    Outcome run(ScannerConfig c, scan_pipeline::local_fs_pipeline::PipelineOptions options = quiet_options()) {
        const std::string file = dir_ + "/stdout.txt";
        std::fflush(stdout);
        const int saved = dup(1);
        FILE* f = std::fopen(file.c_str(), "w");
        dup2(fileno(f), 1);
        // Each path gets the real program's reader: a cached reader over an uncached POSIX one.
        auto factory = [](const std::filesystem::path& p) -> std::unique_ptr<scanner_core_traits::ContentReader> {
            return std::make_unique<
                scanner_core_common_impls::CachedFileReader<scanner_core_posix_impls::PosixUncachedFileReader>>(
                scanner_core_posix_impls::PosixUncachedFileReader(p));
        };
        auto result = scan(std::move(c), fs_scan_models::HostInfo{"machine", "hosty", {"10.0.0.1"}, "Linux 6"},
                           factory, options);
        std::fflush(stdout);
        dup2(saved, 1);
        close(saved);
        std::fclose(f);
        std::ifstream in(file);
        std::stringstream ss;
        ss << in.rdbuf();
        if (!result) return Outcome{std::unexpected(std::move(result.error().text)), ss.str()};
        return Outcome{std::move(*result), ss.str()};
    }

    test_support::TempDir tmp_{"cli_common_test_"};
    std::string dir_;
};

bool starts_with(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// A file system of fuse/hang_fs.py mounted for one test; on every way out its daemon is killed (which
// ends its hung requests with ENOTCONN) and the mount dropped.
class HangFs {
public:
    // Returns unmounted, so `mounted()` is false and the test skips, when `/dev/fuse` or `python3`
    // cannot be used or the mount point cannot be stat'ed. `before.st_dev` is the device to
    // compare against once mounted.
    HangFs(const std::string& mount, const std::vector<std::string>& specs) : mount_(mount) {
        std::filesystem::create_directories(mount);
        struct stat before {};
        if (::access("/dev/fuse", R_OK | W_OK) != 0 || ::access("/usr/bin/python3", X_OK) != 0 ||
            ::stat(mount.c_str(), &before) != 0)
            return;
        std::vector<std::string> args = {"/usr/bin/python3", std::string(TEST_SOURCE_DIR) + "/fuse/hang_fs.py", mount};
        args.insert(args.end(), specs.begin(), specs.end());
        // The child silences its standard output and error and runs the script with the mount
        // point and the specs. `_exit(127)` ends it if `execv` fails, without running the parent's
        // cleanup.
        pid_ = ::fork();
        if (pid_ == 0) {
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        // Polls up to 500 times at 10 ms, about 5 s. The mount counts as done once the mount
        // point's device changes. If the child has already exited, `pid_` becomes -1, the loop
        // stops and `mounted_` stays false.
        for (int i = 0; i < 500 && pid_ > 0; ++i) {
            struct stat now {};
            if (::stat(mount.c_str(), &now) == 0 && now.st_dev != before.st_dev) {
                mounted_ = true;
                return;
            }
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) pid_ = -1;  // could not mount
            std::this_thread::sleep_for(10ms);
        }
    }
    ~HangFs() { stop(); }
    HangFs(const HangFs&) = delete;
    HangFs& operator=(const HangFs&) = delete;

    bool mounted() const { return mounted_; }

    // Safe to call from any thread, more than once.
    void stop() {
        // The lock serialises the watchdog's exit action, run on another thread, with the test's
        // own `stop()` after `run` and the destructor's. Resetting `pid_` and `mounted_` makes the
        // later calls do nothing.
        std::lock_guard lock(mutex_);
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        if (mounted_) {
            // A lazy unmount (`-z`), whose result is ignored, so a mount still busy or already
            // gone does not fail the test.
            const std::string command = "fusermount3 -u -z '" + mount_ + "' 2>/dev/null";
            (void)!std::system(command.c_str());
            mounted_ = false;
        }
    }

private:
    std::string mount_;
    std::mutex mutex_;
    pid_t pid_ = -1;
    bool mounted_ = false;
};

}  // namespace

// One case per early way out of `scan`. `out` checks how far printing got: nothing before the
// sinks are built, the NOTE from `sink_factory` for the no-sink case, and the banners when both
// scans are off, since that check comes after them.
TEST_F(ScanCommand, FailuresBeforeAndAfterTheBanners) {
    const std::string banners = "  ... now scanning [\"" + dir_ + "/tree\"] -- excluding all paths that match []\n"
                                "      at a unlimited filesystem traversal speed\n";
    struct Case {
        const char* name;
        std::function<void(ScannerConfig&)> change;
        std::string error_prefix;
        bool whole_error;  // the error text is exactly error_prefix
        std::string out;
    };
    // The bad exclusion `(` cannot be compiled, so building the walker fails with the roots and
    // exclusions quoted. A default accumulator configuration fails inside
    // `AccumulatorSink::create`. Turning standard output off leaves only the local-file request,
    // which builds no sink.
    const std::vector<Case> cases = {
        {"stateful", [](ScannerConfig& c) { c.dal.dal_impl = DalImpl::StatefulFilesystemTraversal; },
         "Error while scanning the filesystem: MiscError { message: \"`StatefulFilesystemTraversal` is not yet implemented\" }",
         true, ""},
        {"long runner", [](ScannerConfig& c) { c.dal.dal_impl = DalImpl::LongRunnerFsNotify; },
         "Error while scanning the filesystem: MiscError { message: \"`LongRunnerFsNotify` is not yet implemented\" }", true,
         ""},
        {"bad exclusion", [](ScannerConfig& c) { c.dal.common_options.excluded_path_regexes = {"ok", "("}; },
         "Error while scanning the filesystem: DalError { message: \"While scanning roots [\\\"" + dir_ +
             "/tree\\\"] but excluding [\\\"ok\\\", \\\"(\\\"]\", cause: DalInstantiationError { cause: Some(",
         false, ""},
        {"sink cannot be built",
         [](ScannerConfig& c) { c.sink.send_to_accumulator_server = cli_configs::config::AccumulatorSinkConfig{}; },
         "Couldn't instantiate a sink: SinkError { message: \"Error instantiating sink\", cause: AccumulatorClientError {",
         false, ""},
        {"no sink",
         [](ScannerConfig& c) {
             c.sink.send_to_stdout = false;
             c.sink.send_to_local_file = "/tmp/o";
         },
         "No sinks have been configured", true,
         "NOTE: The LocalFileWriter sink is not yet implemented -- not writing to '/tmp/o'\n"},
        {"both scans off",
         [](ScannerConfig& c) {
             c.logic.enabled_scans.filesystem_scan_enabled = false;
             c.logic.enabled_scans.network_scan_enabled = false;
         },
         "Filesystem and Network scans are both disabled, enable one", true, banners},
    };
    // Each case starts from a fresh configuration, so one case's change never carries into the
    // next.
    for (const Case& c : cases) {
        ScannerConfig cfg = config();
        c.change(cfg);
        Outcome o = run(std::move(cfg));
        ASSERT_FALSE(o.result.has_value()) << c.name;
        if (c.whole_error)
            EXPECT_EQ(o.result.error(), c.error_prefix) << c.name;
        else
            EXPECT_TRUE(starts_with(o.result.error(), c.error_prefix)) << c.name << "\n" << o.result.error();
        EXPECT_EQ(o.out, c.out) << c.name;
    }
}

// Both walkers must print the banners, then the standard-output sink's `Hostname:` header, then
// the completion line followed directly by the report. The report ends with its
// `sink_errors_count` line and a blank line.
TEST_F(ScanCommand, SuccessfulScanPrintsBannersSinkOutputCompletionAndReport) {
    for (DalImpl impl : {DalImpl::SyncStatelessFilesystemTraversal, DalImpl::AsyncStatelessFilesystemTraversal}) {
        ScannerConfig cfg = config();
        cfg.dal.dal_impl = impl;
        Outcome o = run(std::move(cfg));
        ASSERT_TRUE(o.result.has_value()) << o.result.error();
        EXPECT_EQ(o.result->traversal_metrics(), nullptr);
        const std::string head = "  ... now scanning [\"" + dir_ + "/tree\"] -- excluding all paths that match []\n"
                                 "      at a unlimited filesystem traversal speed\n"
                                 "Hostname: \"hosty\"\n";
        EXPECT_TRUE(starts_with(o.out, head)) << o.out;
        const std::size_t done = o.out.find("  ... scanning completed!\n\nScanMetrics: \n  running time: ");
        ASSERT_NE(done, std::string::npos) << o.out;
        // sync counts the root and the directory too: tree, sub, empty, notes.txt
        const std::string traversed = impl == DalImpl::SyncStatelessFilesystemTraversal ? "4" : "3";
        EXPECT_NE(o.out.find("\n  traversed_entries_count: " + traversed + " -- ", done), std::string::npos) << o.out;
        EXPECT_NE(o.out.find("\n  excluded_entries_count: 0\n  traversal_errors_count: 0\n", done), std::string::npos);
        const std::string tail = "  sink_errors_count: 0\n\n";
        EXPECT_EQ(o.out.substr(o.out.size() - tail.size()), tail);
    }
}

// The root holds one file, and at 20 files per second each tick is 1000 / 20 = 50 ms, so the scan
// takes at least one tick. The banner also gives the rate in words.
TEST_F(ScanCommand, PacedScanAnnouncesItsRate) {
    ScannerConfig cfg = config();
    cfg.dal.common_options.included_root_paths = {dir_ + "/tree/sub"};
    cfg.logic.throttling_options.maximum_traversed_files_per_second = 20;
    const auto t0 = std::chrono::steady_clock::now();
    Outcome o = run(std::move(cfg));
    ASSERT_TRUE(o.result.has_value()) << o.result.error();
    EXPECT_NE(o.out.find("\n      at a maximum rate of 20 files per second\n"), std::string::npos) << o.out;
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 50ms);  // one path, one tick of 50 ms
}

// The standard-output sink is built first and the accumulator sink last, so only the accumulator's
// failure shows. The banners were printed, but `Hostname:` never was, so the standard-output sink
// was never called.
TEST_F(ScanCommand, OnlyTheLastSinkBuiltReceivesTheScan) {
    // A port nobody listens on: the accumulator's registration fails before anything is scanned.
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    // Binding loopback port 0 lets the system pick a free port, which `getsockname` reads back.
    // Closing the socket leaves the port with no listener.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    close(s);

    ScannerConfig cfg = config();  // the standard-output sink is on
    cli_configs::config::AccumulatorSinkConfig acc;
    acc.tls.reset();
    acc.host = "127.0.0.1";
    acc.port = ntohs(addr.sin_port);
    cfg.sink.send_to_accumulator_server = acc;
    Outcome o = run(std::move(cfg));
    ASSERT_FALSE(o.result.has_value());
    EXPECT_TRUE(starts_with(o.result.error(),
                            "Error in `perform_local_fs_scan()`: SinkError { message: \"`perform_local_fs_scan()`: Sink "
                            "error while scanning filesystem\", cause: AccumulatorClientError {"))
        << o.result.error();
    EXPECT_NE(o.out.find("      at a unlimited filesystem traversal speed\n"), std::string::npos);
    EXPECT_EQ(o.out.find("Hostname:"), std::string::npos);  // the standard-output sink was never called
}

// A fresh self-signed certificate made with `openssl` must come out as exactly one `Ok` record and
// an extracted-metadata count of 1.
TEST_F(ScanCommand, ACertificateBecomesOneScannedObject) {
    const std::string cert = dir_ + "/tree/sub/cert.pem";
    const std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + dir_ +
                            "/key.pem -out " + cert + " -subj /CN=scan-test -days 2 >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    Outcome o = run(config());
    ASSERT_TRUE(o.result.has_value()) << o.result.error();
    const std::size_t at = o.out.find("Ok(Filesystem(FilesystemScannedObject { file_info: FileInfo { file_path: \"" + cert + "\"");
    EXPECT_NE(at, std::string::npos) << o.out;
    EXPECT_EQ(o.result->get_extracted_metadata_count(), 1u) << o.out;
}

// Only a rate of exactly 1 takes the singular `file`. `dump_text_list` quotes each item and
// escapes quotes and newlines inside it.
TEST(ScanCommandTexts, PaceAndLists) {
    using cli_common::cli_scanner::dump_text_list;
    using cli_common::cli_scanner::pace_text;
    EXPECT_EQ(pace_text(1u), "a maximum rate of 1 file per second");
    EXPECT_EQ(pace_text(5u), "a maximum rate of 5 files per second");
    EXPECT_EQ(pace_text(std::nullopt), "a unlimited filesystem traversal speed");
    EXPECT_EQ(dump_text_list({}), "[]");
    EXPECT_EQ(dump_text_list({"/etc"}), "[\"/etc\"]");
    EXPECT_EQ(dump_text_list({"a\"b", "c\nd"}), "[\"a\\\"b\", \"c\\nd\"]");
}

// A status query or a directory listing that never answers (a hung network mount below a root): the watchdog
// names the entry or the directory, dead-lists it and ends the scan with 17 (here its exit action kills the
// file system, which is what ends the hung call), after the record of the file listed before it; the next scan
// passes it by without a look and finishes.
// A name that is not UTF-8 is dead-listed by its bytes: a file or directory beside it whose name reads the
// same as text is scanned. A letter that an older version wrote with U+FFFD for those bytes still skips a
// file whose name reads so, but no directory.
TEST_F(ScanCommand, AHungEntryOrListingIsDeadListedAndPassedByNextTime) {
    const std::string cert = std::string(TEST_SOURCE_DIR) + "/../../scanner-main/tests/fixtures/tree-cert.pem";
    struct Case {
        std::string hung;    // the spec of the entry that hangs
        std::string shown;   // its name in the meltdown's line and its letter
        bool escaped;        // written in the letter's escaped form
        std::vector<std::string> beside;  // more specs
        std::string letters;              // the dead letters before the first scan, below the mount
        std::string found;                // a record the second scan gives, and one it doesn't
        std::string not_found;
    };
    const std::string fffd = "\xef\xbf\xbd";
    // The first two cases hang one entry's status query or listing. The next two give the hung
    // entry a name that is not UTF-8, beside an entry whose name differs in that byte alone; the
    // letter holds the escaped bytes, and the neighbour is still scanned. The last case starts
    // with older letters written with the replacement character: the one for the directory does
    // not skip it, while the one for the file does.
    const Case cases[] = {
        {"hang-getattr:hung", "hung", false, {}, "", "cert.pem", ""},
        {"hang-readdir:hdir", "hdir", false, {}, "", "cert.pem", ""},
        {"hang-getattr:coll\xff.pem", "coll\\xFF.pem", true, {"file:coll\xfe.pem:" + cert}, "", "coll" + fffd + ".pem", ""},
        {"hang-readdir:dir\xe9", "dir\\xE9", true, {"file:dir\xe8/cert.pem:" + cert}, "", "dir" + fffd + "/cert.pem", ""},
        {"hang-readdir:dir\xe9", "dir\\xE9", true, {"file:dir\xe8/cert.pem:" + cert, "file:coll\xfe.pem:" + cert},
         "\n# dl:MOUNT/dir" + fffd + "\n# dl:MOUNT/coll" + fffd + ".pem", "dir" + fffd + "/cert.pem", "coll" + fffd + ".pem"},
    };
    int n = 0;
    for (DalImpl impl : {DalImpl::SyncStatelessFilesystemTraversal, DalImpl::AsyncStatelessFilesystemTraversal}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(impl == DalImpl::SyncStatelessFilesystemTraversal ? "sync " : "async ") +
                         testing::PrintToString(c.hung) + (c.letters.empty() ? "" : " after older letters"));
            const std::string mount = dir_ + "/mnt" + std::to_string(n++);
            std::vector<std::string> specs = {"file:cert.pem:" + cert, "file:notes.txt:" + dir_ + "/tree/sub/notes.txt", c.hung};
            specs.insert(specs.end(), c.beside.begin(), c.beside.end());
            ScannerConfig cfg = config();
            cfg.dal.dal_impl = impl;
            cfg.dal.common_options.included_root_paths = {mount};
            cfg.config_file_path = mount + ".yaml";
            std::string letters = c.letters;
            // `MOUNT` in the older letters becomes this case's mount path, and the letters are
            // written into the configuration file before the first pass.
            for (std::size_t at; (at = letters.find("MOUNT")) != std::string::npos;) letters.replace(at, 5, mount);
            if (!letters.empty()) std::ofstream(cfg.config_file_path) << letters;
            // Pass 0 hangs and dead-lists the entry in the configuration file; pass 1 reads the
            // same file and must finish without the watchdog.
            for (int pass = 0; pass < 2; ++pass) {
                // A fresh mount for each pass. Declaring it inside the loop means its destructor
                // stops the daemon and unmounts on every way out, the skip included.
                HangFs fs(mount, specs);
                if (!fs.mounted()) GTEST_SKIP() << "FUSE cannot be mounted here";
                std::atomic<int> status{-1};
                auto options = quiet_options();
                // A read-ahead window of 8 with 2 workers, and a watchdog that fires after 300 ms
                // with a 10 ms second timing.
                options.read_ahead = {8, 2};  // the walk runs ahead of the files, whatever the machine
                options.watchdog_timings = {300ms, 10ms};
                // Stands in for the process exit, so the test keeps running. It records the status
                // and stops the file system, which is what lets the hung call and the scan return.
                options.watchdog_exit = [&](int s) {
                    status = s;
                    fs.stop();
                };
                // Standard error is captured because the watchdog writes its line there, not to
                // standard output.
                testing::internal::CaptureStderr();
                Outcome o = run(cfg, options);
                const std::string err = testing::internal::GetCapturedStderr();
                fs.stop();
                if (pass == 0) {
                    EXPECT_EQ(status.load(), 17);
                    EXPECT_NE(err.find("## watchdog kicked in after failing to scan files [\"" + mount + "/" + c.shown + "\"]\n"),
                              std::string::npos)
                        << err;
                    // The file must hold exactly the older letters plus one new `# dl:` line. An
                    // escaped name is marked `\esc:` before the path.
                    EXPECT_EQ(test_support::read_file(cfg.config_file_path),
                              letters + "\n# dl:" + (c.escaped ? "\\esc:" : "") + mount + "/" + c.shown);
                    // Listed before the hung entry: its record came in this run.
                    EXPECT_NE(o.out.find("file_path: \"" + mount + "/cert.pem\""), std::string::npos) << o.out;
                } else {
                    // -1 is the value before any exit action, so the watchdog never fired on the
                    // second pass.
                    EXPECT_EQ(status.load(), -1) << err;
                    ASSERT_TRUE(o.result.has_value()) << o.result.error();
                    EXPECT_NE(o.out.find(mount + "/" + c.found), std::string::npos) << o.out;
                    if (!c.not_found.empty()) {
                        EXPECT_EQ(o.out.find(mount + "/" + c.not_found), std::string::npos) << o.out;
                    }
                    EXPECT_EQ(err.find("## watchdog"), std::string::npos) << err;
                }
            }
        }
    }
}
