#pragma once
// The Permissions record of a file from its owner, group and mode bits.
//   - user / group name: the user (group) database's name for the id when there is an entry and the name is
//     valid UTF-8, otherwise the id in decimal; the look-ups never fail; each id is looked up once per
//     process (the first few thousand ids are remembered);
//   - flags per class, only the bits set, always in the order Execute, Write, Read
//     (owner 0o100/0o200/0o400, group 0o010/0o020/0o040, everyone else 0o001/0o002/0o004);
//   - the group is always present; set-user-id, set-group-id and sticky bits are not reported.

#include <sys/types.h>

#include <string>

#include "fs_scan_models/scanned_object.hpp"

namespace scanner_core_posix_impls {

std::string user_name(uid_t uid);
std::string group_name(gid_t gid);
fs_scan_models::Permissions permissions_from_ids(uid_t uid, gid_t gid, mode_t mode);

}  // namespace scanner_core_posix_impls
