// The lines written when memory has run out, in a program whose operator new fails every allocation of the
// writing thread: the console's line after a long wait for the lock, and the thread guard's line.

#include <sys/prctl.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "model_types/console.hpp"
#include "model_types/memory_relief.hpp"
#include "model_types/thread_guard.hpp"
#include "test_support/failing_allocations.hpp"

namespace {

using model_types::memory_relief::OutOfMemoryAt;
namespace console = model_types::console;

constexpr const char* kWriter = "line-writer";

// Runs `body` on a thread of its own whose every allocation fails; false when they did not.
template <class F>
bool on_a_thread_without_memory(F body) {
    bool armed = false;
    std::thread([&] {
        ::prctl(PR_SET_NAME, kWriter, 0, 0, 0);
        failing_allocations::fail_from(kWriter, 1);
        try {
            int* volatile probe = new int(1);
            delete probe;
        } catch (const std::bad_alloc&) {
            armed = true;
        }
        body();
        failing_allocations::off();
    }).join();
    return armed;
}

// What escapes a guarded thread, thrown there after memory ran out; another thread holds the console the while.
[[noreturn]] void end_a_thread_without_memory(bool at_a_step) {
    std::thread([] {
        console::console_lock().lock();  // a writer stuck on a full pipe, say
        std::this_thread::sleep_for(std::chrono::hours(1));
    }).detach();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    (void)on_a_thread_without_memory([at_a_step] {
        model_types::run_guarded("walk", [at_a_step] {
            if (at_a_step) throw OutOfMemoryAt("Out of memory while taking the next file");
            throw std::bad_alloc();
        });
    });
    std::_Exit(0);  // not reached
}

}  // namespace

// A line waits a while for the console, and is then written all the same without it: with no memory to be had.
TEST(ConsoleWithoutMemory, ALineWrittenAfterALongWaitForTheLockTakesNoMemory) {
    std::unique_lock held(console::console_lock());
    testing::internal::CaptureStderr();
    bool written = false;
    const bool armed = on_a_thread_without_memory([&] {
        try {
            written = console::write_line("Error: \"Out of memory while scanning\"\n", std::chrono::milliseconds(20));
        } catch (const std::bad_alloc&) {
        }
    });
    held.unlock();
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(armed);
    EXPECT_TRUE(written);
    EXPECT_EQ(err, "\nError: \"Out of memory while scanning\"\n");
}

// The error line of a program that can't go on is made without memory, quoted with the dump's escapes, and cut short
// where it would be long.
TEST(ConsoleWithoutMemory, AnErrorLineTakesNoMemory) {
    struct Case {
        std::array<std::string_view, 4> text;  // its pieces
        std::string line;
    };
    const std::string long_text(1000, 'x');
    const Case cases[] = {
        {{"Out of memory while loading the configuration"}, "Error: \"Out of memory while loading the configuration\"\n"},
        {{"The scan's ", "walk", " thread could not go on: ", "Out of memory"},
         "Error: \"The scan's walk thread could not go on: Out of memory\"\n"},
        {{"a \"quoted\" \\ text\n\ton\r", std::string_view("\0\x01\x1f\x7f", 4), "\xc5\x91"},
         "Error: \"a \\\"quoted\\\" \\\\ text\\n\\ton\\r\\0\\u{1}\\u{1f}\\u{7f}\xc5\x91\"\n"},
        {{long_text}, "Error: \"" + std::string(400 - 8, 'x') + "\"\n"},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        bool written = false;
        const bool armed = on_a_thread_without_memory([&] {
            written = console::write_error_line({c.text[0], c.text[1], c.text[2], c.text[3]});
        });
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
        EXPECT_TRUE(armed && written);
    }
}

// Memory that runs out on a thread of the scan is said so, at the step where it did when one is named, never as
// "std::bad_alloc"; with the console held by another writer and no memory to be had.
TEST(ThreadGuardWithoutMemoryDeathTest, TheLineSaysMemoryRanOutAndTakesNone) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(end_a_thread_without_memory(true), ::testing::ExitedWithCode(1),
                "^\nError: \"The scan's walk thread could not go on: Out of memory while taking the next file\"\n$");
    EXPECT_EXIT(end_a_thread_without_memory(false), ::testing::ExitedWithCode(1),
                "^\nError: \"The scan's walk thread could not go on: Out of memory\"\n$");
}
