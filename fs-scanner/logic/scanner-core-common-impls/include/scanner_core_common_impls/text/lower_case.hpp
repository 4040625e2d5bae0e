#pragma once
// The full Unicode lower-case mapping of a UTF-8 text, in the root locale: never the process locale, so
// "I" is always "i" (a Turkish locale would give a dotless i). One character may become several ("İ" is
// "i" and U+0307), so the result can be longer than the text. A text of ASCII only is lower-cased
// without ICU.
//
// The mapping never looks across a line feed (the one context rule, a final sigma, stops at it), so a
// text lower-cased line by line gives the same as the whole text at once.

#include <string>
#include <string_view>

namespace scanner_core_common_impls::text {

// `out` = `text` (valid UTF-8) lower-cased; `out`'s storage is reused. On a failure of ICU (memory) it
// throws std::bad_alloc.
void unicode_lower_into(std::string& out, std::string_view text);

std::string unicode_lower(std::string_view text);

}  // namespace scanner_core_common_impls::text
