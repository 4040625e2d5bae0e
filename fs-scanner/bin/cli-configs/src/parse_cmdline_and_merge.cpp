#include <cli_configs/parse_cmdline_and_merge.hpp>

#include <cli_configs/config_file.hpp>
#include <cli_configs/documented_config_listing.hpp>
#include <cli_configs/effective_config.hpp>
#include <cli_configs/scanner_cli.hpp>

namespace cli_configs {

std::expected<config::ScannerConfig, ConfigFileError> parse_cmdline_and_merge_with_loaded_configs(
    const ProcessArgs& args) {
    const std::string documentation = documented_config_listing(CONFIGS_DIR_SRC);
    ScannerCli cli = ScannerCli::parse(args);
    const bool show = cli.show_effective_config;
    const bool write = cli.write_effective_config;
    const std::filesystem::path path = resolve_config_file_path(args);
    auto loaded = load_or_create_config(path, documentation);
    if (!loaded) {
        return std::unexpected(loaded.error());
    }
    config::ScannerConfig effective = ScannerCli::merge_with_config(std::move(cli), std::move(*loaded));
    if (show) {
        if (auto dumped = dump_effective_config(effective); !dumped) {
            return std::unexpected(dumped.error());
        }
    }
    if (write) {
        if (auto rewritten = rewrite_effective_config(args, path, effective, documentation); !rewritten) {
            return std::unexpected(rewritten.error());
        }
    }
    return effective;
}

}  // namespace cli_configs
