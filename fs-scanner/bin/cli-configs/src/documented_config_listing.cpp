#include <cli_configs/documented_config_listing.hpp>

#include <initializer_list>

#include <model_types/text.hpp>

namespace cli_configs {
namespace {

std::size_t line_end(const std::string& text, std::size_t from) {
    const auto end = text.find('\n', from);
    return end == std::string::npos ? text.size() : end;
}

// Removes every line break followed by a line that begins with one of the prefixes, together with that
// line's text (the line break that ended it stays).
std::string remove_lines(const std::string& text, std::initializer_list<std::string_view> prefixes) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '\n') {
            const std::string_view rest = std::string_view{text}.substr(i + 1);
            bool matched = false;
            for (const auto prefix : prefixes) {
                matched = matched || rest.starts_with(prefix);
            }
            if (matched) {
                i = line_end(text, i + 1);
                continue;
            }
        }
        out.push_back(text[i]);
        ++i;
    }
    return out;
}

// Replaces every implementation block by one line break: from the line break before a line beginning with
// "impl " through the block's closing "}" and the line break after it, if any. A block whose braces balance
// on its first line is that line alone; otherwise it closes at the first later line beginning with "}".
std::string remove_impl_blocks(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '\n' && std::string_view{text}.substr(i + 1).starts_with("impl ")) {
            const std::size_t first_end = line_end(text, i + 1);
            const std::string_view first = std::string_view{text}.substr(i + 1, first_end - i - 1);
            long depth = 0;
            bool opened = false;
            for (const char c : first) {
                if (c == '{') {
                    ++depth;
                    opened = true;
                } else if (c == '}') {
                    --depth;
                }
            }
            std::size_t close_end = std::string::npos;  // just after the closing "}"
            if (opened && depth == 0) {
                close_end = first_end;
            } else {
                for (std::size_t k = first_end; k < text.size(); k = line_end(text, k + 1)) {
                    if (text[k] == '\n' && k + 1 < text.size() && text[k + 1] == '}') {
                        close_end = k + 2;
                        break;
                    }
                }
            }
            if (close_end != std::string::npos) {
                std::size_t end = close_end;
                if (end < text.size() && text[end] == '\n') ++end;
                out.push_back('\n');
                i = end;
                continue;
            }
        }
        out.push_back(text[i]);
        ++i;
    }
    return out;
}

std::string squeeze_empty_lines(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    std::size_t run = 0;
    for (const char c : text) {
        if (c == '\n') {
            if (++run > 2) continue;
        } else {
            run = 0;
        }
        out.push_back(c);
    }
    return out;
}

}  // namespace

std::string documented_config_listing(std::span<const EmbeddedEntry> collection) {
    std::string text = "\n";
    for (const EmbeddedEntry& entry : collection) {
        if (entry.kind != EmbeddedEntry::Kind::File) continue;
        text += "\n";
        text += model_types::utf8_lossy(entry.content);
    }
    text = remove_lines(text, {"//!"});
    text = remove_lines(text, {"mod ", "pub use "});
    text = remove_lines(text, {"use "});
    text = remove_lines(text, {"#"});
    text = remove_impl_blocks(text);
    return squeeze_empty_lines(text);
}

}  // namespace cli_configs
