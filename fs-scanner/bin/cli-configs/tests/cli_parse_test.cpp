/*
 * Checks the scanner command-line parser through try_parse_scanner_cli, which returns either a
 * ScannerCli holding the parsed options or a CliExit holding an exit status, a stdout-or-stderr
 * choice and the text to print. The helpers argv_of, parsed and exited prepend a program path and
 * unwrap the expected alternative. When the other alternative comes back, they record a non-fatal
 * failure and return a placeholder. The tests cover where each option lands, the accepted value
 * syntaxes, the exact usage-error messages, help and version output, and the program name in the
 * usage line. They also check that repeated parses agree and that ScannerCli::parse ends the
 * process with the outcome's status.
 */
#include <cli_configs/scanner_cli.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cli_configs {
namespace {

using config::DalImpl;

// Takes the arguments by value so the program path can be inserted in place as the first element,
// which the parser treats as argv[0]. The usage line later shows only this path's file name.
std::vector<std::string> argv_of(std::vector<std::string> rest) {
    rest.insert(rest.begin(), "/usr/local/bin/tessaval-fs-scanner");
    return rest;
}

// Unwraps the ScannerCli alternative. On an unexpected CliExit it records a non-fatal failure
// showing the status and text, then returns a default ScannerCli. The test keeps running, and its
// later expectations fail against empty fields instead of the variant access throwing.
ScannerCli parsed(std::vector<std::string> rest) {
    auto outcome = try_parse_scanner_cli(argv_of(std::move(rest)));
    if (auto* exit = std::get_if<CliExit>(&outcome)) {
        ADD_FAILURE() << "unexpected exit " << exit->status << ":\n" << exit->text;
        return ScannerCli{};
    }
    return std::get<ScannerCli>(outcome);
}

// Counterpart of parsed for outcomes that end the parse. If options come back instead, it returns
// status -1, stderr and empty text, so every status and text check in the caller fails visibly.
CliExit exited(std::vector<std::string> rest) {
    auto outcome = try_parse_scanner_cli(argv_of(std::move(rest)));
    if (auto* exit = std::get_if<CliExit>(&outcome)) return *exit;
    ADD_FAILURE() << "the parse did not end";
    return CliExit{-1, false, ""};
}

// Every usage error and both help texts contain this line. The name in it is the file name of the
// path that argv_of prepends.
constexpr const char* kUsageEnd = "\n\nUsage: tessaval-fs-scanner [OPTIONS]\n";

// The parser fills only what was given: every optional field stays unset and every list stays
// empty. The configuration defaults are therefore not merged in at this stage.
TEST(CliConfigsCliParse, NoArgumentsGiveAnEmptyCommandLineNotTheConfigurationDefaults) {
    const ScannerCli cli = parsed({});
    EXPECT_FALSE(cli.config_file);
    EXPECT_FALSE(cli.write_effective_config);
    EXPECT_FALSE(cli.show_effective_config);
    EXPECT_FALSE(cli.dal.dal_impl);
    EXPECT_TRUE(cli.dal.common_options.included_root_paths.empty());
    EXPECT_TRUE(cli.logic.wanted_metadata.empty());
    EXPECT_FALSE(cli.logic.enabled_scans.network_scan_enabled);
    EXPECT_FALSE(cli.logic.enabled_scans.filesystem_scan_enabled);
    EXPECT_FALSE(cli.logic.throttling_options.maximum_traversed_files_per_second);
}

// Mixes separate and '=' forms. '+007' is accepted and gives 7, and 4294967295 is the largest
// accepted throttling value. A value starting with '-' is taken when attached with '=' or when it
// is exactly '-'. Repeated list options accumulate in argument order, giving /a then /b and -x
// then -.
TEST(CliConfigsCliParse, EveryOptionLandsInItsField) {
    const ScannerCli cli = parsed({"-c", "x.yaml", "--write-effective-config", "--show-effective-config",
                                   "--maximum-traversed-files-per-second", "+007",
                                   "--maximum-inspected-files-per-second=4294967295", "--network-scan-enabled",
                                   "true", "--filesystem-scan-enabled=false", "--dal-impl",
                                   "syncStatelessFilesystemTraversal", "--included-root-paths", "/a",
                                   "--excluded-path-regexes=-x", "--included-root-paths=/b", "--excluded-path-regexes",
                                   "-"});
    EXPECT_EQ(cli.config_file, "x.yaml");
    EXPECT_TRUE(cli.write_effective_config);
    EXPECT_TRUE(cli.show_effective_config);
    EXPECT_EQ(cli.logic.throttling_options.maximum_traversed_files_per_second, 7u);
    EXPECT_EQ(cli.logic.throttling_options.maximum_inspected_files_per_second, 4294967295u);
    EXPECT_EQ(cli.logic.enabled_scans.network_scan_enabled, true);
    EXPECT_EQ(cli.logic.enabled_scans.filesystem_scan_enabled, false);
    EXPECT_EQ(cli.dal.dal_impl, DalImpl::SyncStatelessFilesystemTraversal);
    EXPECT_EQ(cli.dal.common_options.included_root_paths, (std::vector<std::string>{"/a", "/b"}));
    EXPECT_EQ(cli.dal.common_options.excluded_path_regexes, (std::vector<std::string>{"-x", "-"}));
}

// A value can follow -c as a separate argument, after '=', glued to the short flag, or glued after
// '=' ('-c=foo.ron' gives foo.ron, not =foo.ron). A separate value keeps any '=' it holds. Empty
// and '-' values are accepted as they are.
TEST(CliConfigsCliParse, ValueForms) {
    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> config_file;
    };
    const std::vector<Case> cases{
        {{"-c", ""}, ""},
        {{"--config-file="}, ""},
        {{"-cfoo.ron"}, "foo.ron"},
        {{"-c=foo.ron"}, "foo.ron"},
        {{"--config-file", "a=b.ron"}, "a=b.ron"},
        {{"-c", "-"}, "-"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parsed(c.args).config_file, c.config_file) << c.args.front();
    }
    // Each DalImpl is selected only by its lowerCamelCase spelling; the capitalized form is
    // rejected in the usage-error test.
    const std::vector<std::pair<std::string, DalImpl>> impls{
        {"syncStatelessFilesystemTraversal", DalImpl::SyncStatelessFilesystemTraversal},
        {"asyncStatelessFilesystemTraversal", DalImpl::AsyncStatelessFilesystemTraversal},
        {"statefulFilesystemTraversal", DalImpl::StatefulFilesystemTraversal},
        {"longRunnerFsNotify", DalImpl::LongRunnerFsNotify},
    };
    for (const auto& [text, impl] : impls) {
        EXPECT_EQ(parsed({"--dal-impl", text}).dal.dal_impl, impl) << text;
    }
}

// Every usage error prints 'error: ', the case's message, a help hint and the usage line to stderr
// with status 2. Throttling numbers must lie in 1..4294967295 with no spaces, doubled sign or '-'.
// Booleans accept only lowercase true and false. A '-'-prefixed word after a space is not taken as
// a value, so the option reports a missing value. Single-value options and flags reject repeats.
// An unknown long option close to a known one gets a tip.
TEST(CliConfigsCliParse, UsageErrorsGoToStderrWithStatus2AndEndWithTheUsageLine) {
    struct Case {
        std::vector<std::string> args;
        std::string message;  // the text between "error: " and the usage part
    };
    const std::string traversed = "'--maximum-traversed-files-per-second <MAXIMUM_TRAVERSED_FILES_PER_SECOND>'";
    const std::vector<Case> cases{
        {{"--maximum-traversed-files-per-second", "0"},
         "invalid value '0' for " + traversed + ": number would be zero for non-zero type"},
        {{"--maximum-traversed-files-per-second", "4294967296"},
         "invalid value '4294967296' for " + traversed + ": number too large to fit in target type"},
        {{"--maximum-inspected-files-per-second="},
         "invalid value '' for '--maximum-inspected-files-per-second <MAXIMUM_INSPECTED_FILES_PER_SECOND>': cannot "
         "parse integer from empty string"},
        {{"--maximum-traversed-files-per-second", "1 "},
         "invalid value '1 ' for " + traversed + ": invalid digit found in string"},
        {{"--maximum-traversed-files-per-second", "++1"},
         "invalid value '++1' for " + traversed + ": invalid digit found in string"},
        {{"--maximum-traversed-files-per-second=-1"},
         "invalid value '-1' for " + traversed + ": invalid digit found in string"},
        {{"--network-scan-enabled", "yes"},
         "invalid value 'yes' for '--network-scan-enabled <NETWORK_SCAN_ENABLED>'\n  [possible values: true, false]"},
        {{"--filesystem-scan-enabled", "True"},
         "invalid value 'True' for '--filesystem-scan-enabled <FILESYSTEM_SCAN_ENABLED>'\n  [possible values: true, "
         "false]"},
        {{"--dal-impl", "AsyncStatelessFilesystemTraversal"},
         "invalid value 'AsyncStatelessFilesystemTraversal' for '--dal-impl <DAL_IMPL>'\n  [possible values: "
         "syncStatelessFilesystemTraversal, asyncStatelessFilesystemTraversal, statefulFilesystemTraversal, "
         "longRunnerFsNotify]"},
        {{"--network-scan-enabled"},
         "a value is required for '--network-scan-enabled <NETWORK_SCAN_ENABLED>' but none was supplied"},
        {{"--excluded-path-regexes", "-foo"},
         "a value is required for '--excluded-path-regexes <EXCLUDED_PATH_REGEXES>' but none was supplied"},
        {{"--included-root-paths", "/a", "/b"}, "unexpected argument '/b' found"},
        {{"--", "--help"}, "unexpected argument '--help' found"},
        {{"-c", "a.ron", "-c", "b.ron"}, "the argument '--config-file <CONFIG_FILE>' cannot be used multiple times"},
        {{"--write-effective-config", "--write-effective-config"},
         "the argument '--write-effective-config' cannot be used multiple times"},
        {{"--dal-impl=longRunnerFsNotify", "--dal-impl=longRunnerFsNotify"},
         "the argument '--dal-impl <DAL_IMPL>' cannot be used multiple times"},
        {{"--show-effective-config=true"},
         "unexpected value 'true' for '--show-effective-config' found; no more were expected"},
        {{"--config", "x.ron"}, "unexpected argument '--config' found\n\n  tip: a similar argument exists: '--config-file'"},
        {{"--dal_impl=x"}, "unexpected argument '--dal_impl=x' found\n\n  tip: a similar argument exists: '--dal-impl'"},
        {{"--zzzzzz"}, "unexpected argument '--zzzzzz' found"},
        {{"-x"}, "unexpected argument '-x' found"},
        {{"-c", "\xff.ron"}, "invalid UTF-8 was detected in one or more arguments: '\xEF\xBF\xBD.ron'"},
        // Strictly left to right: the error comes before the help.
        {{"--bogus", "--help"}, "unexpected argument '--bogus' found"},
    };
    // The fixed head and tail are added here once, so each case states only the part that varies.
    for (const auto& c : cases) {
        const CliExit exit = exited(c.args);
        EXPECT_EQ(exit.status, 2) << c.message;
        EXPECT_FALSE(exit.to_stdout) << c.message;
        EXPECT_EQ(exit.text, "error: " + c.message + "\n\nFor more information, try '--help'." + kUsageEnd)
            << c.args.front();
    }
}

// Version and help print to stdout with status 0; the version text is the library's name and
// version followed by a newline.
TEST(CliConfigsCliParse, VersionAndHelpGoToStdoutWithStatus0) {
    for (const char* flag : {"-V", "--version"}) {
        EXPECT_EQ(exited({flag}), (CliExit{0, true, "cli-configs 0.1.0\n"}));
    }
    // Help ends the parse where it stands, whatever follows.
    EXPECT_EQ(exited({"--help", "--bogus"}).status, 0);
    // '-c' after '-h' has no value, yet the output equals '-h' alone, because help ends the parse
    // before '-c' is read.
    EXPECT_EQ(exited({"-h", "-c"}).text, exited({"-h"}).text);
}

// Both help forms share the header and every option name. Long help adds the extra paragraphs, and
// for --dal-impl it lists each value with its own description. Short help keeps the one-line
// descriptions and a single bracketed list of values. The help-flag line in each form points to
// the other form.
TEST(CliConfigsCliParse, ShortHelpHasTheShortTextsAndLongHelpTheLongOnes) {
    const CliExit short_help = exited({"-h"});
    const CliExit long_help = exited({"--help"});
    ASSERT_TRUE(short_help.to_stdout);
    ASSERT_TRUE(long_help.to_stdout);
    const std::string header =
        "Shared CLI options for all the Filesystem Scanner Command-line Applications\n\nUsage: tessaval-fs-scanner "
        "[OPTIONS]\n\nOptions:\n  -c, --config-file <CONFIG_FILE>\n";
    EXPECT_TRUE(short_help.text.starts_with(header));
    EXPECT_TRUE(long_help.text.starts_with(header));

    // Each string is checked by substring search, so its position and the text around it are not
    // tested.
    const std::vector<std::string> in_both{
        "'.config.ron' extension",
        "      --write-effective-config\n",
        "the result from loading the configuration file, then applying the command line options",
        "required for scanning.\\ Set it to 100 to keep the process at sub-1% CPU usage",
        "by the scanning process. \\ Set it to 5 to keep the process at sub-1% CPU usage and RAM below 10MiB usage",
        "      --network-scan-enabled <NETWORK_SCAN_ENABLED>\n          [possible values: true, false]\n",
        "      --filesystem-scan-enabled <FILESYSTEM_SCAN_ENABLED>\n          [possible values: true, false]\n",
        "One or more paths to scan for cryptographic material",
        "One or more regular expressions that, if matched, will exclude the path from the scan",
        "--included-root-paths <INCLUDED_ROOT_PATHS>",
        "--excluded-path-regexes <EXCLUDED_PATH_REGEXES>",
        "--maximum-inspected-files-per-second <MAXIMUM_INSPECTED_FILES_PER_SECOND>",
        "  -V, --version\n          Print version\n",
        "--network-scan-enabled and --filesystem-scan-enabled included",
    };
    for (const auto& text : in_both) {
        EXPECT_NE(short_help.text.find(text), std::string::npos) << text;
        EXPECT_NE(long_help.text.find(text), std::string::npos) << text;
    }
    // Each long-only string must be missing from short help, and each short-only string below must
    // be missing from long help. This pins the places where the two forms differ.
    const std::vector<std::string> long_only{
        "extension.\n\n          Supported formats & extensions are: '.ron': use the RON file format; '.yaml' & "
        "'.yml': use the YML file format.\n\n          If the specified file doesn't exist, one will be created with the "
        "default values.\n",
        "the given command line options.\n\n          --> Any comments or data overridden by the command line arguments "
        "will be lost.\n\n          As a backup, the old config file will be renamed by adding a '~' (tilde) at the end "
        "of its name.\n",
        "          Possible values:\n          - syncStatelessFilesystemTraversal:  EXPERIMENTAL: ",
        "          - asyncStatelessFilesystemTraversal: The recommended \"stateless\" implementation -- always re-scans "
        "all the filesystem using the asynchronous APIs\n",
        "          - statefulFilesystemTraversal:       Keeps a \"state\" datastore and only re-scans new or changed "
        "files. Trades off opening scanned files everytime for having a local datastore to consult if re-reading them "
        "is really necessary.\\ This might reduce the traffic when scanning huge network shares\n",
        "          - longRunnerFsNotify:                Only useful for long-runners -- do a "
        "`StatelessFilesystemTraversal` then uses the OS FS Notify APIs to detect changed files.\\ This is the "
        "preferred implementation if the process is a long-runner: when it is able to perform several scans between "
        "restarts\n",
        "  -h, --help\n          Print help (see a summary with '-h')\n",
    };
    const std::vector<std::string> short_only{
        "use the default file, located at the same path as the executable, having the same name + the '.config.ron' "
        "extension\n      --write-effective-config\n",
        "[possible values: syncStatelessFilesystemTraversal, asyncStatelessFilesystemTraversal, "
        "statefulFilesystemTraversal, longRunnerFsNotify]",
        "  -h, --help\n          Print help (see more with '--help')\n",
    };
    for (const auto& text : long_only) {
        EXPECT_NE(long_help.text.find(text), std::string::npos) << text;
        EXPECT_EQ(short_help.text.find(text), std::string::npos) << text;
    }
    for (const auto& text : short_only) {
        EXPECT_NE(short_help.text.find(text), std::string::npos) << text;
        EXPECT_EQ(long_help.text.find(text), std::string::npos) << text;
    }
    // Cuts out the sync implementation's entry, from 'EXPERIMENTAL: ' to the next newline, and
    // checks only key phrases rather than the full wording.
    const auto sync = long_help.text.find("EXPERIMENTAL: ");
    ASSERT_NE(sync, std::string::npos);
    const std::string sync_help = long_help.text.substr(sync, long_help.text.find('\n', sync) - sync);
    for (const char* part : {"synchronous", "2.5x faster than [AsyncStatelessFilesystemTraversal]", "2 worker threads",
                             "10x slower"}) {
        EXPECT_NE(sync_help.find(part), std::string::npos) << part;
    }
}

// Only the last component of argv[0] appears in the usage line, so './bin/scanner' gives 'Usage:
// scanner'. The error output and the help text both follow this rule.
TEST(CliConfigsCliParse, TheUsageLineNamesTheProgramByItsFileName) {
    auto outcome = try_parse_scanner_cli({"./bin/scanner", "--bogus"});
    EXPECT_TRUE(std::get<CliExit>(outcome).text.ends_with("\n\nUsage: scanner [OPTIONS]\n"));
    outcome = try_parse_scanner_cli({"scanner", "-h"});
    EXPECT_NE(std::get<CliExit>(outcome).text.find("\n\nUsage: scanner [OPTIONS]\n"), std::string::npos);
}

// The same arguments parsed twice give equal outcomes. The comparison is made on the whole
// variant, covering options and exits alike.
TEST(CliConfigsCliParse, RepeatedParsesGiveTheSameResult) {
    const auto args = argv_of({"--included-root-paths", "/a", "--dal-impl", "longRunnerFsNotify"});
    EXPECT_EQ(try_parse_scanner_cli(args), try_parse_scanner_cli(args));
}

// ScannerCli::parse does not return on an exit outcome. It prints and exits with the outcome's
// status: 2 with the error text on stderr, or 0 for version. The threadsafe style runs each death
// statement in a freshly started child process.
TEST(CliConfigsCliParseDeathTest, ParseEndsTheProcessWithTheStatusOfTheOutcome) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const ProcessArgs bad{{"scanner", "--bogus"}};
    EXPECT_EXIT(ScannerCli::parse(bad), ::testing::ExitedWithCode(2), "error: unexpected argument '--bogus' found");
    const ProcessArgs version{{"scanner", "-V"}};
    EXPECT_EXIT(ScannerCli::parse(version), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace cli_configs
