#pragma once
// The lines of an SSH or PuTTY key text: the text is cut after every line feed; the line feed and a
// carriage return directly before it are removed; a last line without a line feed counts as a line; a
// carriage return anywhere else stays. An empty text has no line. Lines are views into the text.

#include <cstddef>
#include <optional>
#include <string_view>

namespace scanner_core_common_impls::ssh {

class LineCursor {
public:
    explicit LineCursor(std::string_view text) : text_(text) {}

    // The next line, or nullopt once the text is used up.
    std::optional<std::string_view> next() {
        if (pos_ >= text_.size()) return std::nullopt;
        const std::size_t lf = text_.find('\n', pos_);
        std::string_view line;
        if (lf == std::string_view::npos) {
            line = text_.substr(pos_);
            pos_ = text_.size();
            return line;
        }
        line = text_.substr(pos_, lf - pos_);
        pos_ = lf + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        return line;
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

inline std::optional<std::string_view> first_line(std::string_view text) { return LineCursor(text).next(); }

}  // namespace scanner_core_common_impls::ssh
