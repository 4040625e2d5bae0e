#include <cli_configs/parse_cmdline_and_merge.hpp>

#include <cli_configs/config_file.hpp>
#include <cli_configs/documented_config_listing.hpp>
#include <cli_configs/effective_config.hpp>
#include <cli_configs/scanner_cli.hpp>
#include <model_types/memory_relief.hpp>

namespace cli_configs {

namespace {

using model_types::memory_relief::second_try_or;

}  // namespace

std::expected<config::ScannerConfig, ConfigFileError> parse_cmdline_and_merge_with_loaded_configs(
    const ProcessArgs& args) {
    // Each step is done once more after a wait for memory when memory runs out in it: none changes anything it
    // is given, and one that has written a file finds it there the second time (the created file is loaded, the
    // rewrite backs up and replaces the same text again).
    const std::string documentation = second_try_or("Out of memory while making the configuration's documentation",
                                                    [] { return documented_config_listing(CONFIGS_DIR_SRC); });
    const ScannerCli cli = second_try_or("Out of memory while parsing the command line",
                                         [&] { return ScannerCli::parse(args); });
    const std::filesystem::path path = second_try_or("Out of memory while finding the configuration file",
                                                     [&] { return resolve_config_file_path(args); });
    auto loaded = second_try_or("Out of memory while loading the configuration",
                                [&] { return load_or_create_config(path, documentation); });
    if (!loaded) {
        return std::unexpected(loaded.error());
    }
    config::ScannerConfig effective =
        second_try_or("Out of memory while merging the command line into the configuration",
                      [&] { return ScannerCli::merge_with_config(cli, *loaded); });
    if (cli.show_effective_config) {
        auto dumped = second_try_or("Out of memory while showing the effective configuration",
                                    [&] { return dump_effective_config(effective); });
        if (!dumped) return std::unexpected(dumped.error());
    }
    if (cli.write_effective_config) {
        auto rewritten = second_try_or("Out of memory while rewriting the configuration file", [&] {
            return rewrite_effective_config(args, path, effective, documentation);
        });
        if (!rewritten) return std::unexpected(rewritten.error());
    }
    return effective;
}

}  // namespace cli_configs
