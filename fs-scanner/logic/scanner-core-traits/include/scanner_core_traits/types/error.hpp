#pragma once
// The scan-core error. Seven variants, in this order; each has `message` first and, all but MiscError, a
// `cause` after it. The display text is the compact structure dump, so nested causes print inline:
//   MiscError { message: "No PEM blocks" }
//   ContentReaderError { message: "...", cause: Os { code: 2, kind: NotFound, message: "No such file or directory" } }
//   DalError { message: "...", cause: TraversalError { cause: "boom", message: "..." } }
// A cause made from a plain text (model_types::AnyError("...")) prints as the quoted text.

#include <string>
#include <string_view>

#include "dal_traits/error.hpp"
#include "model_types/any_error.hpp"
#include "model_types/dump.hpp"
#include "model_types/io_error.hpp"
#include "model_types/reflect.hpp"

namespace scanner_core_traits::types {

// The traversal could not be built, or yielded an error item.
struct DalError {
    std::string message;
    dal_traits::Error cause;
    DM_RECORD(DalError, message, cause);
};

// A file's contents, size, permissions or modification time could not be read.
struct ContentReaderError {
    std::string message;
    model_types::IoError cause;
    DM_RECORD(ContentReaderError, message, cause);
};

// The host description could not be fetched.
struct HostInfoFetchingError {
    std::string message;
    model_types::AnyError cause;
    DM_RECORD(HostInfoFetchingError, message, cause);
};

// The sink failed.
struct SinkError {
    std::string message;
    model_types::AnyError cause;
    DM_RECORD(SinkError, message, cause);
};

// The dead-letter list could not be read.
struct DeadLetterError {
    std::string message;
    model_types::IoError cause;
    DM_RECORD(DeadLetterError, message, cause);
};

// A network log line could not be read or converted.
struct NetworkLogError {
    std::string message;
    model_types::AnyError cause;
    DM_RECORD(NetworkLogError, message, cause);
};

// Anything else; a message only.
struct MiscError {
    std::string message;
    DM_RECORD(MiscError, message);
};

struct Error {
    DM_VARIANT(Error, DalError, ContentReaderError, HostInfoFetchingError, SinkError, DeadLetterError,
               NetworkLogError, MiscError);
    // Display text: the compact dump.
    std::string to_string() const { return model_types::dump(*this); }
    // The pretty dump.
    std::string to_string_pretty() const { return model_types::dump_pretty(*this); }
    // The message of whichever variant is held.
    const std::string& message() const {
        return std::visit([](const auto& alt) -> const std::string& { return alt.message; }, v);
    }
};

// MiscError holding a copy of `message`.
inline Error misc_error(std::string_view message) { return MiscError{std::string(message)}; }
// MiscError taking over `message`.
inline Error misc_error(std::string&& message) { return MiscError{std::move(message)}; }
inline Error misc_error(const char* message) { return MiscError{std::string(message)}; }

}  // namespace scanner_core_traits::types
