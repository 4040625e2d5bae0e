#include <cli_configs/quoted_path.hpp>

#include <model_types/text.hpp>

namespace cli_configs {

std::string quoted_path(const std::filesystem::path& path) {
    // The dump escapes never produce a single quote, so every one left is a character of the path.
    const std::string dumped = model_types::path_dump(path);
    std::string out;
    out.reserve(dumped.size());
    for (const char c : dumped) {
        if (c == '\'') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

}  // namespace cli_configs
