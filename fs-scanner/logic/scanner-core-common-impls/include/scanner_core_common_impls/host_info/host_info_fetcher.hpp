#pragma once
// The host-description contract: a type that can tell the scanned machine's identifier and its
// whole description. It is used on the concrete type (a concept, not a virtual interface).

#include <concepts>
#include <expected>
#include <string>

#include "fs_scan_models/host_info.hpp"
#include "scanner_core_traits/types/error.hpp"

namespace scanner_core_common_impls::host_info {

template <class F>
concept HostInfoFetcher = requires(const F& fetcher) {
    { fetcher.fetch_machine_id() } -> std::same_as<std::expected<std::string, scanner_core_traits::types::Error>>;
    { fetcher.fetch_host_info() } -> std::same_as<std::expected<fs_scan_models::HostInfo, scanner_core_traits::types::Error>>;
};

}  // namespace scanner_core_common_impls::host_info
