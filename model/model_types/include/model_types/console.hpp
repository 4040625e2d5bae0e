#pragma once
// The process's standard output and standard error, written in whole pieces.
//
// Every writer of the program goes through these, so that pieces written by different threads never cut into
// one another: each call takes one process-wide lock, flushes what C stdio (and so std::cout / std::cerr) still
// buffers for that stream, then writes the text with write(2) until it is all out. A failed write (a closed pipe,
// a full disk) is reported by the result, with errno telling why, and never raises a signal: SIGPIPE is ignored
// from the first call on.
//
// Standard error holds one line that is rewritten in place and left open, without a line break: the progress
// line. Every other text written there is a line of its own: the console remembers whether what it last wrote to
// standard error left a line open, and ends that line first.
//
// A writer may hold the lock for a long time (a write blocked on a full pipe). A line waits at most `lock_wait`
// for it and is then written all the same, after a line break, so that a caller about to end the process (the
// watchdog) is never held up for long.
//
// Writing a line allocates nothing, so that the line of a scan that can't go on for want of memory is written
// all the same.

#include <chrono>
#include <initializer_list>
#include <mutex>
#include <string_view>

namespace model_types::console {

inline constexpr std::chrono::milliseconds kLineLockWait{2000};

// True when the whole text was written.
bool write_stdout(std::string_view text);

// The lock every writer takes, for a caller that writes several pieces to standard output as one, and the write
// it then makes with the lock held.
std::mutex& console_lock();
bool write_stdout_locked(std::string_view text);

// Writes a piece of the progress line (or its closing line) to standard error; nothing once hold_progress was called.
bool write_progress(std::string_view text);

// From now on no progress is written: the line the process is about to end with stays the last.
void hold_progress() noexcept;

// Writes `text` (lines, each ending in a line break) to standard error so that it starts on a line of its own.
bool write_line(std::string_view text, std::chrono::milliseconds lock_wait = kLineLockWait);

// Writes "Error: " and the pieces of `text`, together in double quotes with the structure-dump escapes of ASCII
// (\" \\ \n \r \t \0, \u{..} for another control character; the rest as it stands), and a line break, as a line
// of its own on standard error. The line is made in a buffer of fixed size (one past some 400 bytes is cut short
// there), so that it needs no memory: the line a program that can't go on ends with.
bool write_error_line(std::initializer_list<std::string_view> text) noexcept;

// Ignores SIGPIPE for the whole process (done once; also done by the first write above).
void ignore_sigpipe();

// Ends the process at once with `status`: standard output is flushed when no one is writing there, standard
// error always, and no destructor runs under the other threads (_exit).
[[noreturn]] void end_process(int status) noexcept;

}  // namespace model_types::console
