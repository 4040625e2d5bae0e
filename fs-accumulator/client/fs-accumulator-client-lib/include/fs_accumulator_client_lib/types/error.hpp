#pragma once
// The accumulator client's error. Its display text is its one-line structure dump:
//   HttpClientError { message: "Error registering new scan: RegisterNewScanRequest { ... } ==> 'http://...'", cause: TransportError { ... } }
//   RequestError { message: "HTTP Error (status 500): boom" }
//   ScanAlreadyRegistered { previous_scan_permit: 6fa459ea-ee8a-3ca4-894e-db77e160355e }
//   ScanNotRegistered
//   ScanPermitMismatch { previously_registered_permit: <held>, client_provided_permit: <given> }

#include <string>

#include "model_types/any_error.hpp"
#include "model_types/dump.hpp"
#include "model_types/reflect.hpp"
#include "model_types/uuid.hpp"

namespace fs_accumulator_client_lib::types {

// Making or completing a request failed, or reading or parsing its answer; also the wrapper of a failed
// construction of the HTTP client.
struct HttpClientError {
    std::string message;
    model_types::AnyError cause;
    DM_RECORD(HttpClientError, message, cause);
};

// The server answered with a status outside 200 to 299.
struct RequestError {
    std::string message;
    DM_RECORD(RequestError, message);
};

// A registration was asked while a permit is held.
struct ScanAlreadyRegistered {
    model_types::Uuid previous_scan_permit;
    DM_RECORD(ScanAlreadyRegistered, previous_scan_permit);
};

// A metadata or completion call without a held permit.
DM_UNIT(ScanNotRegistered);

// The call's permit differs from the held one.
struct ScanPermitMismatch {
    model_types::Uuid previously_registered_permit;
    model_types::Uuid client_provided_permit;
    DM_RECORD(ScanPermitMismatch, previously_registered_permit, client_provided_permit);
};

struct Error {
    DM_VARIANT(Error, HttpClientError, RequestError, ScanAlreadyRegistered, ScanNotRegistered, ScanPermitMismatch);
    // Display text: the compact dump.
    std::string to_string() const { return model_types::dump(*this); }
};

}  // namespace fs_accumulator_client_lib::types
