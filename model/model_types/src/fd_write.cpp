/*
 * Writes a whole buffer, or two buffers back to back, to a descriptor with writev, retrying short
 * writes, EINTR and a descriptor that is full for now, until every byte is out; it returns false
 * only on any other write error.
 */
#include "model_types/fd_write.hpp"

#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace model_types {

bool write_all(int fd, std::string_view data) { return write_all(fd, data, {}); }

bool write_all(int fd, std::string_view first, std::string_view second) {
    while (!first.empty() || !second.empty()) {
        iovec parts[2] = {{const_cast<char*>(first.data()), first.size()},
                          {const_cast<char*>(second.data()), second.size()}};
        const int count = first.empty() || second.empty() ? 1 : 2;
        // With first drained, parts + 1 sends second alone.
        const ssize_t n = ::writev(fd, first.empty() ? parts + 1 : parts, count);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                // A descriptor left non-blocking by whoever opened it: full for now, not failed.
                struct pollfd out = {fd, POLLOUT, 0};
                if (::poll(&out, 1, -1) >= 0 || errno == EINTR) continue;
            }
            return false;
        }
        const auto written = static_cast<std::size_t>(n);
        // Written bytes are charged to first, then second: first of 3, second of 5 and n = 4 drain
        // first and drop 1 byte of second.
        const std::size_t from_first = std::min(written, first.size());
        first.remove_prefix(from_first);
        second.remove_prefix(written - from_first);
    }
    return true;
}

}  // namespace model_types
