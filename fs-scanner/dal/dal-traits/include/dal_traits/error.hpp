#pragma once
// The traversal error. Both variants list `cause` before `message`, in the fields and in the dump:
//   DalInstantiationError { cause: None, message: "..." }
//   DalInstantiationError { cause: Some("regex parse error"), message: "..." }
//   TraversalError { cause: "boom", message: "..." }
// There is no separate display text: it is shown inside the scan-core error's dump.

#include <optional>
#include <string>

#include "model_types/any_error.hpp"
#include "model_types/dump.hpp"
#include "model_types/reflect.hpp"

namespace dal_traits {

// A traversal object cannot be built (for instance an exclusion expression does not compile).
struct DalInstantiationError {
    std::optional<model_types::AnyError> cause;
    std::string message;
    DM_RECORD(DalInstantiationError, cause, message);
};

// One directory, entry or root could not be read; delivered as an item of the path stream.
struct TraversalError {
    model_types::AnyError cause;
    std::string message;
    DM_RECORD(TraversalError, cause, message);
};

struct Error {
    DM_VARIANT(Error, DalInstantiationError, TraversalError);
    // The compact dump.
    std::string to_string() const { return model_types::dump(*this); }
};

}  // namespace dal_traits
