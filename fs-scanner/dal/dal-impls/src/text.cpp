/*
 * Helpers the walkers share for their messages: an error item carrying an OS error as its cause,
 * the text of an OS error, path joining, and renderings of path bytes as lossy UTF-8 or quoted
 * text.
 */
#include <filesystem>
#include <string>

#include "model_types/io_error.hpp"
#include "model_types/text.hpp"
#include "walk_item.hpp"

namespace dal_impls::detail {

dal_traits::EntryItem failure_item(std::string message, int os_error) {
    return std::unexpected(dal_traits::Error{dal_traits::TraversalError{
        model_types::AnyError::from(model_types::IoError::from_errno(os_error)), std::move(message)}});
}

std::string os_error_text(int err) { return model_types::IoError::from_errno(err).to_string(); }

std::string join_path(std::string_view dir, std::string_view name) {
    std::string out;
    // With ("a/", "b") or ("", "b") no separator is added, giving "a/b" or "b"; with ("a", "b")
    // the result is "a/b".
    const bool separator = !dir.empty() && dir.back() != '/';
    // The bool counts as 0 or 1, so the reserved size is exact and the appends below never
    // reallocate.
    out.reserve(dir.size() + separator + name.size());
    out.append(dir);
    if (separator) out += '/';
    out.append(name);
    return out;
}

std::string lossy_utf8(const std::string& bytes) { return model_types::utf8_lossy(bytes); }

std::string quoted_path(const std::string& bytes) { return model_types::path_dump(std::filesystem::path(bytes)); }

}  // namespace dal_impls::detail
