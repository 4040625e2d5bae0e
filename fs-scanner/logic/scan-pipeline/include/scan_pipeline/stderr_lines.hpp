#pragma once
// Standard error beside the progress line. The progress line is rewritten in place and left open (no
// line break); a message written meanwhile must not run on after it. Both go through the process-wide
// console lock (sink_traits::console): the progress writer remembers whether it left a line open, and
// a message line ends that line first.
//
// The scan's own thread may hold the console lock for a long time (a write blocked on a full pipe). A
// caller that must not wait for it without bound (the watchdog, about to end the process) waits at most
// `lock_wait` and then writes its line all the same, after a line break.

#include <chrono>
#include <string_view>

namespace scan_pipeline::stderr_lines {

// Writes a piece of the progress line (or its closing line) under the console lock.
bool write_progress(std::string_view text);

// Writes `line` (ending in a line break) so that it starts on a line of its own.
bool write_line(std::string_view line, std::chrono::milliseconds lock_wait = std::chrono::milliseconds(2000));

}  // namespace scan_pipeline::stderr_lines
