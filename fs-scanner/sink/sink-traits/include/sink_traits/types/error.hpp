#pragma once
// The sink error; its display text is its one-line structure dump, the whole chain of causes inline:
//   AccumulatorClientError { message: "Couldn't register a new scan", cause: HttpClientError { ... } }
//   StdoutWriteError { cause: Os { code: 28, kind: StorageFull, message: "No space left on device" } }

#include <string>

#include "model_types/any_error.hpp"
#include "model_types/dump.hpp"
#include "model_types/io_error.hpp"
#include "model_types/reflect.hpp"

namespace sink_traits::types {

struct AccumulatorClientError {
    std::string message;
    model_types::AnyError cause;
    DM_RECORD(AccumulatorClientError, message, cause);
};

// Standard output did not take what the standard-output sink wrote (the host header or a record): the sink
// stopped there. A closed pipe is `BrokenPipe`.
struct StdoutWriteError {
    model_types::IoError cause;
    DM_RECORD(StdoutWriteError, cause);
};

struct Error {
    DM_VARIANT(Error, AccumulatorClientError, StdoutWriteError);
    // Display text: the compact dump.
    std::string to_string() const { return model_types::dump(*this); }
};

}  // namespace sink_traits::types
