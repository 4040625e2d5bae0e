//! The root of the configuration.
#pragma once

#include <string>

#include <cli_configs/config/dal.hpp>
#include <cli_configs/config/log.hpp>
#include <cli_configs/config/logic.hpp>
#include <cli_configs/config/sink.hpp>
#include <model_types/reflect.hpp>

namespace cli_configs::config {

/// Shared configs for all the Filesystem Scanner CLI Applications
struct ScannerConfig {
    // neither a command line option nor a config file key: the path of the config file, set just before the scan
    std::string config_file_path{};

    // neither a command line option nor a config file key
    LogConfig log{};

    DalConfig dal{};

    LogicConfig logic{};

    // config file keys only: no command line option
    SinkConfig sink{};

    DM_RECORD(ScannerConfig, config_file_path, log, dal, logic, sink);
};

/// Marks the root configuration, the one the config file loader reads and writes
template <class T>
inline constexpr bool is_config_root = false;
template <>
inline constexpr bool is_config_root<ScannerConfig> = true;

}  // namespace cli_configs::config
