/*
 * Implements the open without access-time updates. The public function runs the detail one over
 * the process-wide refusal table and the real system calls, which tests replace. The detail
 * function opens plainly for a refusing device unless the file is the refused user's own; adds the
 * flag by fcntl when no status is known and some device refused; otherwise opens with the flag
 * and, on EPERM, reopens plainly and records the device.
 */
#include "dal_traits/no_atime_open.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace dal_traits {

namespace detail {

void AtimeRefusals::remember(dev_t device, uid_t effective_uid) noexcept {
    std::int64_t none = -1;
    // Only the first refusal stores its user id; later ones find the value no longer -1 and leave
    // it.
    refused_to_.compare_exchange_strong(none, static_cast<std::int64_t>(effective_uid), std::memory_order_acq_rel);
    const std::uint64_t key = key_of(device);
    // The largest dev_t wraps its key to 0, the free-slot marker, so it cannot be stored and marks
    // the table full instead.
    if (key == 0) {
        full_.store(true, std::memory_order_release);
        return;
    }
    for (auto& slot : devices_) {
        std::uint64_t held = 0;
        // Claims the first free slot, or stops when this key is already there; slots fill front to
        // back, which lets refused() stop at the first 0.
        if (slot.compare_exchange_strong(held, key, std::memory_order_acq_rel) || held == key) return;
    }
    // All 64 slots hold other devices: from now on every device counts as refused.
    full_.store(true, std::memory_order_release);
}

namespace {

int open_retrying(const AtimeCalls& calls, int dir_fd, const char* name, int flags) noexcept {
    int fd;
    do {
        fd = calls.open(dir_fd, name, flags);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace

int open_keeping_atime(AtimeRefusals& refusals, const AtimeCalls& calls, int dir_fd, const char* name, int flags,
                       const struct stat* status) noexcept {
    if (status != nullptr) {
        if (refusals.refused(status->st_dev) && static_cast<std::int64_t>(status->st_uid) != refusals.refused_to())
            return open_retrying(calls, dir_fd, name, flags);
    } else if (refusals.any()) {
        // Its file system unknown: the flag is asked for on the open descriptor, where a refusal is only that.
        const int fd = open_retrying(calls, dir_fd, name, flags);
        if (fd >= 0) {
            // fcntl's result is ignored and errno kept: a refusal there only leaves the descriptor
            // without the flag.
            const int saved = errno;
            calls.add_flags(fd, flags | O_NOATIME);
            errno = saved;
        }
        return fd;
    }
    const int fd = open_retrying(calls, dir_fd, name, flags | O_NOATIME);
    // Errors other than EPERM are not the flag's doing and are returned as they are.
    if (fd >= 0 || errno != EPERM) return fd;
    const int plain = open_retrying(calls, dir_fd, name, flags);
    // Only when the plain open succeeds was it the flag that was refused (a FUSE file system may refuse any
    // open with EPERM).
    if (plain >= 0) {
        struct stat opened {};
        const int saved = errno;
        // With no status given, fstat on the new descriptor tells the device to remember; if it
        // fails, nothing is remembered.
        if (status == nullptr && calls.status(plain, &opened) == 0) status = &opened;
        if (status != nullptr) refusals.remember(status->st_dev, calls.effective_uid());
        errno = saved;
    }
    return plain;
}

}  // namespace detail

namespace {

int system_open(int dir_fd, const char* name, int flags) { return ::openat(dir_fd, name, flags); }
int system_add_flags(int fd, int flags) { return ::fcntl(fd, F_SETFL, flags); }
int system_status(int fd, struct stat* st) { return ::fstat(fd, st); }
uid_t system_effective_uid() { return ::geteuid(); }

constexpr detail::AtimeCalls kSystemCalls{&system_open, &system_add_flags, &system_status, &system_effective_uid};

// The process's refusals.
detail::AtimeRefusals g_refusals;

}  // namespace

int open_keeping_atime(int dir_fd, const char* name, int flags, const struct stat* status) noexcept {
    return detail::open_keeping_atime(g_refusals, kSystemCalls, dir_fd, name, flags, status);
}

}  // namespace dal_traits
