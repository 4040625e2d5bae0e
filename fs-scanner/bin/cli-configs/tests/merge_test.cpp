/*
 * Tests ScannerCli::merge_with_config, which lays a parsed command line over a configuration
 * loaded from a file. cli_of turns a list of arguments into a ScannerCli, and loaded_config builds
 * a configuration with distinctive values to merge into. The tests check three things: an empty
 * command line changes nothing, each option given replaces its own field, and fields the command
 * line leaves out or has no option for keep their loaded value.
 */
#include <cli_configs/scanner_cli.hpp>

#include <gtest/gtest.h>

namespace cli_configs {
namespace {

using config::DalImpl;
using config::ScannerConfig;

// Puts "scanner" in front of the arguments before parsing. std::get throws std::bad_variant_access
// when the parse result holds anything but a ScannerCli, so a rejected command line fails the
// calling test.
ScannerCli cli_of(std::vector<std::string> rest) {
    rest.insert(rest.begin(), "scanner");
    return std::get<ScannerCli>(try_parse_scanner_cli(rest));
}

// Sets fields that command-line options cover to values unlike any used below, so a replaced or
// kept value shows in the comparison. wanted_metadata is left empty and dal_impl unset.
ScannerConfig loaded_config() {
    ScannerConfig c;
    c.logic.wanted_metadata.clear();
    c.dal.dal_impl.reset();
    c.dal.common_options.included_root_paths = {"/etc", "/opt"};
    c.dal.common_options.excluded_path_regexes = {"^/proc"};
    c.logic.throttling_options.maximum_traversed_files_per_second = 100;
    c.sink.send_to_stdout = true;
    c.sink.send_to_local_file = "/tmp/out";
    return c;
}

TEST(CliConfigsMerge, NothingOnTheCommandLineKeepsTheLoadedConfigurationWhole) {
    const ScannerConfig loaded = loaded_config();
    EXPECT_EQ(ScannerCli::merge_with_config(cli_of({}), loaded), loaded);
    // An emptied list stays empty. --show-effective-config and -c change no field, and an absent
    // --included-root-paths does not refill the list.
    ScannerConfig empty_lists = loaded;
    empty_lists.dal.common_options.included_root_paths.clear();
    EXPECT_EQ(ScannerCli::merge_with_config(cli_of({"--show-effective-config", "-c", "x.ron"}), empty_lists),
              empty_lists);
}

TEST(CliConfigsMerge, CommandLineValuesReplaceTheLoadedOnes) {
    const ScannerConfig loaded = loaded_config();
    // Every option is given a value that differs from loaded_config's; dal_impl uses its
    // command-line spelling.
    const ScannerConfig merged = ScannerCli::merge_with_config(
        cli_of({"--included-root-paths", "/srv", "--excluded-path-regexes", "a", "--excluded-path-regexes", "b",
                "--dal-impl", "syncStatelessFilesystemTraversal", "--maximum-traversed-files-per-second", "5",
                "--maximum-inspected-files-per-second", "7", "--network-scan-enabled", "true",
                "--filesystem-scan-enabled", "false"}),
        loaded);
    EXPECT_EQ(merged.dal.common_options.included_root_paths, std::vector<std::string>{"/srv"});
    // A repeated --excluded-path-regexes gathers its values in order, so the list is {"a", "b"}
    // rather than only the last one.
    EXPECT_EQ(merged.dal.common_options.excluded_path_regexes, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(merged.dal.dal_impl, DalImpl::SyncStatelessFilesystemTraversal);
    EXPECT_EQ(merged.logic.throttling_options.maximum_traversed_files_per_second, 5u);
    EXPECT_EQ(merged.logic.throttling_options.maximum_inspected_files_per_second, 7u);
    // The scan switches given on the command line replace the loaded values, like every other option.
    EXPECT_EQ(merged.logic.enabled_scans.network_scan_enabled, true);
    EXPECT_EQ(merged.logic.enabled_scans.filesystem_scan_enabled, false);
    // What the command line has no option for stays as loaded.
    EXPECT_EQ(merged.sink, loaded.sink);
    EXPECT_EQ(merged.log, loaded.log);
    EXPECT_EQ(merged.config_file_path, "");
    EXPECT_EQ(merged.logic.wanted_metadata, loaded.logic.wanted_metadata);
    EXPECT_EQ(merged.logic.runtime, loaded.logic.runtime);
}

// Options left out keep the loaded value (100 here), and naming the dal_impl that was already
// loaded leaves it as it was.
TEST(CliConfigsMerge, TheCommandLineCannotRemoveALoadedValue) {
    ScannerConfig loaded = loaded_config();
    loaded.dal.dal_impl = DalImpl::LongRunnerFsNotify;
    const ScannerConfig merged = ScannerCli::merge_with_config(cli_of({"--dal-impl", "longRunnerFsNotify"}), loaded);
    EXPECT_EQ(merged.logic.throttling_options.maximum_traversed_files_per_second, 100u);
    EXPECT_EQ(merged.logic.enabled_scans, loaded.logic.enabled_scans);
    EXPECT_EQ(merged.dal.dal_impl, DalImpl::LongRunnerFsNotify);
}

}  // namespace
}  // namespace cli_configs
