#pragma once
// The two searches of the JOSE extractor's `matches`, run on the match prefix (at most 1024 bytes of
// valid UTF-8). Both are hand-coded linear scans that allocate nothing; each answers whether its
// pattern occurs anywhere in the text.
//
//   JSON_OBJECT_REGEX  \{[^:{]+:[^:}]+
//       a "{", one or more characters other than ":" and "{", a ":", then one more character other
//       than ":" and "}" (one is enough for a match to exist). Line breaks are ordinary characters.
//   JWT_REGEX          e[yw](?:[B]+\.(?:e[yw][B]+)?\.[B]{2,}|[B]{14,}\.[B]{2,}\.[B]{2,}\.)
//       with [B] the base64url class [A-Za-z0-9_-]: a compact token's header, "ey" or "ew" and at least
//       one more base64url character, and a "."; then either a JWS or a JWT (a second part that starts
//       like a header, a ".", and at least two base64url characters) or a JWE with direct encryption
//       (the same with an empty second part). Or a JWE with an encrypted key: a header of at least 16
//       characters ("ey" or "ew" and 14 more; no JWE header is shorter, and dotted names such as
//       "news.example.com." are), a ".", then the encrypted key and the initialisation vector, each of
//       at least two characters and each followed by a ".". That third "." tells it from a three-part
//       token, whose second part must start like a header. The ciphertext and the tag need not be in the
//       text searched: like a direct one, a JWE longer than the match prefix is found by its start.
//       (Optional tails of further parts in the full pattern, two after the first alternative and
//       "[B]*\.[B]{2,}" after the second, never change whether a match exists, so they are left out
//       here.)
// On valid UTF-8 a byte scan finds the same matches as a character scan: bytes of multi-byte
// characters are never one of the ASCII characters the patterns name.

#include <string_view>

namespace scanner_core_common_impls::jose {

// True when JSON_OBJECT_REGEX occurs in `text`.
bool json_object_regex_matches(std::string_view text);

// True when JWT_REGEX occurs in `text`.
bool jwt_regex_matches(std::string_view text);

}  // namespace scanner_core_common_impls::jose
