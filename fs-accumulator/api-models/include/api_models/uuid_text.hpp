#pragma once
// Reading a UUID from any of its standard text forms.

#include <expected>
#include <string>
#include <string_view>

#include "model_types/uuid.hpp"

namespace api_models {

// Accepts the 36-character hyphenated form, the 32 hexadecimal digits without hyphens, the hyphenated
// form in braces, and the hyphenated form after "urn:uuid:"; hexadecimal digits in either case.
// The error says what was wrong, without echoing the text.
std::expected<model_types::Uuid, std::string> parse_uuid_any_form(std::string_view text);

}  // namespace api_models
