#pragma once
// Writing to standard output and standard error in whole pieces.
//
// Every message line of the program should go through these, so that lines written by different threads
// (a sink's per-item failures and the progress line, say) never cut into one another: each call takes
// one process-wide lock, flushes what C stdio (and so std::cout / std::cerr) still buffers for that
// stream, then writes the text with write(2) until it is all out. A failed write (a closed pipe, a full
// disk) is reported by the result and never raises a signal: SIGPIPE is ignored from the first call on.

#include <mutex>
#include <string_view>

namespace sink_traits::console {

// True when the whole text was written.
bool write_stdout(std::string_view text);
bool write_stderr(std::string_view text);

// The lock the two writers take, for a caller that must write several pieces as one.
std::mutex& console_lock();
// Writes with the lock already held by the caller.
bool write_stdout_locked(std::string_view text);
bool write_stderr_locked(std::string_view text);

// Ignores SIGPIPE for the whole process (done once; also done by the first write above).
void ignore_sigpipe();

}  // namespace sink_traits::console
