#pragma once
// The two searches of the JOSE extractor's `matches`, run on the match prefix (at most 1024 bytes of
// valid UTF-8). Both are hand-coded linear scans that allocate nothing; each answers whether its
// pattern occurs anywhere in the text.
//
//   JSON_OBJECT_REGEX  \{[^:{]+:[^:}]+
//       a "{", one or more characters other than ":" and "{", a ":", then one more character other
//       than ":" and "}" (one is enough for a match to exist). Line breaks are ordinary characters.
//   JWT_REGEX          e[yw][A-Za-z0-9_-]+\.(?:e[yw][A-Za-z0-9_-]+)?\.[A-Za-z0-9_-]{2,}
//       the start of a compact JWS or JWE: "ey" or "ew" and at least one more base64url character, a
//       ".", optionally a second part of the same shape, a ".", and at least two base64url characters.
//       (The pattern's optional tail of two further parts never changes whether a match exists.)
// On valid UTF-8 a byte scan finds the same matches as a character scan: bytes of multi-byte
// characters are never one of the ASCII characters the patterns name.

#include <string_view>

namespace scanner_core_common_impls::jose {

// True when JSON_OBJECT_REGEX occurs in `text`.
bool json_object_regex_matches(std::string_view text);

// True when JWT_REGEX occurs in `text`.
bool jwt_regex_matches(std::string_view text);

}  // namespace scanner_core_common_impls::jose
