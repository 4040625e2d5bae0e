/*
 * Gathers the host's identity: the machine ID from /etc/machine-id with trailing white space cut,
 * the host name, the non-loopback IP addresses and the OS string. The first part that fails ends
 * the fetch, with an error naming that part. The machine-ID read is handed to a worker of the
 * current Runtime when one is running block_on, and is done on the calling thread otherwise. Read
 * failures become a HostInfoFetchingError wrapping the IoError, while running out of memory in
 * getifaddrs is thrown as std::bad_alloc.
 */
#include "scanner_main/local_machine_fetcher.hpp"

#include <ifaddrs.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <memory>
#include <new>
#include <string_view>
#include <utility>

#include "model_types/any_error.hpp"
#include "model_types/io_error.hpp"
#include "model_types/text.hpp"
#include "open_file.hpp"
#include "scanner_core_common_impls/host_info/host_info_fetcher.hpp"
#include "scanner_core_common_impls/host_info/os_string.hpp"
#include "scanner_main/host_description.hpp"
#include "scanner_main/runtime.hpp"

namespace scanner_main {
namespace {

using model_types::IoError;
using model_types::IoErrorKind;
using scanner_core_traits::types::Error;
using scanner_core_traits::types::HostInfoFetchingError;

// A machine identifier is 33 bytes; anything past this is not one and is not read further
// (a path pointing at a device such as /dev/zero must not make the read go on forever).
constexpr std::size_t kMaxMachineIdBytes = 1 << 20;

Error fetching_error(const char* message, IoError cause) {
    return HostInfoFetchingError{message, model_types::AnyError::from(std::move(cause))};
}

// Reads to end of file in 4096-byte chunks and retries a read interrupted by a signal. Bytes that
// are not valid UTF-8 fail with InvalidData, checked only once the whole file is read.
std::expected<std::string, IoError> read_whole_text_file(const std::filesystem::path& path) {
    const OpenFile file(path.c_str());
    if (file.fd < 0) return std::unexpected(IoError::last_os_error());
    std::string bytes;
    char buf[4096];
    while (true) {
        ssize_t got = ::read(file.fd, buf, sizeof buf);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(IoError::last_os_error());
        }
        if (got == 0) break;
        // Checked before appending, so no more than kMaxMachineIdBytes is ever held, and the read
        // stops at the first chunk that would pass it.
        if (bytes.size() + static_cast<std::size_t>(got) > kMaxMachineIdBytes) {
            return std::unexpected(IoError::with_message(IoErrorKind::FileTooLarge, "file is too large"));
        }
        bytes.append(buf, static_cast<std::size_t>(got));
    }
    if (!model_types::is_valid_utf8(bytes)) {
        return std::unexpected(IoError::with_message(IoErrorKind::InvalidData, "stream did not contain valid UTF-8"));
    }
    return bytes;
}

std::expected<std::string, IoError> hostname() {
    // The buffer is two bytes past HOST_NAME_MAX and one byte less is passed in. Its last byte
    // therefore stays zero, so the string_view below always finds a terminator, even for a cut-off
    // name.
    char buf[HOST_NAME_MAX + 2] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0) return std::unexpected(IoError::last_os_error());
    // Unlike the machine ID, bytes that are not UTF-8 do not fail here; they go through
    // utf8_lossy.
    return model_types::utf8_lossy(std::string_view(buf));
}

std::expected<std::vector<std::string>, IoError> non_local_ips() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        // The C library's own allocation failed: memory ran out, which is no error of the host's.
        if (errno == ENOMEM) throw std::bad_alloc();
        return std::unexpected(IoError::last_os_error());
    }
    // freeifaddrs runs on every way out, including when non_loopback_ips throws.
    const std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> owned(list, ::freeifaddrs);
    return host_description::non_loopback_ips(list);
}

}  // namespace

// Only trailing white space, such as the newline that ends the file, is cut; leading and inner
// characters are kept as read.
std::expected<std::string, Error> read_machine_id(const std::filesystem::path& path) {
    auto text = read_whole_text_file(path);
    if (!text) return std::unexpected(fetching_error("Couldn't fetch the local machine ID", std::move(text.error())));
    return host_description::trim_trailing_white_space(*text);
}

std::expected<std::string, Error> LocalMachineFetcher::fetch_machine_id() const {
    static const std::filesystem::path kMachineIdPath = "/etc/machine-id";
    // With no runtime current the read blocks this thread; under block_on it runs on a worker
    // while this thread waits on the future.
    Runtime* rt = Runtime::current();
    if (rt == nullptr) return read_machine_id(kMachineIdPath);
    auto pending = rt->spawn([] { return read_machine_id(kMachineIdPath); });
    try {
        return pending.get();
    } catch (const std::future_error&) {
        return std::unexpected(fetching_error("Couldn't fetch the local machine ID",
                                              IoError::custom(IoErrorKind::Other, "background task failed")));
    }
}

// Each step runs only if the ones before it succeeded, so the error reported is always that of the
// first part to fail, and os_string is asked for last.
std::expected<fs_scan_models::HostInfo, Error> LocalMachineFetcher::fetch_host_info() const {
    auto id = fetch_machine_id();
    if (!id) return std::unexpected(std::move(id.error()));
    auto name = hostname();
    if (!name) return std::unexpected(fetching_error("Couldn't fetch the local Hostname", std::move(name.error())));
    auto ips = non_local_ips();
    if (!ips) return std::unexpected(fetching_error("Couldn't fetch the non-local IPs", std::move(ips.error())));
    fs_scan_models::HostInfo info;
    info.id = std::move(*id);
    info.hostname = std::move(*name);
    info.ips = std::move(*ips);
    info.os_string = scanner_core_common_impls::os_string::get_os_string();
    return info;
}

static_assert(scanner_core_common_impls::host_info::HostInfoFetcher<LocalMachineFetcher>);

}  // namespace scanner_main
