// The configuration file is never lost or cut by the program's writes: concurrent rewrites, a write
// beyond the file size limit, a configuration that is a symbolic link, and a rewrite that keeps the
// dead letters and still skips their paths; and a rewrite by a scanner that is not root.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.hpp"
#include "test_support/as_nobody.hpp"

#ifndef FIXTURES_DIR
#error "FIXTURES_DIR must name the directory of the end-to-end fixtures"
#endif

namespace {

namespace fs = std::filesystem;
using e2e::describe;
using e2e::ok_lines;
using e2e::TempDir;

const fs::path kFixtures = FIXTURES_DIR;

std::vector<std::string> entries_of(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ProgramConfigWrites, ConcurrentRewritesNeverLeaveTheFileOrItsBackupMissingEmptyOrCut) {
    TempDir t;
    fs::create_directory(t / "tree");
    const fs::path config = t / "c.ron";
    const fs::path backup = t / "c.ron~";
    // Without a sink the run ends right after the configuration step. The roots come from the file only, so a
    // file replaced by the defaults shows; the many exclusions make each write take a while.
    const std::string root_line = "\"" + (t / "tree").string() + "\",";
    std::string initial = "{\n    \"included_root_paths\": [\n        " + root_line +
                          "\n    ],\n    \"excluded_path_regexes\": [\n";
    for (int i = 0; i < 400; ++i) {
        initial += "        \"/excluded/" + std::string(60, 'x') + std::to_string(i) + "\",\n";
    }
    initial += "    ],\n}\n/* first */\n";
    e2e::write_file(config, initial);
    // The complete texts: the first one, and every rewrite's (the map, then the header in one comment).
    const auto complete = [&](const std::string& text) {
        return text == initial || (text.starts_with("{\n") && text.find(root_line) != std::string::npos &&
                                   text.ends_with("\n\n*/\n"));
    };

    std::atomic<bool> running{true};
    std::atomic<int> reads{0};
    std::vector<std::string> faults;
    std::thread watcher([&] {
        while (running) {
            for (const fs::path& p : {config, backup}) {
                const bool exists = fs::exists(p);
                if (!exists && p == backup) continue;  // there is none before the first rewrite
                const std::string text = exists ? e2e::read_file(p) : std::string{};
                if (!complete(text) && faults.size() < 5) {
                    faults.push_back(p.filename().string() + (exists ? ": " + text.substr(0, 200) : ": missing"));
                }
            }
            ++reads;
        }
    });
    // Two waves of processes started at once, so that their rewrites meet.
    constexpr int kWaves = 2;
    constexpr int kProcesses = 4;
    std::vector<std::string> failures;
    std::mutex failures_mutex;
    for (int wave = 0; wave < kWaves; ++wave) {
        std::vector<std::thread> runs;
        for (int i = 0; i < kProcesses; ++i) {
            runs.emplace_back([&, tag = std::to_string(wave) + "-" + std::to_string(i)] {
                auto r = e2e::run_scanner(
                    {"-c", config.string(), "--write-effective-config", "--excluded-path-regexes", tag},
                    e2e::in(t.path()));
                if (!(r.exited && r.status == 1 && r.err == "Error: \"No sinks have been configured\"\n")) {
                    std::lock_guard lock(failures_mutex);
                    failures.push_back(describe(r));
                }
            });
        }
        for (auto& run : runs) run.join();
    }
    running = false;
    watcher.join();

    EXPECT_TRUE(failures.empty()) << failures.size() << " runs failed, the first: " << failures.front();
    EXPECT_TRUE(faults.empty()) << faults.size() << " faults after " << reads << " reads, the first: " << faults[0];
    EXPECT_GT(reads, 10);
    const std::string last = e2e::read_file(config);
    EXPECT_TRUE(complete(last) && last != initial) << last.substr(0, 300);
    EXPECT_TRUE(complete(e2e::read_file(backup)));
    // No fresh file is left behind; the lock file stays.
    EXPECT_EQ(entries_of(t.path()), (std::vector<std::string>{"c.ron", "c.ron.lock", "c.ron~", "tree"}));
}

TEST(ProgramConfigWrites, AWriteBeyondTheFileSizeLimitFailsAndLeavesTheOldFileWhole) {
    TempDir t;
    fs::create_directory(t / "tree");
    // A limit of a few KiB (the shell counts in blocks of 512 or 1024 bytes) in front of the program.
    const std::vector<std::string> limited = {"sh", "-c", "ulimit -f 4 && exec \"$0\" \"$@\""};
    const std::string old_text =
        "included_root_paths:\n- " + (t / "tree").string() + "\nexcluded_path_regexes: []\nsend_to_stdout: true\n";
    e2e::write_file(t / "c.yaml", old_text);
    std::vector<std::string> args = {"-c", (t / "c.yaml").string(), "--write-effective-config"};
    for (int i = 0; i < 20; ++i) {
        args.push_back("--excluded-path-regexes");
        args.push_back(std::string(400, static_cast<char>('a' + i)));
    }
    auto r = e2e::run_scanner(args, e2e::in(t.path(), limited));
    ASSERT_TRUE(r.exited) << "ended by signal " << r.status << "\n" << r.err;
    EXPECT_EQ(r.status, 1) << describe(r);
    EXPECT_EQ(r.err, "Error: \"Error while merging configs & cmd line args: SavingConfig { message: \\\"Error saving "
                     "config into \\\\\\\"" + (t / "c.yaml").string() +
                         "\\\\\\\"\\\", cause: Os { code: 27, kind: FileTooLarge, message: \\\"File too "
                         "large\\\" } }\"\n");
    EXPECT_EQ(e2e::read_file(t / "c.yaml"), old_text);
    EXPECT_EQ(e2e::read_file(t / "c.yaml~"), old_text);

    // The creation of a missing file (with its long documentation block) fails the same way and leaves none.
    auto created = e2e::run_scanner({"-c", (t / "new.ron").string()}, e2e::in(t.path(), limited));
    ASSERT_TRUE(created.exited) << "ended by signal " << created.status << "\n" << created.err;
    EXPECT_EQ(created.status, 1) << describe(created);
    EXPECT_NE(created.err.find("kind: FileTooLarge"), std::string::npos) << created.err;
    EXPECT_EQ(entries_of(t.path()),
              (std::vector<std::string>{"c.yaml", "c.yaml.lock", "c.yaml~", "new.ron.lock", "tree"}));
}

TEST(ProgramConfigWrites, ARewriteKeepsASymbolicLinkAndTheDeadLettersWhichTheRunSkips) {
    TempDir t;
    fs::create_directories(t / "tree");
    fs::copy_file(kFixtures / "tree-cert.pem", t / "tree" / "alive.pem");
    fs::copy_file(kFixtures / "tree-cert.pem", t / "tree" / "dead.pem");
    fs::create_directory(t / "etc");
    const std::string dead_letter = "\n# dl:" + (t / "tree" / "dead.pem").string();
    const std::string old_text = "included_root_paths:\n- /nowhere\nexcluded_path_regexes: []\nsend_to_stdout: true\n" +
                                 dead_letter;
    e2e::write_file(t / "etc" / "c.yaml", old_text);
    fs::create_symlink("etc/c.yaml", t / "c.yaml");

    auto r = e2e::run_scanner(
        {"-c", (t / "c.yaml").string(), "--write-effective-config", "--included-root-paths", (t / "tree").string()},
        e2e::in(t.path()));
    ASSERT_TRUE(r.exited && r.status == 0) << describe(r);
    ASSERT_EQ(ok_lines(r.out).size(), 1u) << r.out;
    EXPECT_NE(ok_lines(r.out)[0].find("alive.pem"), std::string::npos) << r.out;

    EXPECT_TRUE(fs::is_symlink(t / "c.yaml"));
    EXPECT_EQ(fs::read_symlink(t / "c.yaml"), "etc/c.yaml");
    const std::string rewritten = e2e::read_file(t / "etc" / "c.yaml");
    EXPECT_TRUE(rewritten.starts_with("dal_impl: null\nincluded_root_paths:\n- " + (t / "tree").string() + "\n"))
        << rewritten;
    EXPECT_TRUE(rewritten.ends_with("\n# " + dead_letter)) << rewritten;
    EXPECT_EQ(e2e::read_file(t / "c.yaml~"), old_text);

    // The next plain run reads the rewritten file and skips the dead letter too.
    auto again = e2e::run_scanner({"-c", (t / "c.yaml").string()}, e2e::in(t.path()));
    ASSERT_TRUE(again.exited && again.status == 0) << describe(again);
    ASSERT_EQ(ok_lines(again.out).size(), 1u) << again.out;
    EXPECT_NE(ok_lines(again.out)[0].find("alive.pem"), std::string::npos);
}

// Started as nobody with setpriv: another user's file that nobody may write, in nobody's directory, is
// rewritten (the run then stops at the missing sink); in a directory nobody can't write the rewrite fails
// with the backup step's message and leaves the file as it was.
TEST(ProgramConfigWrites, ARewriteByAScannerThatIsNotRoot) {
    const auto nobody = test_support::nobody_ids();
    if (!nobody) GTEST_SKIP() << "needs root, to run the scanner as nobody";
    TempDir t;
    ASSERT_EQ(::chmod(t.path().c_str(), 0755), 0);
    const std::vector<std::string> as_nobody = {"setpriv", "--reuid=" + std::to_string(nobody->uid),
                                                "--regid=" + std::to_string(nobody->gid), "--clear-groups"};
    const std::string old_text = "included_root_paths:\n- /nowhere\nexcluded_path_regexes: []\n";

    const auto own_file =
        test_support::make_owned_file({*nobody, {0, nobody->gid}, 0664}, t / "own", "c.yaml", old_text);
    ASSERT_FALSE(own_file.empty());
    auto rewritten =
        e2e::run_scanner({"-c", own_file.string(), "--write-effective-config"}, e2e::in(t.path(), as_nobody));
    EXPECT_TRUE(rewritten.exited && rewritten.status == 1 &&
                rewritten.err == "Error: \"No sinks have been configured\"\n")
        << describe(rewritten);
    EXPECT_TRUE(e2e::read_file(own_file).starts_with("dal_impl: null\n")) << e2e::read_file(own_file);
    EXPECT_EQ(e2e::read_file(t / "own" / "c.yaml~"), old_text);
    EXPECT_EQ(fs::status(own_file).permissions(), static_cast<fs::perms>(0664));

    const auto etc_file = test_support::make_owned_file({{0, 0}, *nobody, 0644}, t / "etc", "c.yaml", old_text);
    ASSERT_FALSE(etc_file.empty());
    auto refused =
        e2e::run_scanner({"-c", etc_file.string(), "--write-effective-config"}, e2e::in(t.path(), as_nobody));
    EXPECT_TRUE(refused.exited && refused.status == 1) << describe(refused);
    EXPECT_EQ(refused.err, "Error: \"Error while merging configs & cmd line args: SavingConfig { message: \\\"Error "
                           "rewriting the config file \\\\\\\"" + etc_file.string() +
                               "\\\\\\\" with a new effective configuration: the file couldn't be renamed to "
                               "\\\\\\\"" + etc_file.string() +
                               "~\\\\\\\"\\\", cause: Os { code: 13, kind: PermissionDenied, message: "
                               "\\\"Permission denied\\\" } }\"\n");
    EXPECT_EQ(e2e::read_file(etc_file), old_text);
    EXPECT_EQ(entries_of(t / "etc"), std::vector<std::string>{"c.yaml"});
}

}  // namespace
