#include "model_types/console.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "model_types/fd_write.hpp"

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

// A descriptor left non-blocking by whoever opened it (a pipe a parent shares) is full for a while, not failed:
// the whole text goes out once its reader catches up.
TEST(WriteAll, WaitsWhileANonBlockingDescriptorIsFull) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK), 0);
    const std::string text(1 << 20, 'x');
    std::size_t got = 0;
    std::thread reader([&got, in = fds[0]] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        char buf[65536];
        for (ssize_t n; (n = ::read(in, buf, sizeof buf)) > 0;) got += static_cast<std::size_t>(n);
    });
    EXPECT_TRUE(model_types::write_all(fds[1], text)) << std::strerror(errno);
    ::close(fds[1]);
    reader.join();
    ::close(fds[0]);
    EXPECT_EQ(got, text.size());
}
