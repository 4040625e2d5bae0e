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

TEST(FinalErrorLine, NamesTheRefusedResourceWhenTheRuntimeCantBeBuilt) {
    EXPECT_EQ(scanner_main::runtime_failure_line(EAGAIN),
              "Failed building the Runtime: Os { code: 11, kind: WouldBlock, message: \"Resource temporarily "
              "unavailable\" }\n");
}

}  // namespace
