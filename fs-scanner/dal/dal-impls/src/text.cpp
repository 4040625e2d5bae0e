#include <filesystem>
#include <string>

#include "model_types/io_error.hpp"
#include "model_types/text.hpp"
#include "walk_item.hpp"

namespace dal_impls::detail {

std::string os_error_text(int err) { return model_types::IoError::from_errno(err).to_string(); }

std::string join_path(const std::string& dir, const char* name) {
    std::string out = dir;
    if (!out.empty() && out.back() != '/') out += '/';
    out += name;
    return out;
}

std::string lossy_utf8(const std::string& bytes) { return model_types::utf8_lossy(bytes); }

std::string quoted_path(const std::string& bytes) { return model_types::path_dump(std::filesystem::path(bytes)); }

}  // namespace dal_impls::detail
