//! Runtime settings.
#pragma once

#include <cstdint>

#include <model_types/reflect.hpp>

namespace cli_configs::config {

/// Configurations for the async runtime: the worker threads that handle the program's asynchronous operations
struct RuntimeConfig {
    /// The number of threads to dedicate to async tasks -- if not 1, make it no greater than the number of CPUs.
    /// Set it to 0 to use all available CPUs the process has access to
    // neither a command line option nor a config file key: the runtime is built before any configuration is read
    std::uint16_t runtime_threads{0};

    DM_RECORD(RuntimeConfig, runtime_threads);
};

}  // namespace cli_configs::config
