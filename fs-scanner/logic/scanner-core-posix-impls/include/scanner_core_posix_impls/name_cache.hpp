#pragma once
// The names of user and group ids, as the user and group databases give them, and the ones already found.

#include <cerrno>
#include <cstddef>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "model_types/text.hpp"

namespace scanner_core_posix_impls {

// What a look-up in the user or group database found.
struct NameLookup {
    std::optional<std::string> name;  // the entry's name; none when there is no entry
    bool failed = false;              // the database could not be read: the answer says nothing of the id
};

// Runs a reentrant database look-up `fn(entry, buffer, size, result)` (getpwuid_r, getgrgid_r), growing its
// buffer on ERANGE up to 1 MiB. Memory the database ran out of is memory the scan ran out of: std::bad_alloc,
// not a name taken for missing.
template <class Entry, class Fn>
NameLookup look_up_name(Fn fn) {
    constexpr std::size_t kMaxLookupBuffer = 1 << 20;
    for (std::size_t size = 1024; size <= kMaxLookupBuffer; size *= 2) {
        std::vector<char> buf(size);
        Entry entry{};
        Entry* result = nullptr;
        int rc;
        do {
            rc = fn(&entry, buf.data(), buf.size(), &result);
        } while (rc == EINTR);
        if (rc == ERANGE) continue;
        if (rc == ENOMEM) throw std::bad_alloc();
        if (rc != 0) return NameLookup{std::nullopt, true};
        const char* name = nullptr;
        if (result != nullptr) {
            if constexpr (requires { result->pw_name; }) name = result->pw_name;
            else name = result->gr_name;
        }
        if (name == nullptr) return NameLookup{};
        return NameLookup{std::string(name), false};
    }
    return NameLookup{std::nullopt, true};
}

// The names already found: a scan asks for the same few owners over and over, and each look-up in the files
// database reads /etc/passwd or /etc/group anew (on an LDAP or sssd host, each is a round trip). Bounded, so that a
// tree of many owners can't make it grow without end; past the bound names are simply looked up each time.
//
// An id without an entry is remembered as having none too (container layers, NFS mounts and unpacked archives are
// full of such ids), once two look-ups have found none: glibc's files service that can't open its file
// for want of memory passes the question on, and the next service (systemd's) finds nothing, so one answer of no
// entry may be a failure in disguise. A look-up that fails is never remembered.
template <class Id>
class NameCache {
public:
    // The name of `id`: the entry's name when it is valid UTF-8, else the id in decimal. `lookup(id)` answers a
    // NameLookup.
    template <class Lookup>
    std::string get(Id id, Lookup lookup) {
        {
            std::lock_guard lock(mutex_);
            if (auto it = known_.find(id); it != known_.end() && it->second.answers >= kAnswersForNone)
                return it->second.name;
        }
        const NameLookup found = lookup(id);
        std::string name = found.name && model_types::is_valid_utf8(*found.name)
                               ? *found.name
                               : std::to_string(static_cast<unsigned long>(id));
        if (found.failed) return name;
        std::lock_guard lock(mutex_);
        try {
            auto it = known_.find(id);
            if (it == known_.end()) {
                if (known_.size() >= kMaxNames) return name;
                it = known_.emplace(id, Known{name, 0}).first;
            }
            // A name found is the answer at once; no entry once two look-ups have found none.
            if (found.name) {
                it->second = Known{name, kAnswersForNone};
            } else if (it->second.name == name) {
                ++it->second.answers;
            } else {
                it->second = Known{name, 1};
            }
        } catch (const std::bad_alloc&) {
            // Not remembered; the name stands.
        }
        return name;
    }

private:
    static constexpr std::size_t kMaxNames = 4096;
    static constexpr unsigned kAnswersForNone = 2;
    struct Known {
        std::string name;
        unsigned answers;  // the look-ups that gave it, kAnswersForNone once it is the answer
    };
    std::mutex mutex_;
    std::unordered_map<Id, Known> known_;
};

}  // namespace scanner_core_posix_impls
