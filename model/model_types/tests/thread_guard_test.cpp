#include "model_types/thread_guard.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <new>
#include <stdexcept>
#include <thread>

#include "model_types/console.hpp"

namespace {

[[noreturn]] void throw_on_a_thread(bool out_of_memory) {
    std::thread([out_of_memory] {
        model_types::run_guarded("walk", [&] {
            model_types::console::write_progress("Progress: 1 files");  // a line left open
            if (out_of_memory) throw std::bad_alloc();
            throw std::runtime_error("broken");
        });
    }).join();
    std::_Exit(0);  // not reached
}

// The same while another thread writes the progress line as fast as it can.
[[noreturn]] void throw_beside_the_progress_line() {
    std::thread([] {
        for (;;) model_types::console::write_progress("\rProgress: 1 files");
    }).detach();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    throw_on_a_thread(false);
}

}  // namespace

// What escapes a thread of the scan ends the process with status 1 and one line saying so, never an abort.
TEST(ThreadGuardDeathTest, AnExceptionThatWouldEndAThreadEndsTheScanAsFailed) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(throw_on_a_thread(true), ::testing::ExitedWithCode(1),
                "Progress: 1 files\nError: \"The scan's walk thread could not go on: Out of memory\"\n$");
    EXPECT_EXIT(throw_on_a_thread(false), ::testing::ExitedWithCode(1),
                "\nError: \"The scan's walk thread could not go on: broken\"\n$");
}

// The line is the last on standard error: the progress line, written meanwhile by its own thread, stops before it.
TEST(ThreadGuardDeathTest, TheLineIsTheLastEvenBesideTheProgressLine) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (int i = 0; i < 20; ++i)
        EXPECT_EXIT(throw_beside_the_progress_line(), ::testing::ExitedWithCode(1),
                    "\nError: \"The scan's walk thread could not go on: broken\"\n$");
}
