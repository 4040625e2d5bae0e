#pragma once
// What the two walkers share: their items, the test of a dead-listed entry and the texts of their messages.

#include <dirent.h>

#include <string>
#include <string_view>

#include "dal_traits/dal_traits.hpp"
#include "dal_traits/fs_entry.hpp"
#include "dal_traits/walk_watch.hpp"

namespace dal_impls::detail {

// A path the walk yields, with its directory, name and type (the path as built, bytes unchanged).
using WalkPath = dal_traits::FsEntry;

// The error item of one failure met by a walker: the message shown to the user, with the OS error behind it as
// its cause. Made whole before the walk moves on (it allocates; memory that runs out leaves the walk as it was).
dal_traits::EntryItem failure_item(std::string message, int os_error);

// Whether an entry is skipped for what the dead-letter list answers about it, given its type as far as it is known
// (DT_UNKNOWN before its status has been asked): one held only by its text once it is known not to be a directory.
inline bool skipped_as_dead(dal_traits::DeadListing listing, unsigned char type) {
    if (listing == dal_traits::DeadListing::UnlessDirectory) return type != DT_DIR && type != DT_UNKNOWN;
    return listing == dal_traits::DeadListing::Yes;
}

// "No such file or directory (os error 2)"
std::string os_error_text(int err);

// `dir` joined with `name`: a separator is added only when `dir` is not empty and does not end in one.
std::string join_path(std::string_view dir, std::string_view name);

// The path's bytes as UTF-8 text, each invalid sequence replaced by U+FFFD.
std::string lossy_utf8(const std::string& bytes);

// The path in double quotes with escapes; bytes that are not UTF-8 as \xHH.
std::string quoted_path(const std::string& bytes);

}  // namespace dal_impls::detail
