// The readers of one Zeek log line: both JSON forms, the array-length rules, every field kind, and the
// timestamp and flexible-count edge values.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "scanner_core_common_impls/extractors/zeek_readers.hpp"

namespace scanner_core_common_impls::extractors::network_log {
namespace {

using fs_scan_models::RawHttpMetadata;

// The six fields an HTTP line must carry, written without braces so that http_line() can append
// optional fields after them.
const std::string kHttpHead =
    R"("ts":1700000000.123,"uid":"cabc","id.orig_h":"10.0.0.1","id.resp_h":"10.0.0.2","id.orig_p":51000,"id.resp_p":80)";
// The required x509 fields with the smallest values that read; the last one is dropped further
// down to test a missing field.
const std::string kX509Head =
    R"("ts":1,"fingerprint":"ab","certificate.not_valid_before":0,"certificate.not_valid_after":2)";

std::string http_line(const std::string& extra) { return "{" + kHttpHead + extra + "}"; }

// "" when the line reads, else the reader's message.
template <class Read>
std::string outcome(Read read, const std::string& line) {
    auto r = read(line);
    return r ? std::string() : r.error().message;
}

TEST(ZeekReaders, ObjectFormKeysPresenceAndDuplicates) {
    auto minimal = read_raw_http(http_line(""));
    ASSERT_TRUE(minimal.has_value()) << minimal.error().message;
    RawHttpMetadata expected;
    // 1700000000.123 seconds becomes 1700000000123 milliseconds.
    expected.ts = model_types::MilliTime{1700000000123};
    expected.uid = "cabc";
    expected.id_orig_h = *model_types::IpAddr::parse("10.0.0.1");
    expected.id_resp_h = *model_types::IpAddr::parse("10.0.0.2");
    expected.id_orig_p = 51000;
    expected.id_resp_p = 80;
    EXPECT_EQ(*minimal, expected);  // all 24 optional fields absent

    struct Case {
        std::string line;
        std::string message;  // "" when the line reads
    };
    // The message names a missing required field. A null optional field reads as absent, but a
    // null required field is a type error. Repeating a known key is an error even if the first
    // value was null; repeating an unknown key is not.
    const std::vector<Case> cases = {
        {R"({"uid":"c","ts":1,"id.orig_h":"10.0.0.1","id.resp_h":"10.0.0.2","id.orig_p":1})", "missing field `id.resp_p`"},
        {R"({"ts":1,"id.orig_h":"10.0.0.1","id.resp_h":"10.0.0.2","id.orig_p":1,"id.resp_p":2})", "missing field `uid`"},
        {"{}", "missing field `ts`"},
        {http_line(R"(,"method":null)"), ""},
        {R"({"ts":1,"uid":null,"id.orig_h":"10.0.0.1","id.resp_h":"10.0.0.2","id.orig_p":1,"id.resp_p":2})",
         "invalid type: null, expected a string"},
        {http_line(R"(,"method":null,"method":"get")"), "duplicate field `method`"},
        {http_line(R"(,"x":1,"x":[2])"), ""},
        {http_line(R"(,"meth\u006fd":"a","method":"b")"), "duplicate field `method`"},  // keys compare decoded
        {http_line(R"(,"x":tru)"), "expected ident"},
        {http_line("") + " {}", "trailing characters"},
        {http_line(R"(,"tags":[])"), ""},
        {http_line(R"(,"tags":["a",null])"), "invalid type: null, expected a string"},
        {http_line(R"(,"tags":"a")"), "invalid type: string, expected a sequence"},
        {http_line(R"(,"x":100000000000000000000000)"), ""},
        {http_line(R"(,"x":1e400)"), ""},  // a skipped value is only checked for its form
        {"\"text\"", "invalid type: string, expected struct RawHttpMetadata"},
        {"12", "invalid type: number, expected struct RawHttpMetadata"},
        {"null", "invalid type: null, expected struct RawHttpMetadata"},
        {"", "EOF while parsing a value"},
    };
    for (const Case& c : cases) EXPECT_EQ(outcome(read_raw_http, c.line), c.message) << c.line;

    // Several optional fields are read at once, including an empty list and a one-element list,
    // into their typed members.
    auto both = read_raw_http(http_line(R"(,"method":"get","host":"h","uri":"/a","status_code":200,"tags":[],)"
                                        R"("resp_mime_types":["text/plain"],"password":"pw")"));
    ASSERT_TRUE(both.has_value());
    EXPECT_EQ(both->method, "get");
    EXPECT_EQ(both->status_code, 200u);
    EXPECT_EQ(both->tags, fs_scan_models::TextList{});
    EXPECT_EQ(both->resp_mime_types, fs_scan_models::TextList{"text/plain"});
    // rfind(',') cuts kX509Head before its last field, which leaves certificate.not_valid_after
    // out.
    EXPECT_EQ(outcome(read_raw_x509, "{" + kX509Head.substr(0, kX509Head.rfind(',')) + "}"),
              "missing field `certificate.not_valid_after`");
}

TEST(ZeekReaders, UnknownValuesAreSkippedAtAnyDepth) {
    // Unknown values nested 1000 and 100000 levels deep, as arrays and as objects, are skipped
    // without an error.
    for (std::size_t depth : {1000u, 100000u}) {
        const std::string deep = std::string(depth, '[') + std::string(depth, ']');
        EXPECT_EQ(outcome(read_raw_http, http_line(",\"deep\":" + deep)), "") << depth;
        std::string objects;
        for (std::size_t i = 0; i < depth; ++i) objects += "{\"a\":";
        objects += "1" + std::string(depth, '}');
        EXPECT_EQ(outcome(read_raw_http, http_line(",\"deep\":" + objects)), "") << depth;
    }
    // An object opened inside arrays and closed by ']' is still rejected, so skipping keeps
    // brackets matched.
    EXPECT_NE(outcome(read_raw_http, http_line(",\"deep\":[[[{]]]")), "");
}

TEST(ZeekReaders, PortsCountsAddressesAndLists) {
    struct Case {
        std::string extra;
        std::string message;
    };
    auto with_port = [](const std::string& port) {
        return R"({"ts":1,"uid":"c","id.orig_h":"10.0.0.1","id.resp_h":"10.0.0.2","id.orig_p":)" + port +
               R"(,"id.resp_p":2})";
    };
    // Ports are u16: -0 reads as 0; a number with a fraction or an exponent counts as a float even
    // when it is integral; and 2^64 is past u64, so it is reported as a float.
    const std::vector<Case> ports = {
        {"65535", ""},
        {"0", ""},
        {"-0", ""},
        {"65536", "invalid value: integer `65536`, expected u16"},
        {"-1", "invalid value: integer `-1`, expected u16"},
        {"80.0", "invalid type: floating point `80.0`, expected u16"},
        {"8e1", "invalid type: floating point `8e1`, expected u16"},
        {"18446744073709551616", "invalid type: floating point `18446744073709551616`, expected u16"},
        {"\"80\"", "invalid type: string, expected u16"},
    };
    for (const Case& c : ports) EXPECT_EQ(outcome(read_raw_http, with_port(c.extra)), c.message) << c.extra;

    auto with_orig = [](const std::string& ip) {
        return R"({"ts":1,"uid":"c","id.orig_h":)" + ip + R"(,"id.resp_h":"10.0.0.2","id.orig_p":1,"id.resp_p":2})";
    };
    // An address must be a bare literal: an empty string, a zone suffix, brackets or a
    // leading-zero octet fail, while an IPv4-mapped IPv6 address reads.
    const std::vector<Case> addresses = {
        {"\"fe80::1\"", ""},
        {"\"10.0.0.1\"", ""},
        {"\"2001:db8::a:b\"", ""},
        {"\"::ffff:10.0.0.1\"", ""},
        {"\"\"", "invalid IP address syntax"},
        {"\"fe80::1%eth0\"", "invalid IP address syntax"},
        {"\"[::1]\"", "invalid IP address syntax"},
        {"\"010.0.0.1\"", "invalid IP address syntax"},
        {"10", "invalid type: number, expected IP address"},
    };
    for (const Case& c : addresses) EXPECT_EQ(outcome(read_raw_http, with_orig(c.extra)), c.message) << c.extra;

    const std::string dns_head =
        R"("ts":1,"uid":"c","id.orig_h":"10.0.0.1","id.resp_h":"10.0.0.2","id.orig_p":1,"id.resp_p":53)";
    // ttl holds unsigned counts, so 300.5 fails below; ttls takes 1.5 in the same line without
    // error.
    auto dns = read_raw_dns("{" + dns_head + R"(,"ttl":[300,60],"ttls":[1.5],"answers":["a"]})");
    ASSERT_TRUE(dns.has_value()) << dns.error().message;
    EXPECT_EQ(dns->ttl, (fs_scan_models::CountList{300, 60}));
    EXPECT_EQ(outcome(read_raw_dns, "{" + dns_head + R"(,"ttl":[300.5]})"),
              "invalid type: floating point `300.5`, expected u64");
    // status_code accepts the full u64 range, up to 18446744073709551615, but no negative value.
    EXPECT_EQ(outcome(read_raw_http, http_line(R"(,"status_code":18446744073709551615)")), "");
    EXPECT_EQ(outcome(read_raw_http, http_line(R"(,"status_code":-5)")), "invalid value: integer `-5`, expected u64");

    const std::string tls_head = "{" + dns_head;
    // established must be a JSON boolean; 1 is not taken as true.
    EXPECT_EQ(outcome(read_raw_tls, tls_head + R"(,"established":true})"), "");
    EXPECT_EQ(outcome(read_raw_tls, tls_head + R"(,"established":1})"), "invalid type: number, expected a boolean");
}

TEST(ZeekReaders, TimestampsInCheckedArithmetic) {
    struct Case {
        std::string ts;
        std::string expected;  // milliseconds, or the message
    };
    // The cases fix rounding and range. 0.9995 s gives 1000 ms, and 0.0005 s gives 1. The result
    // must fit a u64, so 18446744073709548 s (18446744073709548000 ms) fits while the next
    // representable seconds value does not. 1e400 fails during number parsing, before the
    // arithmetic. Any negative value other than zero is before the epoch.
    const std::vector<Case> cases = {
        {"0", "0"},
        {"0.123456", "123"},
        {"0.9995", "1000"},
        {"1.0005", "1000"},
        {"0.0005", "1"},
        {"-0.0", "0"},
        {"-0", "0"},
        {"1e-400", "0"},
        {"1700000000.123", "1700000000123"},
        {"1.7e9", "1700000000000"},
        {"18446744073709548", "18446744073709548000"},
        {"18446744073709551", "timestamp too large"},  // the same double as ...552
        {"18446744073709552", "timestamp too large"},
        {"1e17", "timestamp too large"},
        {"1e19", "timestamp too large"},
        {"1e300", "timestamp too large"},
        {"1e400", "number out of range"},
        {"-0.001", "timestamp before Unix epoch"},
        {"-1e300", "timestamp before Unix epoch"},
        {"\"1\"", "invalid type: string, expected a timestamp in seconds"},
        {"null", "invalid type: null, expected a timestamp in seconds"},
    };
    for (const Case& c : cases) {
        // The case value fills both certificate timestamps, but only not_valid_after is checked;
        // ts is fixed at 1 so it never causes the error.
        const std::string line = R"({"ts":1,"fingerprint":"","certificate.not_valid_before":)" + c.ts +
                                 R"(,"certificate.not_valid_after":)" + c.ts + "}";
        auto x = read_raw_x509(line);
        EXPECT_EQ(x ? std::to_string(x->certificate_not_valid_after.ms) : x.error().message, c.expected) << c.ts;
    }
    // The arithmetic itself, on values no JSON number gives.
    EXPECT_EQ(zeek_timestamp_millis(std::numeric_limits<double>::infinity()).error(), "timestamp too large");
    // NaN is reported as before the epoch, not as too large.
    EXPECT_EQ(zeek_timestamp_millis(std::nan("")).error(), "timestamp before Unix epoch");
    EXPECT_EQ(zeek_timestamp_millis(1.8446744073709552e19).error(), "timestamp too large");
    // A large value with a fraction still gives the exact millisecond count: 18446744073709.551 s
    // is 18446744073709551 ms.
    EXPECT_EQ(zeek_timestamp_millis(18446744073709.551).value(), 18446744073709551u);
}

TEST(ZeekReaders, FlexibleCounts) {
    struct Case {
        std::string value;
        std::string expected;  // the number, "absent", or the message
    };
    const std::string no_variant = "data did not match any variant of untagged enum U64OrString";
    // certificate.exponent takes a non-negative integer or a decimal string holding one. An empty
    // string, "-" and null mean absent, and one leading '+' is allowed in a string. Any other JSON
    // value fails with the untagged-enum message, and a string that is not plain decimal fails
    // with the digit or overflow message.
    const std::vector<Case> cases = {
        {"65537", "65537"},
        {"\"65537\"", "65537"},
        {"\"+65537\"", "65537"},
        {"18446744073709551615", "18446744073709551615"},
        {"\"18446744073709551615\"", "18446744073709551615"},
        {"\"\"", "absent"},
        {"\"-\"", "absent"},
        {"null", "absent"},
        {"65537.0", no_variant},
        {"-1", no_variant},
        {"1e3", no_variant},
        {"18446744073709551616", no_variant},
        {"true", no_variant},
        {"[1]", no_variant},
        {"{\"a\":1}", no_variant},
        {"\"65537.0\"", "invalid digit found in string"},
        {"\"0x10001\"", "invalid digit found in string"},
        {"\"-5\"", "invalid digit found in string"},
        {"\"+\"", "invalid digit found in string"},
        {"\"++1\"", "invalid digit found in string"},
        {"\" 65537\"", "invalid digit found in string"},
        {"\"18446744073709551616\"", "number too large to fit in target type"},
    };
    for (const Case& c : cases) {
        auto x = read_raw_x509("{" + kX509Head + ",\"certificate.exponent\":" + c.value + "}");
        std::string got = x ? (x->certificate_exponent ? std::to_string(*x->certificate_exponent) : "absent")
                            : x.error().message;
        EXPECT_EQ(got, c.expected) << c.value;
    }
    auto missing = read_raw_x509("{" + kX509Head + "}");
    ASSERT_TRUE(missing.has_value());
    EXPECT_FALSE(missing->certificate_exponent.has_value());
}

TEST(ZeekReaders, ArrayFormAndItsLengths) {
    // Builds an array of n elements: the six required values first, then null for every later
    // position.
    auto http_array = [](std::size_t n) {
        const std::vector<std::string> head = {"1", "\"c\"", "\"10.0.0.1\"", "\"10.0.0.2\"", "1", "2"};
        std::string a = "[";
        for (std::size_t i = 0; i < n; ++i) a += (i ? "," : "") + (i < head.size() ? head[i] : std::string("null"));
        return a + "]";
    };
    EXPECT_EQ(outcome(read_raw_http, http_array(6)), "");
    EXPECT_EQ(outcome(read_raw_http, http_array(30)), "");
    // Five elements leave a required position empty; 30 is the most the array form takes, so 31 is
    // an error.
    EXPECT_EQ(outcome(read_raw_http, http_array(5)), "invalid length 5, expected struct RawHttpMetadata with 30 elements");
    EXPECT_EQ(outcome(read_raw_http, http_array(31)),
              "trailing elements in array, expected struct RawHttpMetadata with 30 elements");
    EXPECT_EQ(outcome(read_raw_dns, "[]"), "invalid length 0, expected struct RawDnsMetadata with 12 elements");
    EXPECT_EQ(outcome(read_raw_tls, R"([1,"c","10.0.0.1"])"),
              "invalid length 3, expected struct RawTlsMetadata with 17 elements");
    // The positions after the six required ones map to trans_depth and then method.
    auto with_method = read_raw_http(R"([1,"c","10.0.0.1","10.0.0.2",1,2,3,"get"])");
    ASSERT_TRUE(with_method.has_value());
    EXPECT_EQ(with_method->trans_depth, 3u);
    EXPECT_EQ(with_method->method, "get");
    // A null at the uid position fails just as a null uid does in the object form.
    EXPECT_EQ(outcome(read_raw_http, R"([1,null,"10.0.0.1","10.0.0.2",1,2])"), "invalid type: null, expected a string");

    // x509: 0 ts, 1 fingerprint, 2..5 optional, 6 and 7 timestamps, 8..10 texts, 11 and 12 flexible counts
    // (the array may end before them), 13 san.dns, 14 the CA flag, 15 and 16 flags (may end before).
    const std::vector<std::string> x509 = {"1", "\"ab\"", "3", "null", "null", "null", "0", "2", "\"rsa\"",
                                           "null", "null", "2048", "\"65537\"", "[]", "true", "true", "false"};
    auto x509_array = [&x509](std::size_t n) {
        std::string a = "[";
        for (std::size_t i = 0; i < n; ++i) a += (i ? "," : "") + x509[i];
        return a + "]";
    };
    // 15 to 17 elements read. 14 and 13 fail with their own length, but 12 and 11 report length
    // 13. Positions 11 and 12 may be missing, so the message names 13, the first missing position
    // that is required.
    const std::vector<std::pair<std::size_t, std::string>> lengths = {
        {17, ""},
        {16, ""},
        {15, ""},
        {14, "invalid length 14, expected struct RawX509Metadata with 17 elements"},
        {13, "invalid length 13, expected struct RawX509Metadata with 17 elements"},
        {12, "invalid length 13, expected struct RawX509Metadata with 17 elements"},
        {11, "invalid length 13, expected struct RawX509Metadata with 17 elements"},
        {10, "invalid length 10, expected struct RawX509Metadata with 17 elements"},
    };
    for (const auto& [n, message] : lengths) EXPECT_EQ(outcome(read_raw_x509, x509_array(n)), message) << n;
    auto fifteen = read_raw_x509(x509_array(15));
    ASSERT_TRUE(fifteen.has_value());
    // Fifteen elements stop before the two trailing flags, which then read as absent.
    EXPECT_FALSE(fifteen->host_cert.has_value());
    EXPECT_FALSE(fifteen->client_cert.has_value());
    EXPECT_EQ(fifteen->certificate_key_length, 2048u);
    EXPECT_EQ(fifteen->basic_constraints_ca, true);
    auto full = read_raw_x509(x509_array(17));
    ASSERT_TRUE(full.has_value());
    EXPECT_EQ(full->client_cert, false);
    // Inserting ",null" before the closing ']' gives 18 elements, one more than the maximum.
    EXPECT_EQ(outcome(read_raw_x509, x509_array(17).insert(x509_array(17).size() - 1, ",null")),
              "trailing elements in array, expected struct RawX509Metadata with 17 elements");
}

}  // namespace
}  // namespace scanner_core_common_impls::extractors::network_log
