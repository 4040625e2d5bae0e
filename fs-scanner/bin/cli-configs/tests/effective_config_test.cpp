/*
 * Exercises how the effective configuration is shown and written back. dump_effective_config_to
 * prints a fixed prefix and the pretty dump, and rewrite_time_text formats a time with its UTC
 * offset. The rewrite tests go through parse_cmdline_and_merge_with_loaded_configs, which loads or
 * creates a config file and merges the command line. With --write-effective-config it first moves
 * the old file to a name ending in ~, then writes the merged map followed by a commented header.
 * Both formats are covered, along with kept dead-letter lines, file mode, symbolic links, failed
 * renames and runs as the nobody user.
 */
#include <cli_configs/effective_config.hpp>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>

#include <cli_configs/config_file.hpp>
#include <cli_configs/documented_config_listing.hpp>
#include <cli_configs/parse_cmdline_and_merge.hpp>
#include <cli_configs/quoted_path.hpp>
#include <model_types/dump.hpp>

#include "test_support/as_nobody.hpp"
#include "test_support/temp_dir.hpp"

namespace cli_configs {
namespace {

using config::ScannerConfig;
using test_support::read_file;
using test_support::TempDir;

// The pretty dump of a default ScannerConfig, indented four spaces per level with trailing commas.
// UUID marks where the agent group id goes, since each config gets its own.
constexpr const char* kDefaultPrettyDump = R"(ScannerConfig {
    config_file_path: "",
    log: LogConfig {
        dummy: None,
    },
    dal: DalConfig {
        dal_impl: Some(
            AsyncStatelessFilesystemTraversal,
        ),
        common_options: CommonFilesystemTraversalOptions {
            included_root_paths: [
                "/etc",
            ],
            excluded_path_regexes: [],
        },
    },
    logic: LogicConfig {
        wanted_metadata: [
            SymmetricKey,
            PublicKey,
            PrivateKey,
            Certificate,
        ],
        throttling_options: ThrottlingOptions {
            maximum_traversed_files_per_second: None,
            maximum_inspected_files_per_second: None,
        },
        runtime: RuntimeConfig {
            runtime_threads: 0,
        },
        enabled_scans: ScanningOptions {
            network_scan_enabled: Some(
                false,
            ),
            filesystem_scan_enabled: Some(
                true,
            ),
        },
    },
    sink: SinkConfig {
        send_to_stdout: false,
        send_to_local_file: None,
        send_to_accumulator_server: Some(
            AccumulatorSinkConfig {
                tls: Some(
                    TlsConfig {
                        ca_file: "build-with-tessaval-provided-script/pki/ca/ca-cert.pem",
                        identity_file: "build-with-tessaval-provided-script/pki/clients/<client-name>/identity.pem",
                    },
                ),
                host: "127.0.0.1",
                port: 1234,
            },
        ),
        common_options: CommonSinkOptions {
            agent_group_id: UUID,
        },
    },
})";

// Replaces the single UUID marker with this config's agent group id, so the whole dump can be
// compared exactly.
std::string with_uuid(const ScannerConfig& c) {
    return std::regex_replace(std::string{kDefaultPrettyDump}, std::regex{"UUID"},
                              c.sink.common_options.agent_group_id.to_string());
}

// The file must hold the prefix, the dump and two newlines. The id must be a lowercase version-4
// UUID, whose variant digit is 8, 9, a or b.
TEST(CliConfigsEffectiveConfig, DumpIsThePrettyStructureDumpThenAnEmptyLine) {
    TempDir dir;
    const ScannerConfig c;
    const int fd = ::open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(dump_effective_config_to(fd, c));
    ::close(fd);
    EXPECT_EQ(read_file(dir / "out"), "EFFECTIVE PROGRAM CONFIGURATION: " + with_uuid(c) + "\n\n");
    EXPECT_TRUE(std::regex_search(with_uuid(c), std::regex{"agent_group_id: [0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-"
                                                           "[89ab][0-9a-f]{3}-[0-9a-f]{12},\n"}));

    // An optional value that is present spreads over three lines: Some(, then the value one level
    // deeper, then ),.
    ScannerConfig paced;
    paced.logic.throttling_options.maximum_traversed_files_per_second = 100;
    EXPECT_NE(model_types::dump_pretty(paced).find(
                  "maximum_traversed_files_per_second: Some(\n                100,\n            ),\n"),
              std::string::npos);
    EXPECT_NE(model_types::dump_pretty(paced).find("        send_to_local_file: None,\n"), std::string::npos);

    // Writing through a descriptor opened only for reading fails with OS error 9 (EBADF on Linux),
    // and the returned error wraps it.
    const int read_only = ::open((dir / "out").c_str(), O_RDONLY);
    auto failed = dump_effective_config_to(read_only, c);
    ::close(read_only);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().to_string().starts_with(
        "LoadingConfig { message: \"Error dumping the Effective Program Configuration to stderr\", cause: Os { code: 9, "))
        << failed.error().to_string();
}

// POSIX TZ strings count west of UTC as positive, so IST-5:30 is five and a half hours ahead and
// EST5 is five behind. The printed offset uses the usual east-positive sign and adds seconds only
// when the offset has them. tzset re-reads TZ after each change, and TZ is restored or unset at
// the end so later tests see the old zone.
TEST(CliConfigsEffectiveConfig, TheRewriteTimeShowsTheOffsetFromUtc) {
    const char* old = std::getenv("TZ");
    const std::string saved = old != nullptr ? old : "";
    const std::vector<std::pair<std::string, std::string>> cases{
        {"UTC0", "Thu Jan  1 00:00:00 +00:00 1970"},
        {"IST-5:30", "Thu Jan  1 05:30:00 +05:30 1970"},
        {"XYZ-5:30:15", "Thu Jan  1 05:30:15 +05:30:15 1970"},
        {"EST5", "Wed Dec 31 19:00:00 -05:00 1969"},
    };
    for (const auto& [tz, text] : cases) {
        ::setenv("TZ", tz.c_str(), 1);
        ::tzset();
        EXPECT_EQ(rewrite_time_text(0), text) << tz;
    }
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
    // A second instant, far from time zero, checks the day, month and year fields in UTC.
    EXPECT_EQ(rewrite_time_text(1796635503), "Mon Dec  7 09:25:03 +00:00 2026");
    if (old != nullptr) ::setenv("TZ", saved.c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
}

// Each test gets its own TempDir. run puts the program name scanner in front of the given
// arguments, so the config path comes from -c and not from the program name.
class CliConfigsRewrite : public ::testing::Test {
protected:
    // The main body's configuration steps for these arguments (after the program name).
    std::expected<ScannerConfig, ConfigFileError> run(const std::vector<std::string>& rest) {
        ProcessArgs args{{"scanner"}};
        args.args.insert(args.args.end(), rest.begin(), rest.end());
        return parse_cmdline_and_merge_with_loaded_configs(args);
    }

    TempDir dir;
};

// The first run with -c on a missing file creates it from a default config and the full documented
// listing. The rewrite below must keep that exact text in the ~ backup.
TEST_F(CliConfigsRewrite, MovesTheOldFileAsideAndWritesTheEffectiveConfigurationWithAHeader) {
    const auto path = dir / "scanner.config.ron";
    const std::string p = path.string();
    ASSERT_TRUE(run({"-c", p}));
    const std::string created = read_file(path);
    EXPECT_EQ(created, config_file_text(ScannerConfig{}, ConfigTextFormat::Ron,
                                        documented_config_listing(CONFIGS_DIR_SRC)));

    auto effective = run({"-c", p, "--write-effective-config", "--included-root-paths", "/srv",
                          "--excluded-path-regexes", ".*/proc/.*", "--excluded-path-regexes", "/*x"});
    ASSERT_TRUE(effective) << effective.error().to_string();
    EXPECT_EQ(read_file(dir / "scanner.config.ron~"), created);

    const std::string rewritten = read_file(path);
    // The new file is the bare map text, then a blank line and a block comment opened by the DOCS
    // banner. Inside it, the header holds the rewrite time, the quoted backup path, the command
    // line options and the previous config, each as a pretty dump.
    const std::string banner = "\n\n/*\n///////////////////////////// DOCS //////////////////////////////\n";
    const auto map_end = rewritten.find(banner);
    ASSERT_NE(map_end, std::string::npos);
    EXPECT_EQ(rewritten.substr(0, map_end), config_file_text(*effective, ConfigTextFormat::Ron, ""));
    const std::string header = rewritten.substr(map_end + banner.size());
    EXPECT_TRUE(header.starts_with("\nRewriten from merging the previous configs & the command line options at "));
    // The time must have rewrite_time_text's shape: an offset in hours and minutes, with optional
    // seconds.
    EXPECT_TRUE(std::regex_search(header, std::regex{"options at [A-Z][a-z]{2} [A-Z][a-z]{2} [ 1-3][0-9] [0-9]{2}:[0-9]{2}:"
                                                     "[0-9]{2} [+-][0-9]{2}:[0-9]{2}(:[0-9]{2})? [0-9]{4}\n"}));
    EXPECT_NE(header.find("\n(previous configuration file backed up to " + quoted_path(p + "~") +
                          ")\n\nCOMMAND LINE OPTIONS: ScannerCli {\n    config_file: Some(\n        " +
                          model_types::dump(p) + ",\n    ),\n    write_effective_config: true,\n"),
              std::string::npos);
    EXPECT_NE(header.find("            included_root_paths: [\n                \"/srv\",\n"), std::string::npos);
    EXPECT_NE(header.find("\n\nPREVIOUS CONFIG: ScannerConfig {\n    config_file_path: \"\",\n"), std::string::npos);
    EXPECT_NE(header.find("                \"/etc\",\n"), std::string::npos);
    // The expressions can neither close nor open the comment they stand in.
    EXPECT_NE(header.find("\".*\\/proc/.*\""), std::string::npos);
    // In the header a backslash separates * and / in both orders, yet the reload below gets the
    // expressions back unchanged.
    EXPECT_NE(header.find("\"/\\*x\""), std::string::npos);
    // The comment closes on its own line after two blank lines.
    EXPECT_TRUE(rewritten.ends_with("\n\n\n*/\n"));

    // The rewritten file loads again; a second rewrite backs up the first one's output.
    auto again = run({"-c", p, "--write-effective-config"});
    ASSERT_TRUE(again) << again.error().to_string();
    // The reload gives /srv, not the /etc shown under PREVIOUS CONFIG, so only the map part is
    // read and the header comment is not.
    EXPECT_EQ(again->dal.common_options.included_root_paths, std::vector<std::string>{"/srv"});
    EXPECT_EQ(again->dal.common_options.excluded_path_regexes, (std::vector<std::string>{".*/proc/.*", "/*x"}));
    // The backup now holds the first rewrite's output, so each rewrite keeps only the file it
    // replaced.
    EXPECT_EQ(read_file(dir / "scanner.config.ron~"), rewritten);
    // A plain load without rewriting still succeeds on the rewritten file.
    EXPECT_TRUE(run({"-c", p}));
}

// With no -c, the file is the program path plus .config.ron. The first call creates it and returns
// the default config with its four metadata kinds; the second call reads it back.
TEST_F(CliConfigsRewrite, WithoutConfigFileTheDefaultFileBesideTheProgramIsCreatedThenRead) {
    const std::string program = (dir / "scanner").string();
    auto first = parse_cmdline_and_merge_with_loaded_configs(ProcessArgs{{program}});
    ASSERT_TRUE(first) << first.error().to_string();
    EXPECT_EQ(first->logic.wanted_metadata.size(), 4u);
    EXPECT_EQ(read_file(program + ".config.ron"),
              config_file_text(ScannerConfig{}, ConfigTextFormat::Ron, documented_config_listing(CONFIGS_DIR_SRC)));
    // On the command line the DAL choice is accepted with a lower-case first letter, which the
    // file map rejects.
    auto second = parse_cmdline_and_merge_with_loaded_configs(ProcessArgs{{program, "--dal-impl", "longRunnerFsNotify"}});
    ASSERT_TRUE(second) << second.error().to_string();
    // wanted_metadata is not stored in the file, so the loaded config has it empty, and the agent
    // group id is new on each load. The accumulator settings do come back equal.
    EXPECT_TRUE(second->logic.wanted_metadata.empty());
    EXPECT_EQ(second->dal.dal_impl, config::DalImpl::LongRunnerFsNotify);
    EXPECT_NE(second->sink.common_options.agent_group_id, first->sink.common_options.agent_group_id);
    EXPECT_EQ(second->sink.send_to_accumulator_server, first->sink.send_to_accumulator_server);
}

// The old YAML file ends in a dead-letter line. After the DOCS banner, each following line must
// start with # and a space, so nothing in the header is read as a key, not even an expression
// holding a newline followed by host:.
TEST_F(CliConfigsRewrite, InYamlEveryHeaderLineIsAComment) {
    const std::string p = (dir / "c.yaml").string();
    test_support::write_file(p, "included_root_paths:\n- /etc\nexcluded_path_regexes: []\nsend_to_stdout: true\n# dl:/x\n");
    auto effective = run({"-c", p, "--write-effective-config", "--excluded-path-regexes", "a\nhost: evil"});
    ASSERT_TRUE(effective) << effective.error().to_string();
    const std::string text = read_file(p);
    const auto banner = text.find("############################# DOCS ##############################\n");
    ASSERT_NE(banner, std::string::npos);
    std::size_t line = text.find('\n', banner) + 1;
    while (line < text.size()) {
        EXPECT_TRUE(text.compare(line, 2, "# ") == 0) << text.substr(line, 40);
        const auto next = text.find('\n', line);
        if (next == std::string::npos) break;
        line = next + 1;
    }
    // The reload finds no accumulator part and gets the expression back with its newline, so it
    // stayed one quoted value.
    auto reloaded = load_or_create_config(p, "");
    ASSERT_TRUE(reloaded) << reloaded.error().to_string();
    EXPECT_FALSE(reloaded->sink.send_to_accumulator_server);
    EXPECT_TRUE(reloaded->sink.send_to_stdout);
    EXPECT_EQ(reloaded->dal.common_options.excluded_path_regexes, std::vector<std::string>{"a\nhost: evil"});
}

// The config path is a relative symbolic link to real/c.yaml, which has mode 0640. The old text
// ends in two # dl: lines, one of them holding backslashes.
TEST_F(CliConfigsRewrite, KeepsTheDeadLettersTheModeAndASymbolicLink) {
    std::filesystem::create_directory(dir / "real");
    const auto target = dir / "real" / "c.yaml";
    const std::string dead_letters = "\n# dl:/stuck/a\n# dl:\\esc:/x\\ny";
    const std::string old_text =
        "included_root_paths:\n- /etc\nexcluded_path_regexes: []\nsend_to_stdout: true" + dead_letters;
    test_support::write_file(target, old_text);
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    std::filesystem::create_symlink("real/c.yaml", dir / "c.yaml");
    const std::string p = (dir / "c.yaml").string();

    // There are two rounds, so the second starts from a file that already carries the dead letters
    // and must not copy them twice.
    for (int round = 0; round < 2; ++round) {
        const std::string before = read_file(target);
        auto effective = run({"-c", p, "--write-effective-config", "--included-root-paths", "/srv"});
        ASSERT_TRUE(effective) << effective.error().to_string();
        // The link itself stays and its target is rewritten, while the backup c.yaml~ is placed
        // beside the link.
        EXPECT_TRUE(std::filesystem::is_symlink(dir / "c.yaml"));
        const std::string text = read_file(target);
        EXPECT_TRUE(text.starts_with(config_file_text(*effective, ConfigTextFormat::Yaml, ""))) << text;
        // Just before the dead letters come two lines holding only # and a space.
        EXPECT_TRUE(text.ends_with("\n# \n# " + dead_letters)) << text;
        // The first \n# dl: in the whole text is where the dead letters begin, so they appear once
        // and last.
        EXPECT_EQ(text.find("\n# dl:"), text.size() - dead_letters.size()) << "the dead letters come last, once";
        EXPECT_EQ(read_file(dir / "c.yaml~"), before);
        struct stat st {};
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        // lstat on the backup shows 0640, so the backup is a regular file rather than a link.
        ASSERT_EQ(::lstat((dir / "c.yaml~").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        auto reloaded = load_or_create_config(p, "");
        ASSERT_TRUE(reloaded) << reloaded.error().to_string();
        EXPECT_EQ(reloaded->dal.common_options.included_root_paths, std::vector<std::string>{"/srv"});
    }
    // After two rounds the backup holds the first round's output, which begins with the null
    // dal_impl and the merged root path.
    EXPECT_TRUE(read_file(dir / "c.yaml~").starts_with("dal_impl: null\nincluded_root_paths:\n- /srv\n"));
    // dead_letter_lines pulls exactly the carried lines back out of the final file.
    EXPECT_EQ(dead_letter_lines(read_file(target)), dead_letters);
}

TEST_F(CliConfigsRewrite, AFailedMoveLeavesTheFileUnchanged) {
    const auto path = dir / "c.ron";
    // The file is created first; only then does a non-empty directory take the backup name.
    ASSERT_TRUE(run({"-c", path.string()}));
    const std::string before = read_file(path);
    // The backup name is taken by a directory that is not empty: the rename cannot replace it.
    std::filesystem::create_directories(dir / "c.ron~" / "inside");
    auto failed = run({"-c", path.string(), "--write-effective-config"});
    ASSERT_FALSE(failed);
    // The rename error is errno 21 (EISDIR on Linux), wrapped as SavingConfig with both paths
    // quoted.
    EXPECT_EQ(failed.error().to_string(),
              "SavingConfig { message: " +
                  model_types::dump("Error rewriting the config file " + quoted_path(path) +
                                    " with a new effective configuration: the file couldn't be renamed to " +
                                    quoted_path(dir / "c.ron~")) +
                  ", cause: Os { code: 21, kind: IsADirectory, message: \"Is a directory\" } }");
    // The text is unchanged, because moving the old file aside comes before writing the new one.
    EXPECT_EQ(read_file(path), before);
}

// A rewrite by a user that is not root. Another user's file that the user may write, in the user's directory:
// the new file and the backup become the user's, with the old mode. A directory the user can't write: the
// step of the backup fails, with or without a lock file there, and nothing changes.
TEST_F(CliConfigsRewrite, AsAUserThatIsNotRoot) {
    // When nobody_ids yields nothing the test is skipped.
    const auto nobody = test_support::nobody_ids();
    if (!nobody) GTEST_SKIP() << "needs root, to rewrite as nobody";
    const test_support::UserIds root{0, 0};
    // The first row's file belongs to root with nobody's group, and mode 0664 lets that group
    // write it. The other rows put nobody's 0644 file in a root-owned directory.
    const test_support::OwnedFile cases[] = {
        {*nobody, {0, nobody->gid}, 0664},  // another user's file the user may write, in the user's directory
        {root, *nobody, 0644},              // the user's file, in a directory it can't write
        {root, *nobody, 0644, true},        // the same, with a lock file
    };
    // The test directory becomes 0755 so that nobody can reach etc beneath it.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::string old_text = "included_root_paths:\n- /etc\nexcluded_path_regexes: []\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "directory of " << c.dir_owner.uid << ", lock file " << c.lock_file);
        const auto etc = dir / "etc";
        // Each row starts from a fresh etc directory made by make_owned_file.
        std::filesystem::remove_all(etc);
        const auto path = test_support::make_owned_file(c, etc, "c.yaml", old_text);
        ASSERT_FALSE(path.empty());
        // The lambda runs as nobody and its 0 or 1 comes back as status; what it writes to stderr
        // is read back from stderr.txt.
        const int status = test_support::run_as_nobody(
            [&] {
                auto rewritten =
                    run({"-c", path.string(), "--write-effective-config", "--included-root-paths", "/srv"});
                if (rewritten) return 0;
                std::fputs(rewritten.error().to_string().c_str(), stderr);
                return 1;
            },
            dir / "stderr.txt");
        const std::string err = read_file(dir / "stderr.txt");
        struct stat st {};
        // In nobody's directory the rewrite succeeds. Both the new file and the backup end up
        // owned by nobody, with the old file's 0664 mode.
        if (c.dir_owner.uid == nobody->uid) {
            ASSERT_EQ(status, 0) << err;
            EXPECT_TRUE(read_file(path).starts_with("dal_impl: null\nincluded_root_paths:\n- /srv\n"));
            EXPECT_EQ(read_file(etc / "c.yaml~"), old_text);
            for (const auto& written : {path, etc / "c.yaml~"}) {
                ASSERT_EQ(::lstat(written.c_str(), &st), 0);
                EXPECT_EQ(st.st_uid, nobody->uid) << written;
                EXPECT_EQ(st.st_mode & 07777, 0664u) << written;
            }
        } else {
            // In root's directory the first step, renaming the old file to the backup name, fails
            // with errno 13 (EACCES). The old text stays and no backup exists.
            EXPECT_EQ(status, 1);
            EXPECT_EQ(err, "SavingConfig { message: " +
                               model_types::dump("Error rewriting the config file " + quoted_path(path) +
                                                 " with a new effective configuration: the file couldn't be renamed "
                                                 "to " +
                                                 quoted_path(etc / "c.yaml~")) +
                               ", cause: Os { code: 13, kind: PermissionDenied, message: \"Permission denied\" } }");
            EXPECT_EQ(read_file(path), old_text);
            EXPECT_FALSE(std::filesystem::exists(etc / "c.yaml~"));
        }
    }
}

// A lock file that a root run with umask 077 left (root:root 0600) can't be opened by another user: it is passed
// by, and the rewrite goes on as in any directory the user may write.
TEST_F(CliConfigsRewrite, AsAUserThatIsNotRootBesideALockFileOnlyRootMayRead) {
    const auto nobody = test_support::nobody_ids();
    if (!nobody) GTEST_SKIP() << "needs root, to rewrite as nobody";
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::string old_text = "included_root_paths:\n- /etc\nexcluded_path_regexes: []\n";
    // Here nobody owns both the directory and the file.
    const auto path = test_support::make_owned_file({*nobody, *nobody, 0644}, dir / "etc", "c.yaml", old_text);
    ASSERT_FALSE(path.empty());
    const auto lock = dir / "etc" / "c.yaml.lock";
    test_support::write_file(lock, "");
    ASSERT_TRUE(test_support::set_owner_and_mode(lock, 0, 0, 0600));
    const int status = test_support::run_as_nobody(
        [&] {
            auto rewritten = run({"-c", path.string(), "--write-effective-config", "--included-root-paths", "/srv"});
            if (rewritten) return 0;
            std::fputs(rewritten.error().to_string().c_str(), stderr);
            return 1;
        },
        dir / "stderr.txt");
    ASSERT_EQ(status, 0) << read_file(dir / "stderr.txt");
    EXPECT_TRUE(read_file(path).starts_with("dal_impl: null\nincluded_root_paths:\n- /srv\n")) << read_file(path);
    EXPECT_EQ(read_file(dir / "etc" / "c.yaml~"), old_text);
    // Afterwards the lock file is still root's with mode 0600, so the rewrite neither replaced nor
    // changed it.
    struct stat st {};
    ASSERT_EQ(::stat(lock.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// The file lacks excluded_path_regexes, so the load fails. No backup appears, so no rename was
// attempted.
TEST_F(CliConfigsRewrite, TheSecondLoadsFailureIsReturnedBeforeAnythingChanges) {
    const auto path = dir / "c.ron";
    test_support::write_file(path, "{\"included_root_paths\": []}");
    auto failed = run({"-c", path.string(), "--write-effective-config"});
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().to_string().find("missing field `excluded_path_regexes`"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir / "c.ron~"));
}

// --show-effective-config writes to stderr the same prefix, dump and two newlines as
// dump_effective_config_to, and nothing else.
TEST_F(CliConfigsRewrite, ShowDumpsTheEffectiveConfigurationToStderr) {
    const std::string p = (dir / "c.yml").string();
    ::testing::internal::CaptureStderr();
    auto effective = run({"-c", p, "--show-effective-config", "--maximum-traversed-files-per-second", "100"});
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(effective);
    EXPECT_EQ(err, "EFFECTIVE PROGRAM CONFIGURATION: " + model_types::dump_pretty(*effective) + "\n\n");
    // The dumped config_file_path is empty even though -c was given.
    EXPECT_NE(err.find("config_file_path: \"\",\n"), std::string::npos);
    // Showing does not rewrite, so no backup exists.
    EXPECT_FALSE(std::filesystem::exists(p + "~"));
}

}  // namespace
}  // namespace cli_configs
