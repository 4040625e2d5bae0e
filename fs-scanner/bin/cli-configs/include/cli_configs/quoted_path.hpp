#pragma once

#include <filesystem>
#include <string>

namespace cli_configs {

// A path in the structure-dump form used by the configuration messages: its text in double quotes with
// the dump escapes, the single quote escaped too, and every byte that is not valid UTF-8 as \xHH.
std::string quoted_path(const std::filesystem::path& path);

}  // namespace cli_configs
