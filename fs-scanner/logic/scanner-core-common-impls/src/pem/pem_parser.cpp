#include "scanner_core_common_impls/pem/pem_parser.hpp"

#include <optional>
#include <string_view>

#include "scanner_core_common_impls/pem/base64.hpp"

namespace scanner_core_common_impls::pem {

namespace {

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim_end(std::string_view s) {
    while (!s.empty() && is_ascii_space(s.back())) s.remove_suffix(1);
    return s;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
    return trim_end(s);
}

// The label of a "-----<KIND> <label>-----" line, when the (trimmed) line has that form.
std::optional<std::string_view> boundary_label(std::string_view line, std::string_view kind) {
    const std::string_view t = trim(line);
    if (t.size() < 5 + kind.size() + 1 + 5) return std::nullopt;
    if (t.substr(0, 5) != "-----" || t.substr(5, kind.size()) != kind || t[5 + kind.size()] != ' ')
        return std::nullopt;
    if (t.substr(t.size() - 5) != "-----") return std::nullopt;
    return t.substr(5 + kind.size() + 1, t.size() - (5 + kind.size() + 1) - 5);
}

bool starts_with_dashes(std::string_view line, std::string_view kind) {
    const std::string_view t = trim(line);
    return t.size() >= 5 + kind.size() && t.substr(0, 5) == "-----" && t.substr(5, kind.size()) == kind;
}

// The label of a BEGIN line: "-----BEGIN <label>-----" wherever "-----BEGIN" starts on the line, so that a
// byte-order mark or other text before the dashes is left outside the block. The first place that gives
// a well-formed boundary counts.
std::optional<std::string_view> begin_label(std::string_view line) {
    constexpr std::string_view kDashesBegin = "-----BEGIN";
    for (std::size_t at = line.find(kDashesBegin); at != std::string_view::npos;
         at = line.find(kDashesBegin, at + 1)) {
        if (auto l = boundary_label(line.substr(at), "BEGIN")) return l;
    }
    return std::nullopt;
}

bool holds_begin(std::string_view line) { return line.find("-----BEGIN") != std::string_view::npos; }

}  // namespace

std::expected<std::vector<PemBlock>, std::string> parse_blocks(std::span<const std::uint8_t> input) {
    const std::string_view text(reinterpret_cast<const char*>(input.data()), input.size());
    std::vector<PemBlock> blocks;

    bool in_block = false;
    std::string label;
    std::string data;
    std::string headers;
    bool seen_data = false;
    bool in_header = false;

    std::size_t pos = 0;
    while (pos < text.size()) {
        if (!in_block) {
            // Only a line that holds "-----BEGIN" can open a block: straight to the next such line.
            const std::size_t at = text.find("-----BEGIN", pos);
            if (at == std::string_view::npos) break;
            const std::size_t newline = text.rfind('\n', at);
            if (newline != std::string_view::npos && newline >= pos) pos = newline + 1;
        }
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;

        if (!in_block) {
            if (auto l = begin_label(line)) {
                in_block = true;
                label.assign(*l);
                data.clear();
                headers.clear();
                seen_data = false;
                in_header = false;
            }
            continue;
        }

        if (starts_with_dashes(line, "END")) {
            auto l = boundary_label(line, "END");
            if (!l) return std::unexpected("malformed END line in block \"" + label + "\"");
            if (*l != label)
                return std::unexpected("END label \"" + std::string(*l) + "\" does not match BEGIN label \"" +
                                       label + "\"");
            // The unused bits of a padded last group are dropped, whatever they hold: OpenSSL reads such
            // blocks, and some writers leave those bits set.
            auto decoded = base64::decode(data, base64::Alphabet::Standard, base64::Padding::Required,
                                          base64::UnusedBits::Dropped);
            if (!decoded) return std::unexpected("invalid Base64 in block \"" + label + "\"");
            blocks.push_back(PemBlock{std::move(label), std::move(*decoded), std::move(headers)});
            label.clear();
            headers.clear();
            in_block = false;
            continue;
        }
        if (holds_begin(line)) return std::unexpected("BEGIN line inside block \"" + label + "\"");

        const std::string_view t = trim(line);
        if (t.empty()) {
            in_header = false;
            continue;
        }
        if (!seen_data) {
            const bool header = t.find(':') != std::string_view::npos;
            const bool continuation = !header && in_header && (line.front() == ' ' || line.front() == '\t');
            if (header || continuation) {
                headers.append(trim_end(line));
                headers.push_back('\n');
                in_header = true;
                continue;
            }
        }
        in_header = false;
        seen_data = true;
        for (char c : t)
            if (!is_ascii_space(c)) data.push_back(c);
    }
    // A block left open at the end of the text is ignored.
    return blocks;
}

}  // namespace scanner_core_common_impls::pem
