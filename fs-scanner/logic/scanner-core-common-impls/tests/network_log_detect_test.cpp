/*
 * Tests detection of a network log's type (HTTP, DNS, X.509 or TLS) from its text. Each line is
 * tried as one JSON value, either an object or a fixed-length array. Known keys with acceptable
 * values decide the type, and the first line that decides gives the answer. At most ten lines are
 * looked at, empty ones included. detect_network_log_type_lowercased takes raw bytes, lower-cases
 * them, and can still decide when lines hold invalid UTF-8.
 */
#include "scanner_core_common_impls/network_log_detect.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using scanner_core_common_impls::detect_network_log_type;
using scanner_core_common_impls::detect_network_log_type_lowercased;
using scanner_core_common_impls::NetworkLogType;

namespace {
// Views the string's bytes as unsigned without copying; the span is valid only while the string
// lives, which the case vector below ensures.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
}  // namespace

TEST(NetworkLogDetect, LineRulesAndDecisions) {
    using T = NetworkLogType;
    const std::string http = R"({"method":"GET"})";
    // An array line needs exactly 9 elements, with a string method at index 7 or a 4-element
    // certificate array at index 0. A line starting with a BOM does not decide, and upper-case
    // keys are not recognised here.
    struct Case {
        const char* name;
        std::string text;
        std::optional<NetworkLogType> expected;
    };
    // method gives Http, query gives Dns, and fingerprint, server_name or a nested certificate
    // subject gives X509. cert_chain_fuids, client_cert_chain_fuids or cipher gives Tls, and the
    // two fuids keys take any non-null value. method wins over query. A null value does not
    // decide, and a repeated key voids the line even after a null. Typed string fields must be
    // plain strings without escapes, though escapes in keys are decoded. Any other key's value may
    // hold any valid JSON, nested 1000 deep. Nine empty lines plus the log make ten lines, the
    // limit; ten empty lines push the log to line eleven, past it.
    const std::vector<Case> cases = {
        {"empty text", "", std::nullopt},
        {"only empty lines", "\n\n", std::nullopt},
        {"ten empty lines use up the budget", std::string(10, '\n') + http, std::nullopt},
        {"nine empty lines", std::string(9, '\n') + http, T::Http},
        {"garbage then dns", "garbage\n{\"query\":\"x\"}", T::Dns},
        {"method and query", R"({"query":"q","method":"GET"})", T::Http},
        {"fingerprint and server_name", R"({"server_name":"s","fingerprint":"f"})", T::X509},
        {"empty certificate", R"({"certificate":{}})", std::nullopt},
        {"certificate subject", R"({"certificate":{"subject":"s"}})", T::X509},
        {"certificate subject null", R"({"certificate":{"subject":null}})", std::nullopt},
        {"certificate unknown key only", R"({"certificate":{"x":[1,{"y":null}]}})", std::nullopt},
        {"cert_chain_fuids null", R"({"cert_chain_fuids":null})", std::nullopt},
        {"cert_chain_fuids empty array", R"({"cert_chain_fuids":[]})", T::Tls},
        {"client_cert_chain_fuids number", R"({"client_cert_chain_fuids":5})", T::Tls},
        {"cipher", R"({"cipher":"TLS_AES_128_GCM_SHA256"})", T::Tls},
        {"escaped slash in method", R"({"method":"a\/b"})", std::nullopt},
        {"escaped quote in method", R"({"method":"a\"b"})", std::nullopt},
        {"escape in an unknown key's value is fine", R"({"uri":"a\/b","method":"GET"})", T::Http},
        {"escaped key is decoded", R"({"me\u0074hod":"GET"})", T::Http},
        {"query twice", R"({"query":"a","query":"b"})", std::nullopt},
        {"query null then query", R"({"query":null,"query":"b"})", std::nullopt},
        {"certificate subject twice", R"({"certificate":{"subject":"a","subject":"b"}})", std::nullopt},
        {"flat dotted keys", R"({"certificate.subject":"x"})", std::nullopt},
        {"flat dotted keys with fingerprint", R"({"certificate.subject":"x","fingerprint":"f"})", T::X509},
        {"CRLF endings", "garbage\r\n{\"query\":\"x\"}\r\n", T::Dns},
        {"array form", R"([null,null,null,null,null,null,null,"GET",null])", T::Http},
        {"array form with 8 elements", R"([null,null,null,null,null,null,null,"GET"])", std::nullopt},
        {"array form with 10 elements", R"([null,null,null,null,null,null,null,"GET",null,null])", std::nullopt},
        {"certificate as 4-array", R"([["s",null,null,null],null,null,null,null,null,null,null,null])", T::X509},
        {"certificate as 3-array", R"([["s",null,null],null,null,null,null,null,null,null,null])", std::nullopt},
        {"a number", "1", std::nullopt},
        {"a string", R"("method")", std::nullopt},
        {"text after the value", R"({"method":"x"} x)", std::nullopt},
        {"two values", R"({"method":"x"}{"a":1})", std::nullopt},
        {"method is a number", R"({"method":1})", std::nullopt},
        {"server_name is a boolean", R"({"server_name":true})", std::nullopt},
        {"unknown value is invalid", R"({"method":"x","y":tru})", std::nullopt},
        {"certificate is a string", R"({"certificate":"x"})", std::nullopt},
        {"Unicode white space around", "\xC2\xA0{\"method\":\"x\"}\xE3\x80\x80", T::Http},
        {"upper-case keys", R"({"METHOD":"GET"})", std::nullopt},
        {"BOM line then dns", "\xEF\xBB\xBF{\"method\":\"x\"}\n{\"query\":\"x\"}", T::Dns},
        {"first deciding line wins", "{\"uid\":\"a\"}\n{\"query\":\"x\"}\n{\"method\":\"GET\"}", T::Dns},
        // an unknown key's value and an any-value field may nest as deep as they like
        {"unknown key nested 1000 deep", "{\"x\":" + std::string(1000, '[') + std::string(1000, ']') + ",\"method\":\"G\"}",
         T::Http},
        {"cert_chain_fuids nested 1000 deep", "{\"cert_chain_fuids\":" + std::string(1000, '[') + std::string(1000, ']') + "}",
         T::Tls},
        {"unknown key nested 1000 deep, unclosed", "{\"x\":" + std::string(1000, '[') + ",\"method\":\"G\"}",
         std::nullopt},
    };
    // A line that fails to parse or holds no deciding key is skipped, and the next one is tried.
    for (const auto& c : cases) EXPECT_EQ(detect_network_log_type(c.text), c.expected) << c.name;
}

TEST(NetworkLogDetect, LowerCasedBytesMatchTheWholeTextConversion) {
    using T = NetworkLogType;
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<NetworkLogType> expected;
    };
    // Upper-case keys, literals like TRUE and the \U escape become valid only after lower-casing.
    // A binary first line is skipped. No-break and ideographic spaces may come before the object,
    // but a lone invalid byte or another character there rejects the line. Twelve empty lines put
    // the log past the ten-line limit.
    const std::vector<Case> cases = {
        {"upper-case keys", R"({"METHOD":"GET","URI":"/"})", T::Http},
        {"upper-case literal", R"({"QUERY":"x","AA":TRUE})", T::Dns},
        {"escape valid only once lower-cased", R"({"method":"GET","x":"\U00E9"})", T::Http},
        {"invalid UTF-8 in line 3", "\xFF\xFE\n{\"uid\":\"\xE9\"}\n{\"query\":\"x\xC3\"}\n", T::Dns},
        {"binary first line", std::string("\x7F" "ELF\x02\x01\x01", 7) + "\n{\"query\":\"x\"}", T::Dns},
        {"no line within ten", std::string(12, '\n') + R"({"query":"x"})", std::nullopt},
        {"no-break and ideographic spaces before the object", "\xC2\xA0\xE3\x80\x80 {\"query\":\"x\"}", T::Dns},
        {"invalid byte before the object", "\xA0{\"query\":\"x\"}", std::nullopt},
        {"other character before the object", "\xC3\xA9{\"query\":\"x\"}", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(detect_network_log_type_lowercased(bytes_of(c.bytes)), c.expected) << c.name;
    // The escape case read straight, without lower-casing, does not decide.
    EXPECT_EQ(detect_network_log_type(R"({"method":"GET","x":"\U00E9"})"), std::nullopt);
}
