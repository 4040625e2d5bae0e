#pragma once
// Writing a whole text to a file descriptor.

#include <string_view>

namespace model_types {

// Writes all of `data`, going on after short writes and interruptions, and waiting while a non-blocking
// descriptor is full; false on a failure, with errno telling which.
bool write_all(int fd, std::string_view data);

// The same for two pieces, written as one (writev) where the descriptor takes them at once.
bool write_all(int fd, std::string_view first, std::string_view second);

}  // namespace model_types
