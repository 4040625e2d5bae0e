#pragma once
// The Permissions record of a file from its owner, group and mode bits.
//   - user / group name: the user (group) database's name for the id when there is an entry and the name is
//     valid UTF-8, otherwise the id in decimal; a database that runs out of memory throws std::bad_alloc, any
//     other failure of a look-up gives the id; each id with an entry is looked up once per process (the first
//     few thousand are remembered), an id without one at every record;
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

// Looks up the names of this process's own user and group, once at the program's start: the C library sets up
// its name service at the first look-up (it reads /etc/nsswitch.conf and loads the services named there), and
// glibc does not survive running out of memory there (an assertion, or a null pointer read), nor tries again a
// service that failed to load. False when memory ran out.
bool set_up_name_lookups();

}  // namespace scanner_core_posix_impls
