#pragma once
// The sink error. One variant; its display text is its one-line structure dump, the whole chain of
// causes inline:
//   AccumulatorClientError { message: "Couldn't register a new scan", cause: HttpClientError { ... } }

#include <string>

#include "model_types/any_error.hpp"
#include "model_types/dump.hpp"
#include "model_types/reflect.hpp"

namespace sink_traits::types {

struct AccumulatorClientError {
    std::string message;
    model_types::AnyError cause;
    DM_RECORD(AccumulatorClientError, message, cause);
};

struct Error {
    DM_VARIANT(Error, AccumulatorClientError);
    // Display text: the compact dump.
    std::string to_string() const { return model_types::dump(*this); }
};

}  // namespace sink_traits::types
