#include "chain_memory.hpp"

#include <utility>

#include "model_types/text.hpp"
#include "scanner_core_traits/types/error.hpp"

namespace scan_pipeline::detail {

namespace {

constexpr std::string_view kPrefix = "`perform_local_fs_scan()`: Out of memory while inspecting file ";

// The most a path's bytes can grow to in the dump form (a control byte is written as \u{1b}), with its quotes.
std::size_t most_dumped(std::string_view path) { return 6 * path.size() + 2; }

}  // namespace

void ChainMemory::make_room(std::string_view path) {
    const std::size_t needed = kPrefix.size() + most_dumped(path);
    if (room_.capacity() < needed) room_.reserve(needed);
}

ScanItem ChainMemory::out_of_memory_item(std::string_view path) {
    std::string message = std::move(room_);
    room_ = std::string();
    message.assign(kPrefix);
    message.push_back('"');
    model_types::dump_escape_path_into(message, path);
    message.push_back('"');
    return std::unexpected(scanner_core_traits::types::misc_error(std::move(message)));
}

}  // namespace scan_pipeline::detail
