#include "scanner_core_common_impls/jose/jose_patterns.hpp"

#include <array>
#include <cstddef>
#include <cstring>

namespace scanner_core_common_impls::jose {

namespace {

constexpr std::array<bool, 256> kBase64Url = [] {
    std::array<bool, 256> t{};
    for (unsigned c = 'A'; c <= 'Z'; ++c) t[c] = true;
    for (unsigned c = 'a'; c <= 'z'; ++c) t[c] = true;
    for (unsigned c = '0'; c <= '9'; ++c) t[c] = true;
    t[static_cast<unsigned char>('-')] = true;
    t[static_cast<unsigned char>('_')] = true;
    return t;
}();

bool is_base64url(char c) { return kBase64Url[static_cast<unsigned char>(c)]; }

// The end of the run of base64url characters that starts at `from`.
std::size_t run_end(std::string_view t, std::size_t from) {
    while (from < t.size() && is_base64url(t[from])) ++from;
    return from;
}

bool at(std::string_view t, std::size_t i, char c) { return i < t.size() && t[i] == c; }

bool header_start_at(std::string_view t, std::size_t i) {
    return at(t, i, 'e') && (at(t, i + 1, 'y') || at(t, i + 1, 'w'));
}

// "[A-Za-z0-9_-]{2,}" at `i`.
bool two_base64url_at(std::string_view t, std::size_t i) {
    return i + 1 < t.size() && is_base64url(t[i]) && is_base64url(t[i + 1]);
}

// The shortest first part, "e[yw]" included, that a JWE with an encrypted key is taken to start with: no
// JOSE header of a JWE is shorter (the shortest, {"alg":"dir","enc":"A128GCM"}, takes 39 characters), and
// dotted names such as "news.example.com." have a short first part.
constexpr std::size_t kKeyWrappedHeaderMin = 16;

// What may follow the first part's ".", at `p`: either ".", or a second part "e[yw][B]+" and its ".";
// then at least two base64url characters. Or, after a first part of at least kKeyWrappedHeaderMin
// characters (`long_header`), a JWE's encrypted key and initialisation vector, each of at least two
// base64url characters, each followed by its ".": "[B]{2,}\.[B]{2,}\.". A run of base64url characters
// ends only where a "." may follow, so each part is a whole run.
bool rest_of_token_at(std::string_view t, std::size_t p, bool long_header) {
    if (at(t, p, '.') && two_base64url_at(t, p + 1)) return true;
    if (header_start_at(t, p)) {
        const std::size_t end = run_end(t, p + 2);
        if (end > p + 2 && at(t, end, '.') && two_base64url_at(t, end + 1)) return true;
    }
    if (!long_header) return false;
    const std::size_t key_end = run_end(t, p);
    if (key_end < p + 2 || !at(t, key_end, '.')) return false;
    const std::size_t iv_end = run_end(t, key_end + 1);
    return iv_end >= key_end + 3 && at(t, iv_end, '.');
}

}  // namespace

bool json_object_regex_matches(std::string_view t) {
    std::size_t i = 0;
    while (i < t.size()) {
        const void* brace = std::memchr(t.data() + i, '{', t.size() - i);
        if (brace == nullptr) return false;
        i = static_cast<std::size_t>(static_cast<const char*>(brace) - t.data());
        // No "{" inside the run, so a later start can only be at or after where the run stops.
        std::size_t j = i + 1;
        while (j < t.size() && t[j] != ':' && t[j] != '{') ++j;
        if (j > i + 1 && at(t, j, ':') && j + 1 < t.size() && t[j + 1] != ':' && t[j + 1] != '}') return true;
        i = j;
    }
    return false;
}

bool jwt_regex_matches(std::string_view t) {
    // "e[yw][B]+" cannot stop inside a run of base64url characters (the "." must follow at once), so a first
    // part is a maximal run that ends in "." and holds "ey" or "ew" with at least one character after it.
    // The runs that a "." ends are found from each "." backwards (no run reaches back past the one before).
    std::size_t from = 0;
    while (from < t.size()) {
        const void* dot = std::memchr(t.data() + from, '.', t.size() - from);
        if (dot == nullptr) return false;
        const std::size_t e = static_cast<std::size_t>(static_cast<const char*>(dot) - t.data());
        std::size_t s = e;
        while (s > from && is_base64url(t[s - 1])) --s;
        // The first "ey" or "ew" of the run starts the longest first part the run holds.
        std::size_t start = s;
        while (start + 3 <= e && !header_start_at(t, start)) ++start;
        if (start + 3 <= e && rest_of_token_at(t, e + 1, e - start >= kKeyWrappedHeaderMin)) return true;
        from = e + 1;
    }
    return false;
}

}  // namespace scanner_core_common_impls::jose
