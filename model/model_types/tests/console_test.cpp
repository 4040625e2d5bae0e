#include "model_types/console.hpp"

#include <gtest/gtest.h>

#include <string>

using model_types::console::write_line;
using model_types::console::write_progress;

// The progress line is left open; every other line on standard error starts a line of its own, and one line
// break is added only where the last text written left its line open.
TEST(Console, ALineOnStandardErrorStartsALineOfItsOwn) {
    const std::string progress = "\rProgress: 3 files @ 1.50/s -- 56 entries found...      \b\b\b\b\b";
    const std::string closing = "\r" + std::string(81, ' ') + "\r\n";
    testing::internal::CaptureStderr();
    write_progress(progress);
    write_line("## first\n");
    write_line("second\n");
    write_progress(progress);
    write_progress(progress);
    write_progress(closing);
    write_line("Error: \"third\"\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              progress + "\n## first\nsecond\n" + progress + progress + closing + "Error: \"third\"\n");
}
