/*
 * Builds a file's owner, group and access-flag record from its uid, gid and mode. User and group
 * names come from reentrant passwd and group look-ups behind one process-wide cache for each kind
 * of id. `set_up_name_lookups` fills both caches with the process's own ids. Flags are always
 * listed in Execute, Write, Read order.
 */
#include "scanner_core_posix_impls/permissions.hpp"

#include <grp.h>
#include <pwd.h>

#include <sys/stat.h>
#include <unistd.h>

#include <new>
#include <vector>

#include "scanner_core_posix_impls/name_cache.hpp"

namespace scanner_core_posix_impls {

namespace {

NameLookup lookup_user_name(uid_t uid) {
    return look_up_name<passwd>(
        [uid](passwd* e, char* b, std::size_t n, passwd** r) { return getpwuid_r(uid, e, b, n, r); });
}

NameLookup lookup_group_name(gid_t gid) {
    return look_up_name<group>(
        [gid](group* e, char* b, std::size_t n, group** r) { return getgrgid_r(gid, e, b, n, r); });
}

// Picks the three bits of one class. For mode 0754 the group bits give [Execute, Read] and the
// others bits give [Read].
std::vector<fs_scan_models::PermissionFlag> flags(mode_t mode, mode_t x, mode_t w, mode_t r) {
    std::vector<fs_scan_models::PermissionFlag> out;
    if (mode & x) out.push_back(fs_scan_models::PermissionFlag::Execute);
    if (mode & w) out.push_back(fs_scan_models::PermissionFlag::Write);
    if (mode & r) out.push_back(fs_scan_models::PermissionFlag::Read);
    return out;
}

}  // namespace

std::string user_name(uid_t uid) {
    // A function-local static, so its initialization is thread-safe and it is shared by every call
    // for the life of the process.
    static NameCache<uid_t> cache;
    return cache.get(uid, lookup_user_name);
}

std::string group_name(gid_t gid) {
    static NameCache<gid_t> cache;
    return cache.get(gid, lookup_group_name);
}

// Only std::bad_alloc is turned into false; any other exception from a look-up propagates to the
// caller.
bool set_up_name_lookups() {
    try {
        (void)user_name(::getuid());
        (void)group_name(::getgid());
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

fs_scan_models::Permissions permissions_from_ids(uid_t uid, gid_t gid, mode_t mode) {
    fs_scan_models::Permissions p;
    // The id goes out in decimal, widened to unsigned long first.
    p.user.id = std::to_string(static_cast<unsigned long>(uid));
    p.user.name = user_name(uid);
    p.user.flags = flags(mode, S_IXUSR, S_IWUSR, S_IRUSR);
    fs_scan_models::OwnerAndFlags g;
    g.id = std::to_string(static_cast<unsigned long>(gid));
    g.name = group_name(gid);
    g.flags = flags(mode, S_IXGRP, S_IWGRP, S_IRGRP);
    p.group = std::move(g);
    p.everyone = flags(mode, S_IXOTH, S_IWOTH, S_IROTH);
    return p;
}

}  // namespace scanner_core_posix_impls
