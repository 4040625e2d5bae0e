#pragma once
// Looking up one field in a PEM block's header lines (PemBlock::headers): RFC 1421 fields such as
//   Proc-Type: 4,ENCRYPTED
//   DEK-Info: AES-256-CBC,79F35F4B4A542E9BA652830386A41D0F
// A field is a line "Name: value" and the lines after it that begin with a space or a tab. Views into
// the given text; nothing is allocated.

#include <optional>
#include <string_view>

namespace scanner_core_common_impls::pem {

// The value of the one field called exactly `name` (case as written, as OpenSSL compares it): the
// text after its colon up to the end of the field, continuation lines included (joined by "\n"), with
// the white space around it removed. nullopt when no field or more than one field has that name.
std::optional<std::string_view> header_value(std::string_view headers, std::string_view name);

}  // namespace scanner_core_common_impls::pem
