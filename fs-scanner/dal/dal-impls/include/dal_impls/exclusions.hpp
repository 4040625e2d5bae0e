#pragma once
// The compiled exclusion expressions of a traversal (RE2 syntax, default options). A path is
// excluded when any expression matches anywhere in its text (an unanchored search; anchors
// written in an expression still apply).

#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

namespace dal_impls {

struct ExclusionCompileError {
    std::size_t index;        // position in the configured list, from 0
    std::string expression;   // the expression as given
    std::string engine_text;  // the engine's description of the problem
    // "Error parsing the given Regular Expression #<index> '<expression>': <engine text>"
    std::string message() const;
};

class Exclusions {
public:
    Exclusions() = default;
    Exclusions(Exclusions&&) noexcept;
    Exclusions& operator=(Exclusions&&) noexcept;
    ~Exclusions();

    // Compiles the expressions in order; the first that does not compile fails the whole list.
    static std::expected<Exclusions, ExclusionCompileError> compile(const std::vector<std::string>& expressions);

    // `text` must be valid UTF-8 (a path's lossy text).
    bool is_excluded(std::string_view text) const;
    // The same for a path's bytes, tested as their lossy text (copied only when they are not valid UTF-8).
    bool is_excluded_path(std::string_view bytes) const;

    bool empty() const { return regexes_.empty(); }

private:
    std::vector<std::unique_ptr<re2::RE2>> regexes_;
};

}  // namespace dal_impls
