#pragma once
// The accumulator's answers to successful calls, and their strict readers.
//
// Every reader accepts white space (space, tab, line feed, carriage return) around and between tokens,
// nothing after the value, and at most 128 levels of nesting.
//   RegisterNewScanResponse: an object holding "scan_permit" exactly once (any other key is skipped,
//     whatever its value), or an array of exactly one element, the permit; the permit is a string in
//     any standard UUID text form (see uuid_text.hpp).
//   AccumulateMetadataResponse, ReportScanCompletedResponse: the literal null.

#include <expected>
#include <string>
#include <string_view>

#include "model_types/reflect.hpp"
#include "model_types/uuid.hpp"

namespace api_models {

// Why a response body could not be read; the message names what was expected and where
// ("missing field `scan_permit` at line 1 column 2").
struct ResponseReadError {
    std::string message;
    DM_RECORD(ResponseReadError, message);
};

struct RegisterNewScanResponse {
    model_types::Uuid scan_permit;
    static std::expected<RegisterNewScanResponse, ResponseReadError> from_json(std::string_view body);
};

struct AccumulateMetadataResponse {
    static std::expected<AccumulateMetadataResponse, ResponseReadError> from_json(std::string_view body);
};

struct ReportScanCompletedResponse {
    static std::expected<ReportScanCompletedResponse, ResponseReadError> from_json(std::string_view body);
};

// The deepest nesting a response body may have.
inline constexpr int kMaxResponseNesting = 128;

}  // namespace api_models
