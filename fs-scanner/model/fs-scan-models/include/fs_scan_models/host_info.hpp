#pragma once
// The description of the scanned host.
// JSON {"id":..,"hostname":..,"ips":[..],"os_string":..}; dump HostInfo { id: "..", ... }.

#include <string>
#include <vector>

#include "fs_scan_models/extern_writers.hpp"
#include "model_types/reflect.hpp"

namespace fs_scan_models {

struct HostInfo {
    std::string id;        // the machine identifier
    std::string hostname;
    std::vector<std::string> ips;  // texts of the non-loopback interface addresses
    std::string os_string;
    DM_RECORD(HostInfo, id, hostname, ips, os_string);
};

}  // namespace fs_scan_models

FS_SCAN_MODELS_EXTERN_WRITERS(::fs_scan_models::HostInfo);
