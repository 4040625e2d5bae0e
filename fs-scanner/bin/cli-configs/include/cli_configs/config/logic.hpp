//! Settings of the extraction logic: what to look for, how fast, and which kinds of scan run.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <cli_configs/config/runtime.hpp>

#include <cli_configs/config/enum_names.hpp>
#include <model_types/reflect.hpp>

namespace cli_configs::config {

/// NOTE: Keep the variants in sync with [scanner_core_traits::CryptographicMetadata]
enum class CryptographicMetadataTypes {
    /// Attempt to detect symmetric keys in selected files, configurations, and key stores
    SymmetricKey,
    /// Attempt to detect public keys in selected files, configurations, and key stores
    PublicKey,
    /// Attempt to detect private keys in selected files, configurations, and key stores
    PrivateKey,
    /// Attempt to detect certificates in selected locations and files
    Certificate,
};
CLI_CONFIGS_ENUM_NAMES(CryptographicMetadataTypes, SymmetricKey, PublicKey, PrivateKey, Certificate);

/// Pacing limits; a present value is never 0
struct ThrottlingOptions {
    /// Restricts the maximum rate at which the filesystem is traversed, so to reduce the IO required for scanning.\ Set it to 100 to keep the process at sub-1% CPU usage.
    // command line: --maximum-traversed-files-per-second; config file: written only when present
    std::optional<std::uint32_t> maximum_traversed_files_per_second{};

    /// Restricts the maximum rate at which files (that appear to be of interest) are opened and analyzed, which may help to reduce both the RAM and CPU required by the scanning process. \ Set it to 5 to keep the process at sub-1% CPU usage and RAM below 10MiB usage.
    // command line: --maximum-inspected-files-per-second; config file: written only when present
    std::optional<std::uint32_t> maximum_inspected_files_per_second{};

    DM_RECORD(ThrottlingOptions, maximum_traversed_files_per_second, maximum_inspected_files_per_second);
};

/// Which kinds of scan run
struct ScanningOptions {
    // command line: --network-scan-enabled; config file: `network_scan_enabled`, written as `None` when absent;
    // the network log scan runs only when present and true
    std::optional<bool> network_scan_enabled{false};

    // command line: --filesystem-scan-enabled; config file: `filesystem_scan_enabled`, written as `None` when absent;
    // the filesystem scan runs when absent or true
    std::optional<bool> filesystem_scan_enabled{true};

    DM_RECORD(ScanningOptions, network_scan_enabled, filesystem_scan_enabled);
};

/// Settings of the extraction logic
struct LogicConfig {
    // neither a command line option nor a config file key; empty after loading a config file
    std::vector<CryptographicMetadataTypes> wanted_metadata{
        CryptographicMetadataTypes::SymmetricKey,
        CryptographicMetadataTypes::PublicKey,
        CryptographicMetadataTypes::PrivateKey,
        CryptographicMetadataTypes::Certificate,
    };

    // flattened: its fields are options of the command line and keys of the config file map
    ThrottlingOptions throttling_options{};

    // neither a command line option nor a config file key
    RuntimeConfig runtime{};

    // flattened: its fields are options of the command line and keys of the config file map
    ScanningOptions enabled_scans{};

    DM_RECORD(LogicConfig, wanted_metadata, throttling_options, runtime, enabled_scans);
};

}  // namespace cli_configs::config
