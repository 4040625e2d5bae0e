// The program from its command line to its exit status: banner, help and version, usage errors,
// the configuration file's creation, the error paths with their one "Error: " line, the runtime
// that can't be built.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e_support.hpp"

namespace {

namespace fs = std::filesystem;
using e2e::RunResult;
using e2e::TempDir;

const std::string kBanner = "tessaval-fs-scanner starting...\n";

using e2e::describe;

// Nothing but the files the test made itself is in the directory.
std::vector<std::string> entries_of(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ProgramCli, VersionIsTheBannerThenTheVersionLine) {
    TempDir t;
    // Without -c, the default configuration file sits beside the binary under this name. Its
    // existence is recorded first, so the test only checks that these runs did not create it,
    // whatever an earlier run left there.
    const fs::path beside_binary = e2e::scanner_path().string() + ".config.ron";
    const bool existed_before = fs::exists(beside_binary);
    // Version ends the process during main_body's first parse of the command line, after the
    // banner but before the configuration path is turned into a file, so both spellings must give
    // the same two lines and nothing on standard error.
    for (const char* opt : {"-V", "--version"}) {
        auto r = e2e::run_scanner({opt}, e2e::in(t.path()));
        EXPECT_TRUE(r.exited && r.status == 0) << describe(r);
        EXPECT_EQ(r.out, kBanner + "cli-configs 0.1.0\n");
        EXPECT_EQ(r.err, "");
    }
    // The run's own working directory stays empty because nothing was created in it.
    EXPECT_TRUE(entries_of(t.path()).empty());
    EXPECT_EQ(fs::exists(beside_binary), existed_before) << "the default configuration file must not be created";
}

TEST(ProgramCli, HelpIsTheBannerThenTheHelpText) {
    TempDir t;
    // A -c naming a file that does not exist yet is given alongside -h: help ends in the first
    // parse, so that file is never created, as the empty directory check at the end shows.
    auto short_help = e2e::run_scanner({"-c", (t / "c.yaml").string(), "-h"}, e2e::in(t.path()));
    EXPECT_TRUE(short_help.exited && short_help.status == 0) << describe(short_help);
    // rfind with position 0 can only match at the start, so comparing with 0 means the output
    // starts with the banner.
    EXPECT_EQ(short_help.out.rfind(kBanner, 0), 0u) << short_help.out;
    EXPECT_NE(short_help.out.find("Usage: tessaval-fs-scanner [OPTIONS]"), std::string::npos) << short_help.out;
    EXPECT_NE(short_help.out.find("--included-root-paths <INCLUDED_ROOT_PATHS>"), std::string::npos);
    // Short help lists the options but leaves out the formats paragraph; only --help's long text
    // has it and the possible values of each option.
    EXPECT_EQ(short_help.out.find("Supported formats"), std::string::npos);
    EXPECT_EQ(short_help.err, "");

    auto long_help = e2e::run_scanner({"--help"}, e2e::in(t.path()));
    EXPECT_TRUE(long_help.exited && long_help.status == 0) << describe(long_help);
    EXPECT_EQ(long_help.out.rfind(kBanner, 0), 0u);
    EXPECT_NE(long_help.out.find("Supported formats & extensions are: '.ron': use the RON file format; '.yaml' & "
                                 "'.yml': use the YML file format."),
              std::string::npos)
        << long_help.out;
    EXPECT_NE(long_help.out.find("Possible values:"), std::string::npos);
    EXPECT_TRUE(entries_of(t.path()).empty());
}

// Every usage error ends in the first parse with status 2: standard output is exactly the banner,
// standard error names the offending text and shows usage, and no configuration file appears.
TEST(ProgramCli, UsageErrorsEndWithStatus2BeforeTheConfigIsTouched) {
    struct Case {
        std::vector<std::string> args;
        std::string names;  // a text the message must hold
    };
    // The cases cover an unknown option, a misspelled one, a stray positional argument, values out
    // of range or not accepted (dal-impl's value rejected when its first letter is capitalised), a
    // flag given twice, an option missing its value, one value too many, and bytes that are not
    // UTF-8.
    const std::vector<Case> cases = {
        {{"--bogus"}, "'--bogus'"},
        {{"--confg-file", "x.yaml"}, "'--confg-file'"},
        {{"stray"}, "'stray'"},
        {{"--maximum-traversed-files-per-second", "0"}, "'0'"},
        {{"--maximum-traversed-files-per-second", "4294967296"}, "'4294967296'"},
        {{"--network-scan-enabled", "yes"}, "'yes'"},
        {{"--dal-impl", "AsyncStatelessFilesystemTraversal"}, "'AsyncStatelessFilesystemTraversal'"},
        {{"--write-effective-config", "--write-effective-config"}, "--write-effective-config"},
        {{"--included-root-paths"}, "--included-root-paths"},
        {{"--included-root-paths", "/a", "/b"}, "'/b'"},
        {{"--excluded-path-regexes", "\xff"}, "UTF-8"},
    };
    for (const auto& c : cases) {
        // A fresh directory for each case, so a file one case left behind cannot hide another
        // case's creation.
        TempDir t;
        // The -c path lies inside that directory, so creating the configuration file would show up
        // in entries_of.
        std::vector<std::string> args = {"-c", (t / "c.yaml").string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto r = e2e::run_scanner(args, e2e::in(t.path()));
        EXPECT_TRUE(r.exited && r.status == 2) << c.args[0] << "\n" << describe(r);
        EXPECT_EQ(r.out, kBanner) << c.args[0];
        EXPECT_NE(r.err.find("error:"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.names), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("Usage:"), std::string::npos) << r.err;
        EXPECT_TRUE(entries_of(t.path()).empty()) << c.args[0];
    }
    // Two configuration files on one command line: nothing is created either.
    TempDir t;
    // A repeated -c is itself a usage error, so neither a.yaml nor b.yaml may be created.
    auto r = e2e::run_scanner({"-c", (t / "a.yaml").string(), "-c", (t / "b.yaml").string()},
                              e2e::in(t.path()));
    EXPECT_TRUE(r.exited && r.status == 2) << describe(r);
    EXPECT_TRUE(entries_of(t.path()).empty());
}

// The map the first run writes in RON, ahead of its documentation block; the optional fields are
// wrapped in Some.
const std::string kDefaultRonMap =
    "{\n"
    "    \"dal_impl\": Some(AsyncStatelessFilesystemTraversal),\n"
    "    \"included_root_paths\": [\n"
    "        \"/etc\",\n"
    "    ],\n"
    "    \"excluded_path_regexes\": [],\n"
    "    \"network_scan_enabled\": Some(false),\n"
    "    \"filesystem_scan_enabled\": Some(true),\n"
    "    \"ca_file\": \"build-with-tessaval-provided-script/pki/ca/ca-cert.pem\",\n"
    "    \"identity_file\": \"build-with-tessaval-provided-script/pki/clients/<client-name>/identity.pem\",\n"
    "    \"host\": \"127.0.0.1\",\n"
    "    \"port\": 1234,\n"
    "}";

// The same defaults in YAML, where the optional fields appear bare.
const std::string kDefaultYamlMap =
    "dal_impl: AsyncStatelessFilesystemTraversal\n"
    "included_root_paths:\n"
    "- /etc\n"
    "excluded_path_regexes: []\n"
    "network_scan_enabled: false\n"
    "filesystem_scan_enabled: true\n"
    "ca_file: build-with-tessaval-provided-script/pki/ca/ca-cert.pem\n"
    "identity_file: build-with-tessaval-provided-script/pki/clients/<client-name>/identity.pem\n"
    "host: 127.0.0.1\n"
    "port: 1234\n";

// The default configuration names placeholder TLS files, so the run that creates it stops at the sink.
const std::string kPlaceholderSinkError =
    "Error: \"Couldn't instantiate a sink: SinkError { message: \\\"Error instantiating sink\\\", cause: "
    "AccumulatorClientError {";

// The first run finds no file, so it writes one with the defaults and documentation. It then fails
// at the sink on the placeholder TLS paths, with status 1 and a single error line.
TEST(ProgramConfigFile, FirstRunCreatesTheFileWithItsDocumentationThenReadsItBack) {
    struct Case {
        const char* name;
        std::string map;
        std::string block_start;
    };
    // block_start is where the documentation begins right after the map: a RON block comment, or
    // YAML comment lines starting with "# ".
    const Case cases[] = {
        {"scanner.config.ron", kDefaultRonMap,
         "\n\n/*\n///////////////////////////// DOCS //////////////////////////////\n"},
        {"scanner.config.yaml", kDefaultYamlMap,
         "\n############################# DOCS ##############################\n# "},
    };
    for (const auto& c : cases) {
        TempDir t;
        const fs::path config = t / c.name;
        auto r = e2e::run_scanner({"-c", config.string()}, e2e::in(t.path()));
        EXPECT_TRUE(r.exited && r.status == 1) << describe(r);
        EXPECT_EQ(r.out, kBanner) << "the sink fails before the scan banners";
        EXPECT_EQ(r.err.rfind(kPlaceholderSinkError, 0), 0u) << r.err;
        EXPECT_EQ(e2e::lines_of(r.err).size(), 1u) << r.err;

        ASSERT_TRUE(fs::exists(config)) << c.name;
        const std::string text = e2e::read_file(config);
        EXPECT_EQ(text.rfind(c.map + c.block_start, 0), 0u) << text.substr(0, 1200);
        // The 500 bytes beyond the map and the block's opening make sure the listing itself was
        // written, not just its header.
        EXPECT_GT(text.size(), c.map.size() + c.block_start.size() + 500) << "the documentation listing is missing";
        if (c.name == std::string("scanner.config.ron")) {
            // RON's block comment has to close at the very end, or what follows would be parsed as
            // configuration.
            EXPECT_EQ(text.substr(text.size() - 4), "\n*/\n");
        } else {
            // c.map.size() + 1 skips the map and the blank line that starts block_start, so every
            // remaining line must be a YAML comment that the loader ignores.
            for (const auto& line : e2e::lines_of(text.substr(c.map.size() + 1))) {
                EXPECT_TRUE(line.rfind("#", 0) == 0) << "not a comment line: " << line;
            }
        }

        // The second run loads the file it created and ends the same way; the file stays as it was.
        auto again = e2e::run_scanner({"-c", config.string()}, e2e::in(t.path()));
        EXPECT_TRUE(again.exited && again.status == 1) << describe(again);
        EXPECT_EQ(again.out, kBanner);
        EXPECT_EQ(again.err.rfind(kPlaceholderSinkError, 0), 0u) << again.err;
        // Loading an existing file does not rewrite it: its text is byte for byte what the first
        // run wrote.
        EXPECT_EQ(e2e::read_file(config), text);
    }
}

// A configuration that scans `root` and prints on standard output, plus `extra` lines.
std::string stdout_config(const fs::path& root, const std::string& extra = "") {
    // Each root is a YAML list item, and `extra` is appended as further top-level keys.
    return "included_root_paths:\n- " + root.string() + "\nexcluded_path_regexes: []\nsend_to_stdout: true\n" + extra;
}

// Each case reaches a different failure after the configuration step, and each must end with
// exactly one quoted "Error: " line and status 1. <T> stands for the temporary directory in every
// expected text.
TEST(ProgramErrors, EachFailureIsOneQuotedErrorLineAndStatus1) {
    struct Case {
        const char* what;
        std::string config;              // with <T> for the temporary directory
        std::vector<std::string> args;   // extra arguments
        std::string out;                 // the exact standard output, with <T>
        std::string err_prefix;          // how the single standard-error line begins, with <T>
        // When exact is false, only the start of the line is compared, because its tail (a
        // parser's cause, for example) is not fixed.
        bool exact = true;               // err_prefix is the whole line
    };
    // Only the case with both scans switched off prints these lines: that check runs after the
    // scan has announced its roots.
    const std::string scan_banners =
        "  ... now scanning [\"<T>/tree\"] -- excluding all paths that match []\n"
        "      at a unlimited filesystem traversal speed\n";
    const std::vector<Case> cases = {
        {"declared-only traversal",
         "included_root_paths:\n- <T>/tree\nexcluded_path_regexes: []\nsend_to_stdout: true\n"
         "dal_impl: StatefulFilesystemTraversal\n",
         {},
         kBanner,
         "Error: \"Error while scanning the filesystem: MiscError { message: \\\"`StatefulFilesystemTraversal` is not "
         "yet implemented\\\" }\""},
        {"declared-only traversal from the command line",
         "included_root_paths:\n- <T>/tree\nexcluded_path_regexes: []\nsend_to_stdout: true\n",
         {"--dal-impl", "longRunnerFsNotify"},
         kBanner,
         "Error: \"Error while scanning the filesystem: MiscError { message: \\\"`LongRunnerFsNotify` is not yet "
         "implemented\\\" }\""},
        {"exclusion that does not compile",
         "included_root_paths:\n- <T>/tree\nexcluded_path_regexes:\n- \"(\"\nsend_to_stdout: true\n",
         {},
         kBanner,
         "Error: \"Error while scanning the filesystem: DalError { message: \\\"While scanning roots "
         "[\\\\\\\"<T>/tree\\\\\\\"] but excluding [\\\\\\\"(\\\\\\\"]\\\", cause: DalInstantiationError {",
         false},
        {"both scans switched off",
         "included_root_paths:\n- <T>/tree\nexcluded_path_regexes: []\nsend_to_stdout: true\n"
         "network_scan_enabled: false\nfilesystem_scan_enabled: false\n",
         {},
         kBanner + scan_banners,
         "Error: \"Filesystem and Network scans are both disabled, enable one\""},
        {"only the local-file sink",
         "included_root_paths:\n- <T>/tree\nexcluded_path_regexes: []\nsend_to_local_file: <T>/out.txt\n",
         {},
         kBanner + "NOTE: The LocalFileWriter sink is not yet implemented -- not writing to '<T>/out.txt'\n",
         "Error: \"No sinks have been configured\""},
        {"no sink at all",
         "included_root_paths:\n- <T>/tree\nexcluded_path_regexes: []\n",
         {},
         kBanner,
         "Error: \"No sinks have been configured\""},
        {"configuration that does not parse",
         "included_root_paths: [unclosed\n",
         {},
         kBanner,
         "Error: \"Error while merging configs & cmd line args: LoadingConfig { message: \\\"Error deserializing "
         "config after loading from \\\\\\\"<T>/c.yaml\\\\\\\"\\\", cause: Yaml {",
         false},
        {"configuration without the required lists",
         "send_to_stdout: true\n",
         {},
         kBanner,
         "Error: \"Error while merging configs & cmd line args: LoadingConfig { message: \\\"Error deserializing "
         "config after loading from \\\\\\\"<T>/c.yaml\\\\\\\"\\\"",
         false},
        {"unsupported extension",
         "",
         {"-c", "<T>/c.txt"},
         kBanner,
         "Error: \"Error while merging configs & cmd line args: SavingConfig { message: ",
         false},
        {"configuration path that is a directory",
         "",
         {"-c", "<T>/tree"},
         kBanner,
         "Error: \"Error while merging configs & cmd line args: LoadingConfig { message: \\\"",
         false},
    };
    for (const auto& c : cases) {
        TempDir t;
        const std::string tp = t.path().string();
        fs::create_directory(t / "tree");
        e2e::write_file(t / "tree" / "plain.txt", "nothing to see\n");
        // An empty config leaves c.yaml unwritten; those cases point -c at a path of their own.
        if (!c.config.empty()) e2e::write_file(t / "c.yaml", e2e::replace_all(c.config, "<T>", tp));
        std::vector<std::string> args;
        // A case that brings its own -c replaces the default one, since two -c would be a usage
        // error ending with status 2.
        if (c.args.empty() || c.args[0] != "-c") args = {"-c", (t / "c.yaml").string()};
        for (const auto& a : c.args) args.push_back(e2e::replace_all(a, "<T>", tp));
        auto r = e2e::run_scanner(args, e2e::in(t.path()));
        EXPECT_TRUE(r.exited && r.status == 1) << c.what << "\n" << describe(r);
        EXPECT_EQ(r.out, e2e::replace_all(c.out, "<T>", tp)) << c.what;
        const std::string want = e2e::replace_all(c.err_prefix, "<T>", tp);
        // An ASSERT here, so a second line stops the test instead of letting a prefix check pass
        // on the first line alone.
        ASSERT_EQ(e2e::lines_of(r.err).size(), 1u) << c.what << "\n" << r.err;
        if (c.exact) {
            EXPECT_EQ(r.err, want + "\n") << c.what;
        } else {
            EXPECT_EQ(r.err.rfind(want, 0), 0u) << c.what << "\n" << r.err << "\nwanted prefix\n" << want;
            // A prefix match alone would accept a line without its end, so the final newline is
            // checked separately.
            EXPECT_EQ(r.err.back(), '\n');
        }
    }
}

// The host is described only after the configuration has been merged (and, with
// --write-effective-config, rewritten), so a missing machine ID fails after the configuration step
// has already left its mark.
TEST(ProgramErrors, MissingMachineIdEndsTheRunAfterTheConfigStep) {
    TempDir t;
    fs::create_directory(t / "tree");
    e2e::write_file(t / "c.yaml", stdout_config(t / "tree"));
    // A private mount namespace in which /etc/machine-id is hidden under an empty /etc.
    auto probe = e2e::run_command({"unshare", "-m", "--propagation", "private", "true"}, e2e::in(t.path()));
    // The probe skips the test on systems without unprivileged mount namespaces, rather than
    // failing.
    if (!(probe.exited && probe.status == 0)) GTEST_SKIP() << "mount namespaces unavailable: " << probe.err;
    // Inside the private namespace an empty tmpfs covers /etc, and then the scanner is executed in
    // place of the shell: $0 and $@ are the scanner and its arguments that follow the script.
    const std::string script = "mount -t tmpfs none /etc && exec \"$0\" \"$@\"";
    auto r = e2e::run_scanner({"-c", (t / "c.yaml").string(), "--write-effective-config"},
                              e2e::in(t.path(), {"unshare", "-m", "--propagation", "private", "sh", "-c", script}));
    EXPECT_TRUE(r.exited && r.status == 1) << describe(r);
    EXPECT_EQ(r.out, kBanner);
    EXPECT_EQ(r.err,
              "Error: \"Error while fetching host machine info: HostInfoFetchingError { message: \\\"Couldn't fetch "
              "the local machine ID\\\", cause: Os { code: 2, kind: NotFound, message: \\\"No such file or "
              "directory\\\" } }\"\n");
    // What the configuration step wrote stays: the rewrite happened, with its backup.
    EXPECT_TRUE(fs::exists(t / "c.yaml~"));
    // The backup holds the file as it was before the rewrite, which proves the configuration step
    // ran before the host lookup failed.
    EXPECT_EQ(e2e::read_file(t / "c.yaml~"), stdout_config(t / "tree"));
}

// With a single process allowed, Runtime::build fails with EAGAIN. run_program waits for memory
// and tries once more, then writes runtime_failure_line and returns 101. main_body never runs, so
// no banner is written and no configuration file is created.
TEST(ProgramRuntime, ARefusedWorkerThreadEndsTheProgramWithStatus101BeforeTheBanner) {
    TempDir t;
    // As an unprivileged user allowed a single process, no thread can be started. The user runs a copy of the
    // executable in the test's own directory, which it can reach wherever the build is (a checkout in a
    // directory of mode 0700 included).
    fs::permissions(t.path(), fs::perms::all, fs::perm_options::add);
    const fs::path scanner = t / "tessaval-fs-scanner";
    fs::copy_file(e2e::scanner_path(), scanner);
    // Skips where the test cannot switch users, for example when it is not run as root.
    auto probe = e2e::run_command({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "true"},
                                  e2e::in(t.path()));
    if (!(probe.exited && probe.status == 0)) GTEST_SKIP() << "can't change user here: " << probe.err;
    // Skips where the copied executable is still not executable for that user, for example on a
    // mount that forbids it.
    auto can_exec = e2e::run_command(
        {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "test", "-x", scanner.string()},
        e2e::in(t.path()));
    if (!(can_exec.exited && can_exec.status == 0)) GTEST_SKIP() << "the executable is not reachable for nobody";
    // RLIMIT_NPROC counts the user's processes and threads, so with the scanner's own process
    // counted, no worker thread can start.
    auto r = e2e::run_command({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "prlimit", "--nproc=1",
                               "--", scanner.string(), "-c", (t / "c.yaml").string()},
                              e2e::in(t.path()));
    EXPECT_TRUE(r.exited && r.status == 101) << describe(r);
    // Standard output is empty because the banner is written only inside main_body.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "Failed building the Runtime: Os { code: 11, kind: WouldBlock, message: \"Resource temporarily "
              "unavailable\" }\n");
    // No configuration file exists, because nothing reads or creates it before the runtime is
    // built.
    EXPECT_FALSE(fs::exists(t / "c.yaml"));
}

}  // namespace
