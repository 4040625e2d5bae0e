/*
 * Compiles a list of regular expressions with RE2 and tests text against them. compile() stops at
 * the first expression RE2 rejects and reports its index, its text and RE2's error. is_excluded()
 * is true when any expression matches anywhere within the text. is_excluded_path() applies that
 * test to a path's bytes, first replacing invalid UTF-8 through model_types::utf8_lossy.
 */
#include "dal_impls/exclusions.hpp"

#include <re2/re2.h>

#include "model_types/text.hpp"

namespace dal_impls {

// The index is zero-based: the first expression is reported as "#0".
std::string ExclusionCompileError::message() const {
    return "Error parsing the given Regular Expression #" + std::to_string(index) + " '" + expression +
           "': " + engine_text;
}

Exclusions::Exclusions(Exclusions&&) noexcept = default;
Exclusions& Exclusions::operator=(Exclusions&&) noexcept = default;
Exclusions::~Exclusions() = default;

std::expected<Exclusions, ExclusionCompileError> Exclusions::compile(const std::vector<std::string>& expressions) {
    Exclusions out;
    RE2::Options options;
    // With logging off, a bad expression is reported only through the returned error.
    options.set_log_errors(false);
    for (std::size_t i = 0; i < expressions.size(); ++i) {
        auto re = std::make_unique<RE2>(expressions[i], options);
        if (!re->ok()) return std::unexpected(ExclusionCompileError{i, expressions[i], re->error()});
        out.regexes_.push_back(std::move(re));
    }
    return out;
}

bool Exclusions::is_excluded(std::string_view text) const {
    const re2::StringPiece piece(text.data(), text.size());
    for (const auto& re : regexes_)
        if (RE2::PartialMatch(piece, *re)) return true;
    return false;
}

}  // namespace dal_impls

namespace dal_impls {

bool Exclusions::is_excluded_path(std::string_view bytes) const {
    // With no expressions, the path is neither checked nor converted.
    if (regexes_.empty()) return false;
    if (model_types::is_valid_utf8(bytes)) return is_excluded(bytes);
    return is_excluded(model_types::utf8_lossy(bytes));
}

}  // namespace dal_impls
