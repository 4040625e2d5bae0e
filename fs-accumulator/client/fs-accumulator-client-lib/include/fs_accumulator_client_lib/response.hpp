#pragma once
// The outcome of an accumulator call that reached the server: the parsed answer of a 2xx status, or
// the status and body text of any other.

#include <cstdint>
#include <expected>
#include <string>
#include <utility>
#include <variant>

#include "fs_accumulator_client_lib/types/error.hpp"

namespace fs_accumulator_client_lib {

template <class RawResponseType>
struct FsAccumulatorClientResponse {
    struct Success {
        RawResponseType value;
    };
    struct HttpError {
        std::string body;
        std::uint16_t status = 0;
    };

    std::variant<Success, HttpError> v;

    bool is_success() const { return std::holds_alternative<Success>(v); }
    const HttpError* http_error() const { return std::get_if<HttpError>(&v); }

    // The parsed answer, or RequestError "HTTP Error (status N): <body>".
    std::expected<RawResponseType, types::Error> try_into_raw() && {
        if (auto* s = std::get_if<Success>(&v)) return std::move(s->value);
        auto& e = std::get<HttpError>(v);
        return std::unexpected(types::Error(
            types::RequestError{"HTTP Error (status " + std::to_string(e.status) + "): " + e.body}));
    }
};

}  // namespace fs_accumulator_client_lib
