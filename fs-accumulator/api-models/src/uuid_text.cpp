/*
 * Reduces the braced and URN forms to their 36-character core and checks the length of the bare
 * forms. It leaves the digits and hyphens to model_types::Uuid::parse, whose failure gives one
 * message for every form.
 */
#include "api_models/uuid_text.hpp"

namespace api_models {

std::expected<model_types::Uuid, std::string> parse_uuid_any_form(std::string_view text) {
    std::string_view core = text;
    if (core.starts_with("urn:uuid:")) {
        core.remove_prefix(9);
        // After the 9-character prefix only the hyphenated form is allowed, so a URN is 45
        // characters in all. A URN holding 32 bare digits fails here.
        if (core.size() != 36) return std::unexpected("invalid UUID: a URN must hold the hyphenated form");
    } else if (core.starts_with('{')) {
        if (core.size() != 38 || !core.ends_with('}')) {
            return std::unexpected("invalid UUID: braces must enclose the hyphenated form");
        }
        // Example: a 38-character braced text yields its middle 36 characters, without the braces.
        core = core.substr(1, 36);
    } else if (core.size() != 32 && core.size() != 36) {
        // The length reported is that of the whole text as given, not of a core.
        return std::unexpected("invalid UUID: invalid length " + std::to_string(text.size()) +
                               ", expected 32 or 36 characters, 38 in braces or 45 as a URN");
    }
    auto uuid = model_types::Uuid::parse(core);
    if (!uuid) {
        return std::unexpected(
            "invalid UUID: expected hexadecimal digits, grouped 8-4-4-4-12 when hyphenated");
    }
    return *uuid;
}

}  // namespace api_models
