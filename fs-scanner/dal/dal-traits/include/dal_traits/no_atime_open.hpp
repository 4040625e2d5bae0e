#pragma once
// Opening what a scan reads (its files, and the directories it lists) so that reading it leaves the access time
// as it was: with O_NOATIME, where the kernel allows it. The kernel allows that flag to the file's owner and to a
// process with CAP_FOWNER (root), on files and directories alike, and refuses it to anyone else with EPERM; a file
// system may refuse it too (a FUSE daemon, a mount whose owners root's capability doesn't cover). The file is then
// opened without the flag, and reading it may change its access time.
//
// A refusal is remembered for the file system it came from (its device), for the rest of the process: from then
// on, on that file system, only what is known to be the process's own (a status query just told its device and
// owner) is opened with the flag, so that a scan that is not root pays one open more for each file system, not one
// more for every file, and a file system that refuses the flag leaves it on for every other one. What is opened
// without a status in hand (a directory to list), once any file system has refused the flag, is opened without it
// and then given it on the open descriptor, where the kernel's refusal costs no second open.

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace dal_traits {

// openat(dir_fd, name, flags), with O_NOATIME where the kernel allows it (above); `status` is the file's, when a
// status query has just told it. The descriptor, or -1 with errno set; an interrupted open is retried.
int open_keeping_atime(int dir_fd, const char* name, int flags, const struct stat* status = nullptr) noexcept;

namespace detail {

// The system calls open_keeping_atime makes (tests make their own).
struct AtimeCalls {
    int (*open)(int dir_fd, const char* name, int flags);  // openat(2)
    int (*add_flags)(int fd, int flags);                   // fcntl(fd, F_SETFL, flags)
    int (*status)(int fd, struct stat* st);                // fstat(2)
    uid_t (*effective_uid)();                              // geteuid(2)
};

// The file systems that refused O_NOATIME, by device; read without a lock or an allocation on every open. Past
// its room every file system counts as one that refused.
class AtimeRefusals {
public:
    // True when the file system of `device` refused the flag.
    bool refused(dev_t device) const noexcept {
        const std::uint64_t key = key_of(device);
        for (const auto& slot : devices_) {
            const std::uint64_t held = slot.load(std::memory_order_acquire);
            if (held == key) return true;
            if (held == 0) return false;
        }
        return full_.load(std::memory_order_acquire);
    }
    // True when any file system refused the flag.
    bool any() const noexcept { return devices_[0].load(std::memory_order_acquire) != 0 || full_.load(std::memory_order_acquire); }
    // The effective user id the first refusal came to; what it owns may still be opened with the flag.
    std::int64_t refused_to() const noexcept { return refused_to_.load(std::memory_order_acquire); }

    void remember(dev_t device, uid_t effective_uid) noexcept;

private:
    static constexpr std::size_t kDevices = 64;
    static std::uint64_t key_of(dev_t device) noexcept { return static_cast<std::uint64_t>(device) + 1; }

    std::atomic<std::uint64_t> devices_[kDevices] = {};  // the device + 1 of each refusal, 0 in a free slot
    std::atomic<bool> full_{false};
    std::atomic<std::int64_t> refused_to_{-1};
};

int open_keeping_atime(AtimeRefusals& refusals, const AtimeCalls& calls, int dir_fd, const char* name, int flags,
                       const struct stat* status) noexcept;

}  // namespace detail

}  // namespace dal_traits
