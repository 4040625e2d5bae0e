/*
 * Looks up one field by exact, case-sensitive name in newline-separated header text, where a line
 * starting with a space or tab continues the field before it. It returns the trimmed value, or
 * nullopt when the field is absent or appears more than once.
 */
#include "scanner_core_common_impls/pem/pem_headers.hpp"

namespace scanner_core_common_impls::pem {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && (is_blank(s.front()) || s.front() == '\n')) s.remove_prefix(1);
    while (!s.empty() && (is_blank(s.back()) || s.back() == '\n')) s.remove_suffix(1);
    return s;
}

}  // namespace

std::optional<std::string_view> header_value(std::string_view headers, std::string_view name) {
    std::optional<std::string_view> found;
    std::size_t pos = 0;
    while (pos < headers.size()) {
        // One field: this line and the continuation lines after it.
        std::size_t end = headers.find('\n', pos);
        // A continuation is any line feed followed by a space or tab, so the field grows until a
        // line starts with another character.
        while (end != std::string_view::npos && end + 1 < headers.size() && is_blank(headers[end + 1]))
            end = headers.find('\n', end + 1);
        if (end == std::string_view::npos) end = headers.size();
        const std::string_view field = headers.substr(pos, end - pos);
        pos = end + 1;
        const std::size_t colon = field.find(':');
        // Names are compared untrimmed, so " Name" or "Name " before the colon does not match, and
        // a line without a colon is skipped.
        if (colon == std::string_view::npos || field.substr(0, colon) != name) continue;
        if (found) return std::nullopt;  // the field twice: which one counts is not clear
        // The value keeps the inner line feeds and blanks of its continuation lines, and only its
        // two ends are trimmed.
        found = trim(field.substr(colon + 1));
    }
    return found;
}

}  // namespace scanner_core_common_impls::pem
