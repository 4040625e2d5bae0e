//! Logging settings: a placeholder, nothing acts on them yet.
#pragma once

#include <optional>

#include <cli_configs/config/enum_names.hpp>
#include <model_types/reflect.hpp>

namespace cli_configs::config {

/// Placeholder values: no part of the scanner sets one
enum class Dummy {
    One,
    Two,
    Three,
};
CLI_CONFIGS_ENUM_NAMES(Dummy, One, Two, Three);

/// Specifies what the application should do with its log messages
struct LogConfig {
    // neither a command line option nor a config file key
    std::optional<Dummy> dummy{};

    DM_RECORD(LogConfig, dummy);
};

}  // namespace cli_configs::config
