#pragma once
// The threads the scan starts run their bodies through `run_guarded`: an exception that would end such a
// thread (and with it the process, through std::terminate, as an abort) ends the scan as failed instead. Each
// thread handles what it can go on after (memory that runs out for one entry, one tick, one file) itself; what
// reaches the guard means the thread can't go on.

#include <exception>
#include <new>

#include "model_types/memory_relief.hpp"

namespace model_types {

// Writes "Error: \"The scan's <thread> thread could not go on: <what>\"" on a line of its own on standard error
// (without allocating), flushes standard output when no one is writing there, and ends the process with status 1.
[[noreturn]] void end_after_thread_failure(const char* thread, const char* what) noexcept;

// What the line says of memory that ran out without a step to name.
inline constexpr const char* kOutOfMemory = "Out of memory";

template <class F>
void run_guarded(const char* thread, F&& body) noexcept {
    try {
        body();
    } catch (const memory_relief::OutOfMemoryAt& e) {
        end_after_thread_failure(thread, e.what());  // the step it ran out at
    } catch (const std::bad_alloc&) {
        end_after_thread_failure(thread, kOutOfMemory);
    } catch (const std::exception& e) {
        end_after_thread_failure(thread, e.what());
    } catch (...) {
        end_after_thread_failure(thread, "an unknown exception");
    }
}

}  // namespace model_types
