#pragma once
// Decoding the body of an error answer as text.

#include <string>
#include <string_view>

namespace fs_accumulator_client_lib::http {

// The body as UTF-8 text: decoded by the charset a byte-order mark names (the mark is dropped), else by
// the "charset" parameter of the content-type value when it is one of the labels of the WHATWG Encoding
// Standard (an unknown one counts as none), else as UTF-8; malformed sequences become U+FFFD.
std::string decode_body_text(std::string_view body, std::string_view content_type);

}  // namespace fs_accumulator_client_lib::http
