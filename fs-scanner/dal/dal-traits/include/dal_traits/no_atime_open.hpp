#pragma once
// Opening what a scan reads (its files, and the directories it lists) so that reading it leaves the access time
// as it was: with O_NOATIME, where the kernel allows it. The kernel allows that flag to the file's owner and to a
// process with CAP_FOWNER (root), on files and directories alike, and refuses it to anyone else with EPERM; the
// file is then opened without the flag, and reading it may change its access time. The first refusal is
// remembered for the rest of the process: from then on only what is known to be the process's own (its owner
// given by the caller) is opened with the flag, so that a scan that is not root pays one open more in all, not
// one more for every file.

#include <sys/types.h>

#include <optional>

namespace dal_traits {

// openat(dir_fd, name, flags), with O_NOATIME where the kernel allows it (above); `owner` is the file's owner
// when a status query has just told it. The descriptor, or -1 with errno set; an interrupted open is retried.
int open_keeping_atime(int dir_fd, const char* name, int flags, std::optional<uid_t> owner = std::nullopt) noexcept;

}  // namespace dal_traits
