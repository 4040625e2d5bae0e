#include "scanner_core_posix_impls/permissions.hpp"

#include <grp.h>
#include <pwd.h>

#include <sys/stat.h>

#include <cerrno>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <type_traits>
#include <vector>

#include "model_types/text.hpp"

namespace scanner_core_posix_impls {

namespace {

constexpr std::size_t kMaxLookupBuffer = 1 << 20;

// Runs a reentrant database look-up, growing its buffer on ERANGE; the entry's name, or nullopt.
template <class Entry, class Fn>
std::optional<std::string> lookup(Fn fn) {
    std::size_t size = 1024;
    while (size <= kMaxLookupBuffer) {
        std::vector<char> buf(size);
        Entry entry{};
        Entry* result = nullptr;
        int rc;
        do {
            rc = fn(&entry, buf.data(), buf.size(), &result);
        } while (rc == EINTR);
        if (rc == ERANGE) {
            size *= 2;
            continue;
        }
        if (rc != 0 || result == nullptr) return std::nullopt;
        const char* name = nullptr;
        if constexpr (std::is_same_v<Entry, passwd>) name = result->pw_name;
        else name = result->gr_name;
        if (name == nullptr) return std::nullopt;
        return std::string(name);
    }
    return std::nullopt;
}

std::string name_or_id(std::optional<std::string> name, unsigned long id) {
    if (name && model_types::is_valid_utf8(*name)) return std::move(*name);
    return std::to_string(id);
}

// The names already looked up: a scan asks for the same few owners over and over, and each look-up in the
// files database reads /etc/passwd or /etc/group anew. Bounded, so that a tree of many owners can't make it
// grow without end; past the bound names are simply looked up each time.
template <class Id>
class NameCache {
public:
    template <class Lookup>
    std::string get(Id id, Lookup lookup) {
        {
            std::lock_guard lock(mutex_);
            if (auto it = names_.find(id); it != names_.end()) return it->second;
        }
        std::string name = lookup(id);
        std::lock_guard lock(mutex_);
        if (names_.size() < kMaxNames) names_.emplace(id, name);
        return name;
    }

private:
    static constexpr std::size_t kMaxNames = 4096;
    std::mutex mutex_;
    std::unordered_map<Id, std::string> names_;
};

std::string lookup_user_name(uid_t uid) {
    return name_or_id(lookup<passwd>([uid](passwd* e, char* b, std::size_t n, passwd** r) {
                          return getpwuid_r(uid, e, b, n, r);
                      }),
                      static_cast<unsigned long>(uid));
}

std::string lookup_group_name(gid_t gid) {
    return name_or_id(lookup<group>([gid](group* e, char* b, std::size_t n, group** r) {
                          return getgrgid_r(gid, e, b, n, r);
                      }),
                      static_cast<unsigned long>(gid));
}

std::vector<fs_scan_models::PermissionFlag> flags(mode_t mode, mode_t x, mode_t w, mode_t r) {
    std::vector<fs_scan_models::PermissionFlag> out;
    if (mode & x) out.push_back(fs_scan_models::PermissionFlag::Execute);
    if (mode & w) out.push_back(fs_scan_models::PermissionFlag::Write);
    if (mode & r) out.push_back(fs_scan_models::PermissionFlag::Read);
    return out;
}

}  // namespace

std::string user_name(uid_t uid) {
    static NameCache<uid_t> cache;
    return cache.get(uid, lookup_user_name);
}

std::string group_name(gid_t gid) {
    static NameCache<gid_t> cache;
    return cache.get(gid, lookup_group_name);
}

fs_scan_models::Permissions permissions_from_ids(uid_t uid, gid_t gid, mode_t mode) {
    fs_scan_models::Permissions p;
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
