/*
 * Checks how the client reads the accumulator's answers. A registration answer must give its
 * permit whether it is an object field or the only element of an array, in any standard UUID form.
 * Anything else is refused with a message that names what was expected. The two unit answers
 * accept only a literal null. parse_uuid_any_form accepts a fixed set of spellings and rejects
 * near misses.
 */
#include "api_models/responses.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api_models/uuid_text.hpp"

using api_models::AccumulateMetadataResponse;
using api_models::RegisterNewScanResponse;
using api_models::ReportScanCompletedResponse;

namespace {
constexpr const char* kPermit = "6fa459ea-ee8a-3ca4-894e-db77e160355e";

// Builds `depth` opening brackets, the inner text, then as many closing brackets; nested(2, "")
// gives "[[]]".
std::string nested(int depth, const std::string& inner) {
    return std::string(static_cast<std::size_t>(depth), '[') + inner + std::string(static_cast<std::size_t>(depth), ']');
}
}  // namespace

// Unknown keys, same-named keys at deeper levels, and surrounding whitespace are all ignored. The
// last case nests 127 arrays inside the outer object and must still parse; the same body with 128
// arrays is refused below, which places the recursion limit between the two.
TEST(RegisterNewScanResponse, AcceptsEveryPermitShapeAndForm) {
    for (const std::string& body : std::vector<std::string>{
             R"({"scan_permit":"6fa459ea-ee8a-3ca4-894e-db77e160355e"})",
             R"({"x":[1,{"y":null}],"scan_permit":"{6FA459EA-EE8A-3CA4-894E-DB77E160355E}","z":true})",
             R"({"scan_permit":"urn:uuid:6fa459ea-ee8a-3ca4-894e-db77e160355e","n":1e5,"s":"scan_permit"})",
             R"(["6FA459EAEE8A3CA4894EDB77E160355E"])",
             " \t\r\n[ \"6fa459ea-ee8a-3ca4-894e-db77e160355e\" ]\r\n",
             R"({"a":{"scan_permit":5},"scan_permit":"6fa459ea-ee8a-3ca4-894e-db77e160355e","b":[{"scan_permit":1}]})",
             R"({"scan_permit":"6fa459ea-ee8a-3ca4-894e-db77e160355e","deep":)" + nested(127, "") + "}",
         }) {
        // Names the failing body in the test output, since the bodies share one loop.
        SCOPED_TRACE(body);
        auto r = RegisterNewScanResponse::from_json(body);
        // Prints the parser's message when a body that should pass is refused.
        ASSERT_TRUE(r.has_value()) << r.error().message;
        EXPECT_EQ(r->scan_permit.to_string(), kPermit);
    }
}

TEST(RegisterNewScanResponse, RefusesEverythingElseNamingWhatWasExpected) {
    struct Case {
        std::string body;
        const char* expected_words;
    };
    // Each case pairs a body with words its error message must contain. The cases cover: a top
    // level that is neither object nor array; an array of the wrong length; a missing or
    // duplicated field; malformed UUIDs (wrong grouping, braces around the unhyphenated form); a
    // permit that is null or an array; a leading byte-order mark, which is not skipped; trailing
    // text; a number too large for a double; and nesting one level past the limit.
    for (const Case& c : {
             // Empty input fails before any value is read.
             Case{"", "unexpected end of input"},
             Case{"null", "struct RegisterNewScanResponse"},
             Case{R"("6fa459ea-ee8a-3ca4-894e-db77e160355e")", "struct RegisterNewScanResponse"},
             Case{"42", "struct RegisterNewScanResponse"},
             Case{"[]", "struct RegisterNewScanResponse with 1 element"},
             Case{R"(["6fa459ea-ee8a-3ca4-894e-db77e160355e","6fa459ea-ee8a-3ca4-894e-db77e160355e"])",
                  "struct RegisterNewScanResponse with 1 element"},
             Case{R"({})", "`scan_permit`"},
             Case{R"({"other":"6fa459ea-ee8a-3ca4-894e-db77e160355e"})", "`scan_permit`"},
             Case{R"({"scan_permit":"6fa459ea-ee8a-3ca4-894e-db77e160355e","scan_permit":"6fa459ea-ee8a-3ca4-894e-db77e160355e"})",
                  "duplicate field `scan_permit`"},
             Case{R"({"scan_permit":"not-a-uuid"})", "invalid UUID"},
             Case{R"({"scan_permit":"6fa459eaee8a-3ca4-894e-db77e160355e0"})", "invalid UUID"},
             Case{R"({"scan_permit":"{6fa459eaee8a3ca4894edb77e160355e}"})", "invalid UUID"},
             Case{R"({"scan_permit":null})", "UUID"},
             Case{R"({"scan_permit":["6fa459ea-ee8a-3ca4-894e-db77e160355e"]})", "UUID"},
             Case{R"([7])", "UUID"},
             Case{"\xEF\xBB\xBF{\"scan_permit\":\"6fa459ea-ee8a-3ca4-894e-db77e160355e\"}", "expected value"},
             Case{R"({"scan_permit":"6fa459ea-ee8a-3ca4-894e-db77e160355e"} x)", "end of input"},
             Case{R"({"scan_permit":"6fa459ea-ee8a-3ca4-894e-db77e160355e","x":1e400})", "overflow"},
             Case{R"({"scan_permit":"6fa459ea-ee8a-3ca4-894e-db77e160355e","deep":)" + nested(128, "") + "}",
                  "recursion limit"},
         }) {
        SCOPED_TRACE(c.body);
        auto r = RegisterNewScanResponse::from_json(c.body);
        ASSERT_FALSE(r.has_value());
        // Only the words are checked, not the whole message, so added context in the message does
        // not break the test.
        EXPECT_NE(r.error().message.find(c.expected_words), std::string::npos) << r.error().message;
    }
}

// Whitespace around null is accepted, but a byte-order mark, a prefix such as "nul", and a second
// value are not.
TEST(UnitResponses, OnlyTheLiteralNullIsAccepted) {
    for (const char* ok : {"null", "\r\nnull\r\n", " \tnull "}) {
        EXPECT_TRUE(AccumulateMetadataResponse::from_json(ok).has_value()) << ok;
        EXPECT_TRUE(ReportScanCompletedResponse::from_json(ok).has_value()) << ok;
    }
    for (const char* bad : {"", "{}", "\"ok\"", "[]", "0", "false", "nul", "null null", "\xEF\xBB\xBFnull"}) {
        SCOPED_TRACE(bad);
        auto a = AccumulateMetadataResponse::from_json(bad);
        ASSERT_FALSE(a.has_value());
        auto r = ReportScanCompletedResponse::from_json(bad);
        ASSERT_FALSE(r.has_value());
        // For an object and for a string, the message must also name the unit struct that was
        // expected.
        if (std::string(bad) == "{}" || std::string(bad) == "\"ok\"") {
            EXPECT_NE(a.error().message.find("unit struct AccumulateMetadataResponse"), std::string::npos);
            EXPECT_NE(r.error().message.find("unit struct ReportScanCompletedResponse"), std::string::npos);
        }
    }
}

// Braces are accepted only around the hyphenated form, and so is the urn:uuid: prefix, which must
// be in lower case, while the hex digits may be in either case.
TEST(UuidText, AllStandardFormsGiveTheSameValue) {
    for (const char* text : {"6fa459ea-ee8a-3ca4-894e-db77e160355e", "6FA459EA-EE8A-3CA4-894E-DB77E160355E",
                             "6fa459eaee8a3ca4894edb77e160355e", "{6fa459ea-ee8a-3ca4-894e-db77e160355e}",
                             "urn:uuid:6FA459EA-ee8a-3ca4-894e-db77e160355e"}) {
        auto u = api_models::parse_uuid_any_form(text);
        ASSERT_TRUE(u.has_value()) << text;
        EXPECT_EQ(u->to_string(), kPermit);
    }
    // Rejected: too short, the prefix with the unhyphenated form, an upper-case prefix, an
    // unmatched brace, a non-hex digit, and a wrong separator.
    for (const char* text : {"", "6fa459ea-ee8a-3ca4-894e-db77e160355", "urn:uuid:6fa459eaee8a3ca4894edb77e160355e",
                             "URN:UUID:6fa459ea-ee8a-3ca4-894e-db77e160355e", "{6fa459ea-ee8a-3ca4-894e-db77e160355e",
                             "6fa459ea-ee8a-3ca4-894e-db77e160355g", "6fa459ea+ee8a-3ca4-894e-db77e160355e"}) {
        EXPECT_FALSE(api_models::parse_uuid_any_form(text).has_value()) << text;
    }
}
