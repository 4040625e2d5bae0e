#include <cli_configs/scanner_cli.hpp>

namespace cli_configs {

config::ScannerConfig ScannerCli::merge_with_config(ScannerCli cli, config::ScannerConfig loaded) {
    auto& throttling = loaded.logic.throttling_options;
    const auto& cli_throttling = cli.logic.throttling_options;
    if (cli_throttling.maximum_traversed_files_per_second) {
        throttling.maximum_traversed_files_per_second = cli_throttling.maximum_traversed_files_per_second;
    }
    if (cli_throttling.maximum_inspected_files_per_second) {
        throttling.maximum_inspected_files_per_second = cli_throttling.maximum_inspected_files_per_second;
    }
    if (cli.dal.dal_impl) {
        loaded.dal.dal_impl = cli.dal.dal_impl;
    }
    auto& common = loaded.dal.common_options;
    auto& cli_common = cli.dal.common_options;
    if (!cli_common.included_root_paths.empty()) {
        common.included_root_paths = std::move(cli_common.included_root_paths);
    }
    if (!cli_common.excluded_path_regexes.empty()) {
        common.excluded_path_regexes = std::move(cli_common.excluded_path_regexes);
    }
    // The scan switches given on the command line replace the loaded values too.
    auto& scans = loaded.logic.enabled_scans;
    const auto& cli_scans = cli.logic.enabled_scans;
    if (cli_scans.network_scan_enabled) {
        scans.network_scan_enabled = cli_scans.network_scan_enabled;
    }
    if (cli_scans.filesystem_scan_enabled) {
        scans.filesystem_scan_enabled = cli_scans.filesystem_scan_enabled;
    }
    return loaded;
}

}  // namespace cli_configs
