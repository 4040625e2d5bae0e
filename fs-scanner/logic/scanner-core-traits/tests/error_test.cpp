/*
 * Pins the display text of the scan-core error. It covers the compact dump of each variant,
 * including nested dal_traits and io causes and text escaping. It also covers the pretty dump with
 * its indentation and trailing commas, and the message accessor.
 */
#include "scanner_core_traits/types/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

using namespace scanner_core_traits::types;
using model_types::AnyError;
using model_types::IoError;

TEST(ScanCoreError, DisplayIsTheCompactDump) {
    struct Case {
        Error error;
        const char* text;
    };
    // The expected texts assume ENOENT is 2 and EACCES is 13 on the platform the tests run on. The
    // second case shows a double quote and a newline escaped inside the quoted message, while a
    // single quote stays as is.
    const std::vector<Case> cases = {
        {misc_error("No PEM blocks"), "MiscError { message: \"No PEM blocks\" }"},
        {misc_error(std::string("a\"b\nc'")), "MiscError { message: \"a\\\"b\\nc'\" }"},
        {DalError{"m", dal_traits::TraversalError{AnyError("boom"), "t"}},
         "DalError { message: \"m\", cause: TraversalError { cause: \"boom\", message: \"t\" } }"},
        {DalError{"m", dal_traits::DalInstantiationError{std::nullopt, "x"}},
         "DalError { message: \"m\", cause: DalInstantiationError { cause: None, message: \"x\" } }"},
        {ContentReaderError{"c", IoError::from_errno(ENOENT)},
         "ContentReaderError { message: \"c\", cause: Os { code: 2, kind: NotFound, message: \"No such file or directory\" } }"},
        {DeadLetterError{"d", IoError::from_errno(EACCES)},
         "DeadLetterError { message: \"d\", cause: Os { code: 13, kind: PermissionDenied, message: \"Permission denied\" } }"},
        {HostInfoFetchingError{"Couldn't fetch the local machine ID", AnyError::from(IoError::from_errno(ENOENT))},
         "HostInfoFetchingError { message: \"Couldn't fetch the local machine ID\", cause: Os { code: 2, kind: NotFound, "
         "message: \"No such file or directory\" } }"},
        {SinkError{"s", AnyError("closed")}, "SinkError { message: \"s\", cause: \"closed\" }"},
        {NetworkLogError{"n", AnyError::from(misc_error("inner"))},
         "NetworkLogError { message: \"n\", cause: MiscError { message: \"inner\" } }"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error.to_string(), c.text);
}

TEST(ScanCoreError, PrettyFormAndMessage) {
    const Error e = ContentReaderError{"c", IoError::from_errno(ENOENT)};
    EXPECT_EQ(e.to_string_pretty(),
              "ContentReaderError {\n    message: \"c\",\n    cause: Os {\n        code: 2,\n        kind: NotFound,\n"
              "        message: \"No such file or directory\",\n    },\n}");
    EXPECT_EQ(e.message(), "c");
    // owned is a const lvalue, so the std::string&& overload cannot take it and the string_view
    // overload copies it, leaving owned unchanged.
    const std::string owned = "owned";
    EXPECT_EQ(misc_error(owned).message(), "owned");
    EXPECT_EQ(owned, "owned") << "a borrowed text is copied";
}
