#include <cli_configs/scanner_cli.hpp>

#include <optional>
#include <utility>
#include <vector>

namespace cli_configs {

namespace {

// A value given on the command line replaces the loaded one; an option not given leaves it.
template <class T>
void override_if_given(std::optional<T>& loaded, std::optional<T>& given) {
    if (given) loaded = std::move(given);
}

template <class T>
void override_if_given(std::vector<T>& loaded, std::vector<T>& given) {
    if (!given.empty()) loaded = std::move(given);
}

}  // namespace

config::ScannerConfig ScannerCli::merge_with_config(ScannerCli cli, config::ScannerConfig loaded) {
    auto& throttling = loaded.logic.throttling_options;
    auto& cli_throttling = cli.logic.throttling_options;
    override_if_given(throttling.maximum_traversed_files_per_second, cli_throttling.maximum_traversed_files_per_second);
    override_if_given(throttling.maximum_inspected_files_per_second, cli_throttling.maximum_inspected_files_per_second);
    override_if_given(loaded.dal.dal_impl, cli.dal.dal_impl);
    auto& common = loaded.dal.common_options;
    auto& cli_common = cli.dal.common_options;
    override_if_given(common.included_root_paths, cli_common.included_root_paths);
    override_if_given(common.excluded_path_regexes, cli_common.excluded_path_regexes);
    // The scan switches given on the command line replace the loaded values too.
    auto& scans = loaded.logic.enabled_scans;
    auto& cli_scans = cli.logic.enabled_scans;
    override_if_given(scans.network_scan_enabled, cli_scans.network_scan_enabled);
    override_if_given(scans.filesystem_scan_enabled, cli_scans.filesystem_scan_enabled);
    return loaded;
}

}  // namespace cli_configs
