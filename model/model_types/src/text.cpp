#include "model_types/text.hpp"

#include <unicode/uchar.h>

#include "model_types/reflect.hpp"

namespace model_types {

namespace {

constexpr char kHex[] = "0123456789abcdef";
constexpr char kHexUpper[] = "0123456789ABCDEF";

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool needs_dump_escape(char32_t cp) {
    // U+0020 is the one space separator shown as is; others such as U+00A0 are escaped.
    if (cp == 0x20) return false;
    // Grapheme-extending code points are escaped whatever their general category says.
    if (u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_GRAPHEME_EXTEND)) return true;
    switch (u_charType(static_cast<UChar32>(cp))) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_SURROGATE:
        case U_PRIVATE_USE_CHAR:
        case U_UNASSIGNED:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
        case U_SPACE_SEPARATOR:
            return true;
        default:
            return false;
    }
}

void dump_char(std::string& out, char32_t cp, std::string_view encoded) {
    switch (cp) {
        case U'\\': out.append("\\\\"); return;
        case U'"': out.append("\\\""); return;
        case U'\t': out.append("\\t"); return;
        case U'\r': out.append("\\r"); return;
        case U'\n': out.append("\\n"); return;
        case 0: out.append("\\0"); return;
        default: break;
    }
    bool escape;
    if (cp < 0x80) escape = cp < 0x20 || cp == 0x7F;
    else escape = needs_dump_escape(cp);
    if (!escape) {
        out.append(encoded);
        return;
    }
    out.append("\\u{");
    char buf[8];
    int n = 0;
    char32_t v = cp;
    do {
        buf[n++] = kHex[v & 0xF];
        v >>= 4;
    } while (v != 0);
    while (n > 0) out.push_back(buf[--n]);
    out.push_back('}');
}

void dump_escape_impl(std::string& out, std::string_view text, bool hex_invalid) {
    std::size_t i = 0;
    while (i < text.size()) {
        Utf8Step s = utf8_next(text, i);
        if (s.valid) {
            dump_char(out, s.code_point, text.substr(i, s.length));
        } else if (hex_invalid) {
            for (std::size_t k = 0; k < s.length; ++k) {
                auto b = static_cast<unsigned char>(text[i + k]);
                out.append("\\x");
                out.push_back(kHexUpper[b >> 4]);
                out.push_back(kHexUpper[b & 0xF]);
            }
        } else {
            out.append(kReplacement);
        }
        i += s.length;
    }
}

}  // namespace

// pos must be below bytes.size(). Leads C0, C1 and F5 to FF fail at once; the first continuation's
// range is narrowed to refuse overlong forms (E0, F0), surrogates (ED) and values above 0x10FFFF
// (F4). On failure length counts the bytes before the bad one, so the next step starts at it, and
// is at least 1 on every path.
Utf8Step utf8_next(std::string_view bytes, std::size_t pos) {
    const std::size_t n = bytes.size() - pos;
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[pos + k]); };
    const unsigned char b0 = at(0);
    if (b0 < 0x80) return {b0, 1, true};
    std::size_t need;
    unsigned char lo = 0x80, hi = 0xBF;
    char32_t cp;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return {0xFFFD, 1, false};
    }
    for (std::size_t k = 1; k <= need; ++k) {
        // Truncated input: E2 82 at the end returns length 2, consuming both bytes as one invalid
        // step.
        if (k >= n) return {0xFFFD, k, false};
        const unsigned char b = at(k);
        const unsigned char l = k == 1 ? lo : 0x80;
        const unsigned char h = k == 1 ? hi : 0xBF;
        if (b < l || b > h) return {0xFFFD, k, false};
        // For E2 82 AC: 0x02, then (0x02 << 6) | 0x02 = 0x82, then (0x82 << 6) | 0x2C = 0x20AC.
        cp = (cp << 6) | (b & 0x3F);
    }
    return {cp, need + 1, true};
}

// Picks 1 to 4 bytes by magnitude with no range check, e.g. 0xE9 gives C3 A9.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

bool is_valid_utf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        Utf8Step s = utf8_next(bytes, i);
        if (!s.valid) return false;
        i += s.length;
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    utf8_lossy_into(out, bytes);
    return out;
}

void utf8_lossy_into(std::string& out, std::string_view bytes) {
    // Old contents of out are discarded; the output can exceed the reservation when a one-byte
    // invalid sequence is replaced by the longer kReplacement.
    out.clear();
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            out.push_back(bytes[i++]);
            continue;
        }
        Utf8Step s = utf8_next(bytes, i);
        if (s.valid) out.append(bytes.substr(i, s.length));
        else out.append(kReplacement);
        i += s.length;
    }
}

bool is_unicode_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

std::string_view trim_end_unicode_white_space(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0) {
        // Step back to the start of the last character.
        std::size_t begin = end - 1;
        while (begin > 0 && (static_cast<unsigned char>(text[begin]) & 0xC0) == 0x80 && end - begin < 4) --begin;
        const Utf8Step step = utf8_next(text, begin);
        // Stops at an invalid tail or at a character that does not end exactly at end; NBSP (C2
        // A0) is trimmed like a space.
        if (!step.valid || begin + step.length != end || !is_unicode_white_space(step.code_point)) break;
        end = begin;
    }
    return text.substr(0, end);
}

std::string_view trim_unicode_white_space(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        const Utf8Step step = utf8_next(text, start);
        if (!step.valid || !is_unicode_white_space(step.code_point)) break;
        start += step.length;
    }
    // Leading trim stops at the first invalid or non-space character; text of only white space
    // ends up empty.
    return trim_end_unicode_white_space(text.substr(start));
}

int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void ascii_lower_in_place(std::string& text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

void ascii_upper_in_place(std::string& text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
}

void json_escape_into(std::string& out, std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            Utf8Step s = utf8_next(text, i);
            if (s.valid) out.append(text.substr(i, s.length));
            else out.append(kReplacement);
            i += s.length;
            continue;
        }
        switch (c) {
            case '"': out.append("\\\""); break;
            case '\\': out.append("\\\\"); break;
            case 8: out.append("\\b"); break;
            case 9: out.append("\\t"); break;
            case 10: out.append("\\n"); break;
            case 12: out.append("\\f"); break;
            case 13: out.append("\\r"); break;
            default:
                if (c < 0x20) {
                    out.append("\\u00");
                    out.push_back(kHex[c >> 4]);
                    out.push_back(kHex[c & 0xF]);
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
        ++i;
    }
}

void dump_escape_into(std::string& out, std::string_view text) { dump_escape_impl(out, text, false); }

// Paths keep their exact bytes in dumps: invalid sequences show as \xHH instead of being replaced.
void dump_escape_path_into(std::string& out, std::string_view bytes) { dump_escape_impl(out, bytes, true); }

std::string dump_quoted(std::string_view text) {
    std::string out;
    out.push_back('"');
    dump_escape_into(out, text);
    out.push_back('"');
    return out;
}

// Invalid bytes are replaced, so the text may not name the same file; path_dump keeps them as \x
// escapes.
std::string path_to_text(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

std::string path_dump(const std::filesystem::path& path) {
    std::string out;
    out.push_back('"');
    dump_escape_path_into(out, path.native());
    out.push_back('"');
    return out;
}

// Each ASCII capital becomes an underscore plus its lower case, except at the start: "IoError"
// gives "io_error", "HTTPCode" gives "h_t_t_p_code".
std::string snake_case(std::string_view declared) {
    std::string out;
    out.reserve(declared.size() + 8);
    for (std::size_t i = 0; i < declared.size(); ++i) {
        const char c = declared[i];
        if (c >= 'A' && c <= 'Z') {
            if (i != 0) out.push_back('_');
            out.push_back(static_cast<char>(c - 'A' + 'a'));
        } else {
            out.push_back(c);
        }
    }
    return out;
}

}  // namespace model_types
