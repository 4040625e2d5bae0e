// The network-log extractor: recognition from the prefix, every line of a log into one finding, the
// whole file dropped for one bad line, lower-casing before reading, and hostile variants of the logs.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "file_harness.hpp"
#include "model_types/dump.hpp"
#include "robustness.hpp"
#include "scanner_core_common_impls/extractors/network_log.hpp"
#include "scanner_core_common_impls/extractors/zeek_readers.hpp"

namespace scanner_core_common_impls::extractors::network_log {
namespace {

using extractors_test::Bytes;

// The fields every record line shares: a timestamp in seconds with a fraction, a uid, and the
// source and destination address and port. Each test line wraps them in braces and adds its own
// keys; the timestamp 1700000000.123 dumps as MilliTime(1700000000123).
const std::string H =
    R"("ts":1700000000.123,"uid":"CAbc","id.orig_h":"10.0.0.1","id.resp_h":"10.0.0.2","id.orig_p":51000,"id.resp_p":80)";

// Copies the characters byte for byte, so any UTF-8 or invalid bytes in a literal reach the
// extractor unchanged.
Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The records the network-log extractor gives for a file holding `text`, asked as the scan asks it
// (matches, then extract); nothing when it does not match or finds nothing.
std::optional<std::vector<fs_scan_models::ZeekMetadata>> scan_log(const std::string& text) {
    // One extractor serves every call. The file is written to a temporary directory so the path
    // exists, while the reader serves the same bytes from memory. The scan order is kept: matches
    // first, and extract only after a match. Extract must never return an error here, even for
    // logs the direct entry rejects, so a failure on this path shows up as an empty result and
    // gives nullopt.
    static const NetworkLogMatchAndExtract extractor;
    test_support::TempDir dir;
    const Bytes bytes = bytes_of(text);
    const auto path = dir.write("zeek.log", bytes);
    extractors_test::MemoryReader reader(bytes);
    scanner_core_traits::FileStorageMap storage;
    if (!extractor.matches(path, reader, storage)) return std::nullopt;
    auto result = extractor.extract(path, reader, storage);
    EXPECT_TRUE(result.has_value());
    if (!result || !*result) return std::nullopt;
    // Any finding other than network metadata fails the test rather than counting as zero records.
    const auto* network = (*result)->as_network_metadata();
    EXPECT_NE(network, nullptr);
    if (!network) return std::nullopt;
    return network->records();
}

// Zero stands both for a file that does not match and for a match that yields nothing; tests that
// need to tell these apart call extract_from_zeek_log directly.
std::size_t record_count(const std::string& text) {
    auto r = scan_log(text);
    return r ? r->size() : 0;
}

// Every line, the last one included, gets a line feed. Cases that need a final line without one
// append it after the result.
std::string lines(const std::vector<std::string>& each) {
    std::string out;
    for (const auto& l : each) out += l + "\n";
    return out;
}

// The full dump pins every field of each of the three equal records. The uid "CAbc", the method
// and the host all come out lower-cased, while the addresses and ports are kept as numbers.
TEST(NetworkLog, EveryLineBecomesOneRecordInOrderAndLowerCase) {
    const std::string line = "{" + H + R"(,"method":"GET","host":"Example.COM"})";
    auto records = scan_log(lines({line, line, line}));
    ASSERT_TRUE(records.has_value());
    ASSERT_EQ(records->size(), 3u);
    for (const auto& r : *records)
        EXPECT_EQ(model_types::dump(r),
                  "ZeekHttp(HttpMetadata { log_metadata: LogMetadata { ts: MilliTime(1700000000123), uid: "
                  "Some(\"cabc\") }, source_ip: 10.0.0.1, destination_ip: 10.0.0.2, source_port: 51000, "
                  "destination_port: 80, method: Some(\"get\"), host: Some(\"example.com\") })");
    // Escapes are decoded after the lower-casing; Unicode letters lower-case fully.
    auto escaped = scan_log(lines({line, "{" + H + R"(,"method":"G\u0045T","host":"\u00C9T\u00C9.EXAMPLE"})",
                                   "{" + H + ",\"method\":\"PUT\",\"host\":\"\xC4\xB0NFO.\xC3\x89T\xC3\x89\"}"}));
    ASSERT_TRUE(escaped.has_value());
    ASSERT_EQ(escaped->size(), 3u);
    const auto& second = std::get<fs_scan_models::zeek::ZeekHttp>((*escaped)[1].v).value;
    EXPECT_EQ(second.method, "gEt");
    // In the escaped host only the literal letters are lowered. The escaped É characters come out
    // unchanged as UTF-8.
    EXPECT_EQ(second.host, "\xC3\x89t\xC3\x89.example");
    const auto& third = std::get<fs_scan_models::zeek::ZeekHttp>((*escaped)[2].v).value;
    // Raw UTF-8 letters lower fully: İ becomes i followed by a combining dot, and each É becomes
    // é.
    EXPECT_EQ(third.host, "i\xCC\x87nfo.\xC3\xA9t\xC3\xA9");
}

// The bad lines cover a cut line, a misspelled literal, two objects on one line, a key repeated as
// null then set, two keys that collide once lower-cased, a port of 65536, a port written as 80.0,
// a negative or huge timestamp, a timestamp given as a string, and an address with three parts.
// Each one must reject the whole file.
TEST(NetworkLog, OneBadLineDropsTheWholeFileSilently) {
    const std::string good = "{" + H + R"(,"method":"GET"})";
    const std::vector<std::string> third_lines = {
        good.substr(0, good.size() / 2),                                  // truncated
        "{" + H + R"(,"x":tru})",
        "{} {}",
        "{" + H + R"(,"method":null,"method":"get"})",
        "{" + H + R"(,"Method":"a","method":"b"})",                        // the same key once lower-cased
        std::string("{" + H + "}").replace(std::string("{" + H + "}").find("51000"), 5, "65536"),
        std::string("{" + H + "}").replace(std::string("{" + H + "}").find("51000"), 5, "80.0"),
        std::string("{" + H + "}").replace(std::string("{" + H + "}").find("1700000000.123"), 14, "-0.001"),
        std::string("{" + H + "}").replace(std::string("{" + H + "}").find("1700000000.123"), 14, "1e17"),
        std::string("{" + H + "}").replace(std::string("{" + H + "}").find("1700000000.123"), 14, "\"1\""),
        std::string("{" + H + "}").replace(std::string("{" + H + "}").find("\"10.0.0.2\""), 10, "\"10.0.0\""),
        "not json at all",
    };
    // The bad line sits in the middle with complete lines after it, so it is never the
    // cut-last-line case. The scan path yields no records, and the direct entry returns a
    // NetworkLogError whose message names the Http kind and whose cause is a ZeekReadError.
    for (const std::string& bad : third_lines) {
        EXPECT_EQ(record_count(lines({good, good, bad, good, good})), 0u) << bad;
        auto direct = NetworkLogMatchAndExtract::extract_from_zeek_log(bytes_of(lines({good, good, bad, good})));
        ASSERT_FALSE(direct.has_value()) << bad;
        const auto* e = direct.error().get_if<scanner_core_traits::types::NetworkLogError>();
        ASSERT_NE(e, nullptr) << bad;
        EXPECT_EQ(e->message, "Invalid JSON in Http log") << bad;
        EXPECT_NE(e->cause.as<ZeekReadError>(), nullptr);
    }
    // A byte-order mark is not white space: the log is recognised from its second line, and its first
    // line does not read.
    EXPECT_EQ(record_count(lines({"\xEF\xBB\xBF" + good, good})), 0u);
    // The same two lines without the mark give both records, so the zero above comes from the mark
    // alone.
    EXPECT_EQ(record_count(lines({good, good})), 2u);
}

// A log still being written ends in a line without its line feed: when that line does not read, the
// complete lines before it give their records; any other bad line still drops the whole log.
TEST(NetworkLog, ACutLastLineIsLeftOut) {
    const std::string good = "{" + H + R"(,"method":"GET"})";
    const std::string cut = good.substr(0, good.size() / 2);
    const std::string x509 = R"({"ts":1,"fingerprint":"ab:cd","certificate.not_valid_before":0,)"
                             R"("certificate.not_valid_after":1})";
    // A thousand complete lines, each ending in a line feed, so every cut line appended after them
    // is the unterminated last line.
    std::string thousand;
    for (int i = 0; i < 1000; ++i) thousand += good + "\n";
    struct Case {
        const char* what;
        std::string log;
        std::size_t records;
    };
    // Only a last line that lacks its line feed and fails to read is left out. A cut line that
    // still has its line feed counts as complete and drops the log, and so does a last line that
    // reads but fails conversion. Cases that end with zero records test that the allowance reaches
    // no further.
    const std::vector<Case> cases = {
        {"a thousand lines and a cut one", thousand + cut, 1000},
        // (after the match prefix, which must be strict UTF-8)
        {"cut inside a multi-byte character", thousand.substr(0, 10 * (good.size() + 1)) + "{" + H + ",\"host\":\"\xC3", 10},
        {"cut line after crlf ends", good + "\r\n" + good + "\r\n" + cut, 2},
        {"cut line after blank lines", lines({good, "", " "}) + cut, 1},
        {"cut line with white space after it", lines({good}) + cut + " \t\r", 1},
        {"a complete last line without its line feed", lines({good}) + good, 2},
        {"the cut line has its line feed", lines({good, good, cut}), 0},
        {"a bad line before the end", lines({good, cut, good}) + cut, 0},
        {"a bad line before a complete last line", lines({good, cut}) + good, 0},
        {"a last line that reads but does not convert", lines({x509}) +
                                                            std::string(x509).replace(x509.find("ab:cd"), 5, "zz"), 0},
        {"only a cut line", cut, 0},
        {"only a cut x509 line", x509.substr(0, x509.size() - 3), 0},
        // The kind comes from the complete lines; a cut line cannot decide it.
        {"a cut line of another kind", lines({good}) + R"({"ts":1,"fingerprint":"ab)", 1},
    };
    // The direct entry is checked only where records are expected; for the zero cases it may give
    // either an error or an empty result.
    for (const Case& c : cases) {
        EXPECT_EQ(record_count(c.log), c.records) << c.what;
        // The entry itself answers the records, not an error.
        auto direct = NetworkLogMatchAndExtract::extract_from_zeek_log(bytes_of(c.log));
        if (c.records > 0) {
            ASSERT_TRUE(direct.has_value()) << c.what;
            ASSERT_TRUE(*direct) << c.what;
            EXPECT_EQ((*direct)->as_network_metadata()->records().size(), c.records) << c.what;
        }
    }
    // The dropped cut line must not shift the records: the second record is still the PUT line,
    // lower-cased.
    auto records = scan_log(lines({good, "{" + H + R"(,"method":"PUT"})"}) + cut);
    ASSERT_TRUE(records.has_value());
    ASSERT_EQ(records->size(), 2u);
    EXPECT_EQ(std::get<fs_scan_models::zeek::ZeekHttp>((*records)[1].v).value.method, "put");
    // A bad line with its line feed is still reported by the entry.
    auto failed = NetworkLogMatchAndExtract::extract_from_zeek_log(bytes_of(lines({good, cut, good}) + cut));
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message(), "Invalid JSON in Http log");
}

// The kind comes from the keys of the first line: a query means DNS, a cipher means TLS, and a
// fingerprint means X509. The failure message then names that kind; a DNS read error uses "Error
// parsing" rather than "Invalid JSON". A fingerprint of "zz" or "abc" reads as JSON but fails to
// convert.
TEST(NetworkLog, EachKindNamesItsOwnFailure) {
    const std::string conn =
        R"("ts":1,"uid":"c","id.orig_h":"10.0.0.1","id.resp_h":"10.0.0.2","id.orig_p":1,"id.resp_p":2)";
    const std::string x509 = R"({"ts":1,"fingerprint":"ab:cd","certificate.not_valid_before":0,)"
                             R"("certificate.not_valid_after":1})";
    struct Case {
        std::string log;
        std::string message;
    };
    const std::vector<Case> cases = {
        {lines({"{" + conn + R"(,"query":"a.example"})", "{}"}), "Error parsing DNS log"},
        {lines({"{" + conn + R"(,"cipher":"x"})", "[]"}), "Invalid JSON in TLS log"},
        {lines({x509, "{\"fingerprint\":\"ab\"}"}), "Invalid JSON in X509 log"},
        {lines({x509, std::string(x509).replace(x509.find("ab:cd"), 5, "zz")}), "Failed to convert X509 metadata"},
        {lines({x509, std::string(x509).replace(x509.find("ab:cd"), 5, "abc")}), "Failed to convert X509 metadata"},
    };
    for (const Case& c : cases) {
        auto r = NetworkLogMatchAndExtract::extract_from_zeek_log(bytes_of(c.log));
        ASSERT_FALSE(r.has_value()) << c.log;
        EXPECT_EQ(r.error().message(), c.message) << c.log;
        EXPECT_EQ(record_count(c.log), 0u) << c.log;
    }
    // A single line without a line feed that reads but fails conversion is still an error, since
    // the cut-line allowance covers only lines that do not read. The cause names the first bad
    // character, 'z', at index 0.
    const auto hex = NetworkLogMatchAndExtract::extract_from_zeek_log(
        bytes_of(std::string(x509).replace(x509.find("ab:cd"), 5, "zz")));
    ASSERT_FALSE(hex.has_value());
    EXPECT_EQ(hex.error().to_string(),
              "NetworkLogError { message: \"Failed to convert X509 metadata\", cause: InvalidHexCharacter { c: "
              "\"z\", index: 0 } }");
}

TEST(NetworkLog, WhatIsAcceptedBetweenAndInsideRecords) {
    const std::string good = "{" + H + R"(,"method":"GET"})";
    struct Case {
        const char* what;
        std::string log;
        std::size_t records;
    };
    // Nesting of unknown values 100000 levels deep, huge numbers and repeated unknown keys are all
    // accepted. Upper-case keys are not, and neither are ten blank lines or a first line longer
    // than the prefix, because the prefix must show a record.
    const std::vector<Case> cases = {
        {"deep unknown value", lines({good, "{" + H + ",\"x\":" + std::string(1000, '[') + std::string(1000, ']') + "}"}), 2},
        {"very deep unknown value",
         lines({good, "{" + H + ",\"x\":" + std::string(100000, '[') + std::string(100000, ']') + "}"}), 2},
        {"huge unknown number", lines({"{" + H + R"(,"method":"GET","x":100000000000000000000000})"}), 1},
        {"repeated unknown key", lines({"{" + H + R"(,"method":"GET","x":1,"x":2})"}), 1},
        {"crlf and blank lines", good + "\r\n\r\n  \t\r\n" + good + "\r\n\n" + good, 3},
        {"unicode white space around a record", "\xC2\xA0" + good + "\xE3\x80\x80\n" + good, 2},
        {"upper-case literals and escapes", lines({good, "{" + H + R"(,"method":NULL,"host":"\U0041"})"}), 2},
        {"a dns line in an http log", lines({good, "{" + H + R"(,"query":"a.example"})"}), 2},
        {"invalid utf-8 beyond the prefix", lines({good, good, good, good, good, good, good, good, good,
                                                   "{" + H + ",\"host\":\"a\xFF" "b\"}"}), 10},
        {"invalid utf-8 inside the prefix", lines({good, "{" + H + ",\"host\":\"a\xFF" "b\"}"}), 0},
        {"upper-case keys are not matched", lines({R"({"TS":1,"UID":"C","METHOD":"GET"})", good}), 0},
        {"ten blank lines first", std::string(10, '\n') + good, 0},
        {"first line longer than the prefix", "{" + H + ",\"pad\":\"" + std::string(1100, 'a') + "\",\"method\":\"GET\"}\n" + good, 0},
    };
    // Each case is counted through the scan path only. A zero therefore does not tell a failed
    // match from a rejected log.
    for (const Case& c : cases) EXPECT_EQ(record_count(c.log), c.records) << c.what;

    // A DNS-style line in a file recognised as Http still becomes an Http record, with its method
    // absent.
    auto mixed = scan_log(lines({good, "{" + H + R"(,"query":"a.example"})"}));
    ASSERT_TRUE(mixed.has_value());
    EXPECT_EQ(std::get<fs_scan_models::zeek::ZeekHttp>((*mixed)[1].v).value.method, std::nullopt);
    // Nine good lines push the invalid byte past the strict prefix; beyond it the byte is replaced
    // with U+FFFD instead of rejecting the log.
    auto replaced = scan_log(lines({good, good, good, good, good, good, good, good, good,
                                    "{" + H + ",\"host\":\"a\xFF" "b\"}"}));
    ASSERT_TRUE(replaced.has_value());
    EXPECT_EQ(std::get<fs_scan_models::zeek::ZeekHttp>(replaced->back().v).value.host, "a\xEF\xBF\xBD" "b");
}

TEST(NetworkLog, ThePrefixMustBeStrictUtf8) {
    // The first 1024 bytes end inside the two-byte character of the second line.
    const std::string first = "{" + H + R"(,"method":"GET"})" + "\n";
    std::string second = "{" + H + ",\"method\":\"GET\",\"host\":\"";
    // The padding brings first plus second to 1023 bytes before the two-byte character, so 0xC3
    // lands at index 1023, the last byte of the 1024-byte prefix, and the character is split by
    // the prefix's end.
    second += std::string(1023 - first.size() - second.size(), 'a') + "\xC3\xA9\"}\n";
    const std::string log = first + second;
    ASSERT_EQ(static_cast<unsigned char>(log[1023]), 0xC3);
    EXPECT_EQ(record_count(log), 0u);
    // One byte earlier, the character ends the prefix and the log is read.
    EXPECT_EQ(record_count(std::string(log).erase(first.size() + 10, 1)), 2u);
}

// Fixture logs of each kind: the record count and chosen parts of the first record's dump,
// covering lower-casing, parsed cipher suites, certificate fields and a hex fingerprint turned
// into bytes.
TEST(NetworkLog, TheFourLogsRealZeekWrites) {
    struct Case {
        const char* file;
        std::vector<std::string> first_record;  // parts of the first record's dump
        std::size_t records;
    };
    const std::vector<Case> cases = {
        {"zeek/http.log", {"ZeekHttp(", "uid: Some(\"cmdzit1amnsmfaiiqc\")", "method: Some(\"get\")"}, 2},
        {"zeek/dns.log", {"ZeekDns(", "proto: Some(\"udp\")", "query: Some(\"testmyids.com\")"}, 2},
        {"zeek/ssl.log",
         {"ZeekTls(", "version: Some(\"tlsv12\")", "curve: Some(P256)", "key_exchange: Some(Ecdh { size: 0, curve: None })",
          "certificate_auth: Some(Rsa { size: 0 })", "bulk_cipher: Some(Aes { size: 128, mode: Some(Gcm) })",
          "destination_port: Some(443)"},
         3},
        {"zeek/x509.log",
         {"ZeekX509(", "uid: None", "fingerprint: [127, 45, 11, 156,", "subject_cn: {\"CommonName\": \"www.taosecurity.com\"}",
          "serial: \"0a5a1d6e6c3a6e7b6a2c6af3a0f1a0b4\"", "valid_from: MilliTime(1590969600000)",
          "signature_algorithm: Rsa { size: 0 }", "pubkey_algorithm: Rsa { size: 2048 }", "exponent: Some(65537)",
          "san_dns: [\"www.taosecurity.com\", \"taosecurity.com\"]", "is_ca: Some(false)"},
         3},
    };
    for (const Case& c : cases) {
        const Bytes bytes = extractors_test::fixture(c.file);
        auto records = scan_log(std::string(bytes.begin(), bytes.end()));
        ASSERT_TRUE(records.has_value()) << c.file;
        ASSERT_EQ(records->size(), c.records) << c.file;
        const std::string first = model_types::dump(records->front());
        for (const auto& part : c.first_record) EXPECT_NE(first.find(part), std::string::npos) << part << "\n" << first;
    }
}

TEST(NetworkLog, PemBlocksAreReadInPlaceOfTheFile) {
    // A file that starts with Zeek lines but holds a PEM block is matched, then read block by block: the
    // block's body here is itself a log of two lines.
    const std::string good = "{" + H + R"(,"method":"GET"})";
    const std::string body = lines({good, good});
    const Bytes body_bytes = bytes_of(body);
    std::string pem = "-----BEGIN ZEEK-----\n";
    static const char* kB64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string b64;
    // Base64 by hand, three input bytes into four characters. With one byte left, the last two
    // characters are '='; with two bytes left, only the last one is.
    for (std::size_t i = 0; i < body_bytes.size(); i += 3) {
        const unsigned n = (body_bytes[i] << 16) | ((i + 1 < body_bytes.size() ? body_bytes[i + 1] : 0) << 8) |
                           (i + 2 < body_bytes.size() ? body_bytes[i + 2] : 0);
        b64 += kB64[(n >> 18) & 63];
        b64 += kB64[(n >> 12) & 63];
        b64 += i + 1 < body_bytes.size() ? kB64[(n >> 6) & 63] : '=';
        b64 += i + 2 < body_bytes.size() ? kB64[n & 63] : '=';
    }
    // The encoded body is broken into 64-character lines.
    for (std::size_t i = 0; i < b64.size(); i += 64) pem += b64.substr(i, 64) + "\n";
    pem += "-----END ZEEK-----\n";
    // The file holds three log lines before the block, yet only the block body's two records come
    // back, so the block is read in place of the file.
    EXPECT_EQ(record_count(lines({good, good, good}) + pem), 2u);
}

// Each truncation and single bit flip of each Zeek fixture goes through both paths. Whenever the
// scan path matches, extract must not return an error, and the direct entry is called only to
// prove it completes.
TEST(NetworkLog, HostileVariantsOfTheLogsNeverCrash) {
    static const NetworkLogMatchAndExtract extractor;
    test_support::TempDir dir;
    std::size_t runs = 0;
    for (const auto& [name, bytes] : extractors_test::fixture_inputs("zeek")) {
        const auto path = dir.write("log", bytes);
        auto run = [&](const Bytes& variant) {
            ++runs;
            extractors_test::MemoryReader reader(variant);
            scanner_core_traits::FileStorageMap storage;
            if (extractor.matches(path, reader, storage)) {
                EXPECT_TRUE(extractor.extract(path, reader, storage).has_value());
            }
            (void)NetworkLogMatchAndExtract::extract_from_zeek_log(variant);
        };
        extractors_test::for_each_truncation(bytes, run);
        extractors_test::for_each_bit_flip(bytes, run);
    }
    // A lower bound on runs guards against fixture lookup finding nothing, which would pass the
    // test without running any variant.
    EXPECT_GT(runs, 400u);
}

}  // namespace
}  // namespace scanner_core_common_impls::extractors::network_log
