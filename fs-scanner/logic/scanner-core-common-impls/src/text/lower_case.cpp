#include "scanner_core_common_impls/text/lower_case.hpp"

#include <unicode/ucasemap.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>

#include "model_types/text.hpp"

namespace scanner_core_common_impls::text {

namespace {

struct CaseMapClose {
    void operator()(UCaseMap* m) const { ucasemap_close(m); }
};

// The root locale's case map, made once; ICU's conversion functions take it as const and may share it
// between threads. A making that fails (ICU found no memory) throws, which leaves it to be made at the next
// call: the scan is not left without one.
const UCaseMap* root_case_map() {
    static const std::unique_ptr<UCaseMap, CaseMapClose> map = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<UCaseMap, CaseMapClose> m(ucasemap_open("", 0, &status));
        if (U_FAILURE(status) || !m) throw std::bad_alloc();
        return m;
    }();
    return map.get();
}

// ICU counts in int32: longer texts go in pieces, each cut after a byte that is neither a cased letter
// nor case-ignorable (so no context rule looks across the cut) and that ends a character.
constexpr std::size_t kPiece = std::size_t{1} << 28;

bool safe_cut_after(char c) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x80) return false;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return false;
    return c != '.' && c != ':' && c != '\'' && c != '^' && c != '`';
}

std::size_t piece_length(std::string_view text) {
    if (text.size() <= kPiece) return text.size();
    for (std::size_t i = kPiece; i > kPiece / 2; --i)
        if (safe_cut_after(text[i - 1])) return i;
    // No safe byte in the last half of the piece: cut at a character boundary.
    std::size_t i = kPiece;
    while (i > 0 && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) --i;
    return i > 0 ? i : kPiece;
}

void lower_piece(std::string& out, std::string_view piece) {
    const std::size_t start = out.size();
    // Lower-casing grows a text by at most half (two-byte characters that become three-byte ones).
    std::size_t capacity = piece.size() + piece.size() / 2 + 4;
    while (true) {
        out.resize(start + capacity);
        UErrorCode status = U_ZERO_ERROR;
        const int32_t written =
            ucasemap_utf8ToLower(root_case_map(), out.data() + start, static_cast<int32_t>(capacity), piece.data(),
                                 static_cast<int32_t>(piece.size()), &status);
        if (status == U_BUFFER_OVERFLOW_ERROR && written > 0 && static_cast<std::size_t>(written) > capacity) {
            capacity = static_cast<std::size_t>(written);
            continue;
        }
        if (U_FAILURE(status) || written < 0) throw std::bad_alloc();
        out.resize(start + static_cast<std::size_t>(written));
        return;
    }
}

}  // namespace

void unicode_lower_into(std::string& out, std::string_view text) {
    out.clear();
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        out.assign(text);
        model_types::ascii_lower_in_place(out);
        return;
    }
    while (!text.empty()) {
        const std::size_t n = piece_length(text);
        lower_piece(out, text.substr(0, n));
        text.remove_prefix(n);
    }
}

std::string unicode_lower(std::string_view text) {
    std::string out;
    unicode_lower_into(out, text);
    return out;
}

}  // namespace scanner_core_common_impls::text
