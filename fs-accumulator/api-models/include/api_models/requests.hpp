#pragma once
// The three requests of the accumulator protocol. Each is written as one compact JSON object, keys in
// declaration order (model_types::to_json), and dumps as its structure with UUIDs unquoted:
//   RegisterNewScanRequest { agent_group_id: 0b8f..., agent_host_info: HostInfo { id: "m1", ... } }

#include "fs_scan_models/host_info.hpp"
#include "fs_scan_models/scanned_object.hpp"
#include "model_types/reflect.hpp"
#include "model_types/uuid.hpp"

namespace api_models {

struct RegisterNewScanRequest {
    model_types::Uuid agent_group_id;
    fs_scan_models::HostInfo agent_host_info;
    DM_RECORD(RegisterNewScanRequest, agent_group_id, agent_host_info);
};

struct AccumulateMetadataRequest {
    model_types::Uuid scan_permit;
    fs_scan_models::OnPremAgentScannedObject scanned_object;
    DM_RECORD(AccumulateMetadataRequest, scan_permit, scanned_object);
};

struct ReportScanCompletedRequest {
    model_types::Uuid scan_permit;
    DM_RECORD(ReportScanCompletedRequest, scan_permit);
};

}  // namespace api_models
