/*
 * Checks the text the program prints last: an error quoted on one line, or a line naming why
 * standard output did not take the records, or nothing for a closed pipe. Also checks the line
 * printed when the runtime can't be built.
 */
#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "scanner_main/scanner_main.hpp"

namespace {

TEST(FinalErrorLine, QuotesTheErrorTextOnOneLine) {
    struct Case {
        std::string text;
        std::string line;
    };
    const Case cases[] = {
        {"No sinks have been configured", "Error: \"No sinks have been configured\"\n"},
        {"a\"b\nc", "Error: \"a\\\"b\\nc\"\n"},
        {"back\\slash\ttab\rcr", "Error: \"back\\\\slash\\ttab\\rcr\"\n"},
        {std::string("nul\0end", 7), "Error: \"nul\\0end\"\n"},
        {"bell\x07", "Error: \"bell\\u{7}\"\n"},
        {"caf\xC3\xA9 it's", "Error: \"caf\xC3\xA9 it's\"\n"},
        {"", "Error: \"\"\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(scanner_main::final_error_line(c.text), c.line);
}

// A scan whose records standard output did not take ends with a line that names why instead, or with none for a
// closed pipe: its reader chose to read no more.
TEST(FinalErrorLine, RecordsStandardOutputDidNotTakeEndWithTheirOwnLine) {
    using cli_common::cli_scanner::ScanFailure;
    // The failure's own text is not printed once unwritten_records holds an error.
    auto unwritten = [](int os_error) {
        ScanFailure failure("Error in `perform_local_fs_scan()`: SinkError { ... }");
        failure.unwritten_records = model_types::IoError::from_errno(os_error);
        return failure;
    };
    EXPECT_EQ(scanner_main::final_lines(ScanFailure("No sinks have been configured")),
              "Error: \"No sinks have been configured\"\n");
    EXPECT_EQ(scanner_main::final_lines(unwritten(ENOSPC)),
              "Error writing the scan's records to standard output: No space left on device (os error 28)\n");
    EXPECT_EQ(scanner_main::final_lines(unwritten(EIO)),
              "Error writing the scan's records to standard output: Input/output error (os error 5)\n");
    // A broken pipe gives no line at all.
    EXPECT_EQ(scanner_main::final_lines(unwritten(EPIPE)), "");
}

TEST(FinalErrorLine, NamesTheRefusedResourceWhenTheRuntimeCantBeBuilt) {
    // EAGAIN is 11, which is shown with kind WouldBlock.
    EXPECT_EQ(scanner_main::runtime_failure_line(EAGAIN),
              "Failed building the Runtime: Os { code: 11, kind: WouldBlock, message: \"Resource temporarily "
              "unavailable\" }\n");
}

}  // namespace
