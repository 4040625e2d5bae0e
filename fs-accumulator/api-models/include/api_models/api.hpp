#pragma once
// The accumulator protocol: every call is a POST of a JSON body to the base URL followed by its path;
// a 2xx answer's body is read as the call's response model.

#include <string_view>

#include "api_models/requests.hpp"
#include "api_models/responses.hpp"

namespace api_models {

// The path and the success-response model of each request type.
template <class Request>
struct Endpoint;

template <>
struct Endpoint<RegisterNewScanRequest> {
    static constexpr std::string_view path = "/v1/register_new_scan";
    using Response = RegisterNewScanResponse;
};
template <>
struct Endpoint<AccumulateMetadataRequest> {
    static constexpr std::string_view path = "/v1/accumulate_metadata";
    using Response = AccumulateMetadataResponse;
};
template <>
struct Endpoint<ReportScanCompletedRequest> {
    static constexpr std::string_view path = "/v1/report_scan_completed";
    using Response = ReportScanCompletedResponse;
};

}  // namespace api_models
