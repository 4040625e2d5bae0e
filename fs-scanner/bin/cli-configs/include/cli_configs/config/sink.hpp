//! Sink settings: where the scanned metadata goes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <model_types/reflect.hpp>
#include <model_types/uuid.hpp>
#include <sink_impls/tls_config.hpp>

namespace cli_configs::config {

/// Options shared by the sinks
struct CommonSinkOptions {
    /// The agent group UUID this instance belongs to, as registered in the Filesystem Scanner Accumulator
    // neither a command line option nor a config file key: a new random v4 UUID every time a default is built
    model_types::Uuid agent_group_id{model_types::Uuid::new_v4()};

    DM_RECORD(CommonSinkOptions, agent_group_id);
};

/// Specifies the target places where the scanned metadata may go
struct AccumulatorSinkConfig {
    /// If present, implies HTTPS
    // flattened: config file keys `ca_file` and `identity_file`, both or neither
    std::optional<sink_impls::types::TlsConfig> tls{sink_impls::types::TlsConfig{}};

    /// host (or IP address) of the machine where the `tessaval-scanner` is running
    std::string host{"127.0.0.1"};

    /// port where the `tessaval-scanner` is configured to spawn the HTTPS server for filesystem scanner -- this is the port where the "fs-accumulator" service will bind to
    std::uint16_t port{1234};

    DM_RECORD(AccumulatorSinkConfig, tls, host, port);
};

/// Tells whether a boolean is false: a false `send_to_stdout` is left out of the config file
constexpr bool is_false(bool value) { return !value; }

/// Where the scanned metadata goes
struct SinkConfig {
    /// If present, will activate the "stdout sink"
    // config file: written only when true; missing means false
    bool send_to_stdout{false};

    /// If present, will activate the "file writer sink"
    // config file: written only when present
    std::optional<std::string> send_to_local_file{};

    /// If present, will activate the "accumulator server sink"
    // flattened: config file keys `ca_file`, `identity_file`, `host` and `port`; present when `host` and `port` are
    std::optional<AccumulatorSinkConfig> send_to_accumulator_server{AccumulatorSinkConfig{}};

    // neither a command line option nor a config file key
    CommonSinkOptions common_options{};

    DM_RECORD(SinkConfig, send_to_stdout, send_to_local_file, send_to_accumulator_server, common_options);
};

}  // namespace cli_configs::config
