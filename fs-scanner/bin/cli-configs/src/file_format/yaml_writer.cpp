// The text forms of our YAML writer. A string is written plain only when it is made of characters that
// cannot start or end a YAML construct and reads back as the same string (not as null, a boolean or a
// number, by YAML 1.2 or by the older YAML 1.1 words); otherwise it is double-quoted with escapes.
#include <cli_configs/file_format/yaml.hpp>

#include <array>

#include <model_types/text.hpp>

namespace cli_configs::file_format {
namespace {

bool is_plain_first(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == '/';
}

bool is_plain_char(char c) {
    return is_plain_first(c) || c == '<' || c == '>' || c == '@' || c == '%' || c == '+' || c == '=' || c == ',' ||
           c == '-';
}

bool is_yaml11_special(std::string_view s) {
    static constexpr std::array<std::string_view, 16> kWords{"y",  "Y",  "yes", "Yes", "YES", "n",  "N",   "no",
                                                             "No", "NO", "on",  "On",  "ON",  "off", "Off", "OFF"};
    for (const auto w : kWords) {
        if (s == w) return true;
    }
    // YAML 1.1 integers: binary, sexagesimal-free digit runs with underscores.
    std::string_view t = s;
    if (!t.empty() && (t.front() == '+' || t.front() == '-')) t.remove_prefix(1);
    if (t.starts_with("0b") || t.starts_with("0x") || t.starts_with("0o")) return true;
    bool digits_only = !t.empty();
    for (const char c : t) digits_only = digits_only && ((c >= '0' && c <= '9') || c == '_');
    return digits_only;
}

const char kHex[] = "0123456789ABCDEF";

}  // namespace

std::string yaml_string(std::string_view raw) {
    // The file is read back as UTF-8: a text that is not valid UTF-8 is written in its lossy form.
    const std::string lossy = model_types::utf8_lossy(raw);
    const std::string_view text = lossy;
    bool plain = !text.empty() && is_plain_first(text.front()) && !is_yaml11_special(text);
    for (const char c : text) plain = plain && is_plain_char(c);
    if (plain) {
        FileNode probe;
        resolve_plain_scalar(probe, text);
        plain = probe.kind == FileNode::Kind::Text;
    }
    if (plain) return std::string{text};

    std::string out = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\t': out += "\\t"; continue;
            case '\0': out += "\\0"; continue;
            default: break;
        }
        if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
            continue;
        }
        // U+0085, U+2028, U+2029 are line breaks to some readers, U+FEFF a byte order mark.
        const std::string_view rest = text.substr(i);
        if (rest.starts_with("\xC2\x85")) {
            out += "\\u0085";
            i += 1;
            continue;
        }
        if (rest.starts_with("\xE2\x80\xA8") || rest.starts_with("\xE2\x80\xA9") || rest.starts_with("\xEF\xBB\xBF")) {
            out += rest.starts_with("\xE2\x80\xA8") ? "\\u2028" : rest.starts_with("\xE2\x80\xA9") ? "\\u2029" : "\\uFEFF";
            i += 2;
            continue;
        }
        out.push_back(static_cast<char>(c));
    }
    return out + "\"";
}

}  // namespace cli_configs::file_format
