#pragma once
// The description of the machine the program runs on: machine identifier, host name,
// non-loopback interface addresses and operating-system text. Every call asks the system afresh.
// Memory that runs out (the program's or the C library's) throws std::bad_alloc and leaves nothing behind, so
// that the call can be made again.

#include <expected>
#include <filesystem>
#include <string>

#include "fs_scan_models/host_info.hpp"
#include "scanner_core_traits/types/error.hpp"

namespace scanner_main {

class LocalMachineFetcher {
public:
    using Error = scanner_core_traits::types::Error;

    // "/etc/machine-id" without its trailing white space. The read is handed to the current
    // runtime's workers when there is one.
    std::expected<std::string, Error> fetch_machine_id() const;

    // The whole description, in this order: machine id, host name, addresses, operating system.
    std::expected<fs_scan_models::HostInfo, Error> fetch_host_info() const;
};

// The machine identifier read from `path` (the fetcher reads "/etc/machine-id").
std::expected<std::string, scanner_core_traits::types::Error> read_machine_id(const std::filesystem::path& path);

}  // namespace scanner_main
