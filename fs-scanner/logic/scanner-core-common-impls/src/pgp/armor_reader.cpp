#include "scanner_core_common_impls/pgp/armor_reader.hpp"

#include <optional>
#include <string>

#include "scanner_core_common_impls/pem/base64.hpp"

namespace scanner_core_common_impls::pgp {

namespace {

constexpr std::string_view kDashes = "-----";
constexpr std::string_view kBeginPgp = "-----BEGIN PGP ";

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Walks the lines of a text, each without its line feed and trailing blanks.
class Lines {
public:
    explicit Lines(std::string_view text) : text_(text) {}
    std::optional<std::string_view> next() {
        if (pos_ >= text_.size()) return std::nullopt;
        std::size_t end = text_.find('\n', pos_);
        if (end == std::string_view::npos) end = text_.size();
        std::string_view line = text_.substr(pos_, end - pos_);
        pos_ = end + 1;
        while (!line.empty() && is_blank(line.back())) line.remove_suffix(1);
        return line;
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

bool is_armor_type(std::string_view type) {
    // "SECRET KEY BLOCK" is PGP 2's secret-key armour, which GnuPG still reads.
    if (type == "PUBLIC KEY BLOCK" || type == "PRIVATE KEY BLOCK" || type == "SECRET KEY BLOCK" ||
        type == "MESSAGE" || type == "SIGNATURE" || type == "ARMORED FILE")
        return true;
    constexpr std::string_view kPart = "MESSAGE, PART ";
    if (!type.starts_with(kPart)) return false;
    const std::string_view numbers = type.substr(kPart.size());
    const std::size_t slash = numbers.find('/');
    if (slash == std::string_view::npos) return all_digits(numbers);
    return all_digits(numbers.substr(0, slash)) && all_digits(numbers.substr(slash + 1));
}

// The label of a "-----<kind> <label>-----" line.
std::optional<std::string_view> boundary_label(std::string_view line, std::string_view kind) {
    if (!line.starts_with(kDashes)) return std::nullopt;
    line.remove_prefix(kDashes.size());
    if (!line.starts_with(kind) || line.size() < kind.size() + 1 || line[kind.size()] != ' ') return std::nullopt;
    line.remove_prefix(kind.size() + 1);
    if (!line.ends_with(kDashes)) return std::nullopt;
    return line.substr(0, line.size() - kDashes.size());
}

}  // namespace

std::expected<Armor, ArmorError> read_armor(std::string_view text) {
    Lines lines(text);
    std::optional<std::string_view> line;
    while ((line = lines.next()) && !line->starts_with(kBeginPgp)) {
    }
    if (!line) return std::unexpected(ArmorError::NoBeginLine);
    const auto label = boundary_label(*line, "BEGIN");
    if (!label || !is_armor_type(label->substr(4))) return std::unexpected(ArmorError::UnknownType);

    // Header lines up to the blank line; a line without a colon starts the data at once.
    while ((line = lines.next()) && !line->empty() && line->find(':') != std::string_view::npos &&
           !line->starts_with(kDashes)) {
    }
    if (line && line->empty()) line = lines.next();

    // The checksum line is skipped, unchecked.
    std::string base64;
    bool checksum = false;
    for (; line; line = lines.next()) {
        if (line->starts_with(kDashes)) break;
        if (line->empty()) continue;
        if (checksum) return std::unexpected(ArmorError::NoEndLine);  // only the END line may follow it
        if (line->starts_with('=')) {
            checksum = true;
            continue;
        }
        for (char c : *line)
            if (!is_blank(c)) base64.push_back(c);
    }
    if (!line) return std::unexpected(ArmorError::NoEndLine);
    const auto end_label = boundary_label(*line, "END");
    if (!end_label) return std::unexpected(ArmorError::NoEndLine);
    if (*end_label != *label) return std::unexpected(ArmorError::EndMismatch);

    // As in a PEM block, the unused bits of a padded last group are dropped, whatever they hold.
    auto data = base64::decode(base64, base64::Alphabet::Standard, base64::Padding::Optional,
                               base64::UnusedBits::Dropped);
    if (!data) return std::unexpected(ArmorError::BadBase64);
    return Armor{*label, std::move(*data)};
}

}  // namespace scanner_core_common_impls::pgp
