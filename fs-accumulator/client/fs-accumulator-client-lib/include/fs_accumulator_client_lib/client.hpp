#pragma once
// FsAccumulatorClient: the client of the accumulator service. It keeps the base URL, a handle to the
// process-wide HTTP client and the permit of the scan it registered, and offers the protocol's three
// calls. Each checks the permit locally (nothing is sent on a mismatch), sends one POST and classifies
// the answer; nothing is retried.
//
//   auto http = fs_accumulator_client_lib::client::get_http_client(false, "", "");
//   FsAccumulatorClient client("http://127.0.0.1:8080", *http);
//   auto reg = client.register_new_scan(group_id, host);           // expected<Response<...>, Error>
//   auto permit = std::move(*reg).try_into_raw()->scan_permit;
//   client.accumulate_metadata(permit, std::move(object));
//   client.report_scan_completed(permit);

#include <expected>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>

#include "api_models/api.hpp"
#include "fs_accumulator_client_lib/http_client.hpp"
#include "fs_accumulator_client_lib/response.hpp"
#include "fs_accumulator_client_lib/types/error.hpp"
#include "fs_scan_models/host_info.hpp"
#include "fs_scan_models/scanned_object.hpp"
#include "model_types/uuid.hpp"

namespace fs_accumulator_client_lib::client {

template <class Raw>
using CallResult = std::expected<FsAccumulatorClientResponse<Raw>, types::Error>;

// Why a success answer's body could not be read as its response model.
struct DecodeError {
    std::string message;
    model_types::AnyError cause;
    DM_RECORD(DecodeError, message, cause);
};

// Memory ran out once a request had gone out whole (while its answer was read, or the text of its failure made,
// each tried once more): the accumulator may have taken it, so it must not be sent again. Memory that runs out
// before is a plain std::bad_alloc: nothing of the request reached the accumulator whole (a body cut short does not
// have the length its request announced), so the same call may be made again.
class OutOfMemoryAfterSending : public std::bad_alloc {
public:
    const char* what() const noexcept override { return "out of memory once the request had gone out"; }
};

class FsAccumulatorClient {
public:
    FsAccumulatorClient(std::string base_url, std::shared_ptr<http::HttpClient> http_client);

    // Sends a RegisterNewScanRequest; a success stores the returned permit. Fails with
    // ScanAlreadyRegistered, without sending, while a permit is held.
    CallResult<api_models::RegisterNewScanResponse> register_new_scan(model_types::Uuid agent_group_id,
                                                                      fs_scan_models::HostInfo host_info) const;
    // Sends an AccumulateMetadataRequest. Fails with ScanNotRegistered or ScanPermitMismatch without sending.
    CallResult<api_models::AccumulateMetadataResponse> accumulate_metadata(
        model_types::Uuid scan_permit, fs_scan_models::OnPremAgentScannedObject scanned_object) const;
    // The same with the object lent, not given: it is the caller's again when the call returns or throws, so that
    // a call that ran out of memory before its request went out (std::bad_alloc, not OutOfMemoryAfterSending) can
    // be made again with it.
    CallResult<api_models::AccumulateMetadataResponse> accumulate_lent_metadata(
        model_types::Uuid scan_permit, fs_scan_models::OnPremAgentScannedObject& scanned_object) const;
    // Sends a ReportScanCompletedRequest. Fails with ScanNotRegistered or ScanPermitMismatch without
    // sending. The permit stays held afterwards.
    CallResult<api_models::ReportScanCompletedResponse> report_scan_completed(model_types::Uuid scan_permit) const;

    const std::string& base_url() const { return base_url_; }
    std::optional<model_types::Uuid> current_scan_permit() const;

private:
    std::optional<types::Error> check_permit(const model_types::Uuid& given) const;

    std::string base_url_;
    std::shared_ptr<http::HttpClient> http_client_;
    mutable std::mutex permit_lock_;
    mutable std::optional<model_types::Uuid> current_scan_permit_;
};

}  // namespace fs_accumulator_client_lib::client
