#pragma once
// All records of the scan data model, with the writers to print them:
//   model_types::dump(x), model_types::dump_pretty(x), model_types::to_json(x, buffer).

#include "fs_scan_models/crypto_algorithm.hpp"
#include "fs_scan_models/crypto_metadata.hpp"
#include "fs_scan_models/host_info.hpp"
#include "fs_scan_models/network_metadata.hpp"
#include "fs_scan_models/on_prem_metadata.hpp"
#include "fs_scan_models/scanned_object.hpp"
#include "model_types/dump.hpp"
#include "model_types/json.hpp"
