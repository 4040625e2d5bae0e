#pragma once
// Internal item type of the two walkers, before it becomes the traversal contract's item.

#include <dirent.h>

#include <string>
#include <variant>

#include "dal_traits/fs_entry.hpp"
#include "dal_traits/walk_watch.hpp"

namespace dal_impls::detail {

// One failure met by a walker: the message shown to the user and the OS error behind it.
struct WalkFailure {
    std::string message;
    int os_error = 0;          // errno; 0 when the failure is not an OS error
    std::string custom_text;   // the failure's own text when os_error is 0
};

// A path the walk yields, with its directory, name and type (the path as built, bytes unchanged).
using WalkPath = dal_traits::FsEntry;

using WalkItem = std::variant<WalkPath, WalkFailure>;

// Whether an entry is skipped for what the dead-letter list answers about it, given its type as far as it is known
// (DT_UNKNOWN before its status has been asked): one held only by its text once it is known not to be a directory.
inline bool skipped_as_dead(dal_traits::DeadListing listing, unsigned char type) {
    if (listing == dal_traits::DeadListing::UnlessDirectory) return type != DT_DIR && type != DT_UNKNOWN;
    return listing == dal_traits::DeadListing::Yes;
}

// "No such file or directory (os error 2)"
std::string os_error_text(int err);

// `dir` joined with `name`: a separator is added only when `dir` is not empty and does not end in one.
std::string join_path(const std::string& dir, const char* name);

// The path's bytes as UTF-8 text, each invalid sequence replaced by U+FFFD.
std::string lossy_utf8(const std::string& bytes);

// The path in double quotes with escapes; bytes that are not UTF-8 as \xHH.
std::string quoted_path(const std::string& bytes);

}  // namespace dal_impls::detail
