/*
 * Tests FsAccumulatorClient against a TestAccumulator, which records every request it gets (path,
 * body and a violations list the tests expect to be empty) and can answer from a per-path
 * scenario. The tests check several things. Permit checks fail inside the client and send nothing.
 * Permits in several written forms are held in one canonical form. HTTP errors, dropped and
 * truncated answers, refused connections and bodies that cannot be serialized are reported with
 * message chains. Large bodies arrive byte for byte. The last two tests check how decode_body_text
 * turns error bodies into UTF-8. Every client comes from make_client.
 */
#include "fs_accumulator_client_lib/client.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "fs_accumulator_client_lib/charset.hpp"
#include "model_types/json.hpp"
#include "sample_objects.hpp"
#include "test_accumulator_process.hpp"

using fs_accumulator_client_lib::client::FsAccumulatorClient;
using fs_accumulator_client_lib::http::build_http_client;
using fs_accumulator_test::AccumulatorOptions;
using fs_accumulator_test::TestAccumulator;
using model_types::Uuid;
namespace types = fs_accumulator_client_lib::types;

namespace {

// The default TestAccumulator answers registration with this permit, as the first test asserts.
// Bodies and the held permit are compared with this exact lower-case text.
constexpr const char* kPermit = "6fa459ea-ee8a-3ca4-894e-db77e160355e";
const Uuid kGroup = *Uuid::parse("0b8f1c2e-4a5b-4c6d-8e7f-0123456789ab");

// A failed build is reported through EXPECT_TRUE and yields a client over a null HTTP client
// instead of aborting, so the test goes on to report more failures.
FsAccumulatorClient make_client(const std::string& base_url) {
    auto http = build_http_client({}, false, "", "");
    EXPECT_TRUE(http.has_value());
    return FsAccumulatorClient(base_url, http.value_or(nullptr));
}

Uuid permit() { return *Uuid::parse(kPermit); }

}  // namespace

TEST(FsAccumulatorClient, PermitChecksHappenBeforeAnythingIsSent) {
    TestAccumulator server;
    auto client = make_client(server.base_url());
    const Uuid other = *Uuid::parse("00000000-0000-4000-8000-000000000001");

    // No permit is held yet, so both calls fail in the client; the empty request list shows that
    // nothing reached the server.
    auto early = client.accumulate_metadata(permit(), fs_accumulator_test::key_file_object("/k"));
    ASSERT_FALSE(early.has_value());
    EXPECT_EQ(early.error().to_string(), "ScanNotRegistered");
    EXPECT_FALSE(client.report_scan_completed(permit()).has_value());
    EXPECT_TRUE(server.requests().empty());

    auto reg = client.register_new_scan(kGroup, fs_accumulator_test::sample_host());
    ASSERT_TRUE(reg.has_value()) << reg.error().to_string();
    // try_into_raw consumes the response, hence the std::move.
    auto raw = std::move(*reg).try_into_raw();
    ASSERT_TRUE(raw.has_value());
    EXPECT_EQ(raw->scan_permit, permit());

    // The second registration is refused in the client and names the permit held from the first,
    // so it adds no request.
    auto again = client.register_new_scan(kGroup, fs_accumulator_test::sample_host());
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().to_string(), "ScanAlreadyRegistered { previous_scan_permit: " + std::string(kPermit) + " }");

    // A completion with a different permit is refused, and the error names both the held and the
    // given permit.
    auto mismatch = client.report_scan_completed(other);
    ASSERT_FALSE(mismatch.has_value());
    EXPECT_EQ(mismatch.error().to_string(), "ScanPermitMismatch { previously_registered_permit: " + std::string(kPermit) +
                                                ", client_provided_permit: 00000000-0000-4000-8000-000000000001 }");

    // A completion report keeps the permit: a later metadata call is still checked and sent.
    ASSERT_TRUE(client.report_scan_completed(permit()).has_value());
    auto late = client.accumulate_metadata(permit(), fs_accumulator_test::key_file_object("/k"));
    ASSERT_TRUE(late.has_value());
    EXPECT_TRUE(late->is_success());

    const auto requests = server.requests();
    // Exactly three requests went out: the successful registration, the matching completion and
    // the late metadata call. Every refused call added none.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0]["path"], "/v1/register_new_scan");
    EXPECT_EQ(requests[1]["path"], "/v1/report_scan_completed");
    EXPECT_EQ(requests[2]["path"], "/v1/accumulate_metadata");
    for (const auto& r : requests) EXPECT_EQ(r["violations"], nlohmann::json::array()) << r.dump();
    // The sample host's hostname holds a quote and a backslash, which appear in the body
    // JSON-escaped.
    EXPECT_EQ(requests[0]["body"],
              R"({"agent_group_id":"0b8f1c2e-4a5b-4c6d-8e7f-0123456789ab","agent_host_info":{"id":"m1","hostname":"h\"x\\","ips":["10.0.0.5","fe80::1"],"os_string":"Debian 12"}})");
}

// Each scripted answer gives the same permit in a different form: braced and upper case among
// unrelated fields, with a urn:uuid prefix, and as bare hex digits in a JSON array. Each must be
// held as kPermit and sent back in that form in the completion body.
TEST(FsAccumulatorClient, EveryAcceptedPermitShapeIsHeldInItsCanonicalForm) {
    const std::vector<std::string> answers = {
        R"({"x":[1,{"y":null}],"scan_permit":"{6FA459EA-EE8A-3CA4-894E-DB77E160355E}","z":true})",
        R"({"scan_permit":"urn:uuid:6fa459ea-ee8a-3ca4-894e-db77e160355e"})",
        R"(["6FA459EAEE8A3CA4894EDB77E160355E"])",
    };
    nlohmann::json scenario;
    // Entries under one path are used one per request, in order, so the n-th client below gets the
    // n-th answer.
    for (const auto& a : answers) scenario["/v1/register_new_scan"].push_back({{"body", a}});
    TestAccumulator server(AccumulatorOptions().with_scenario(scenario.dump()));
    for (const auto& answer : answers) {
        SCOPED_TRACE(answer);
        // A fresh client for each answer, because a client that already holds a permit refuses to
        // register again.
        auto client = make_client(server.base_url());
        auto reg = client.register_new_scan(kGroup, fs_accumulator_test::sample_host());
        ASSERT_TRUE(reg.has_value() && reg->is_success());
        ASSERT_TRUE(client.current_scan_permit().has_value());
        EXPECT_EQ(client.current_scan_permit()->to_string(), kPermit);
        ASSERT_TRUE(client.report_scan_completed(permit()).has_value());
        EXPECT_EQ(server.requests().back()["body"], R"({"scan_permit":"6fa459ea-ee8a-3ca4-894e-db77e160355e"})");
        EXPECT_EQ(server.requests().back()["violations"], nlohmann::json::array());
    }
}

TEST(FsAccumulatorClient, AnswersAreClassifiedWithTheirMessages) {
    // Five calls use the five scripted answers in order. The 500 and the 302 return a response
    // carrying an HTTP error. The 200 with a body lacking scan_permit, the dropped connection and
    // the truncated 503 return errors whose messages name the URL.
    TestAccumulator server(AccumulatorOptions().with_scenario(R"({"/v1/register_new_scan": [
        {"status": 500, "body": "boom", "headers": [["content-type", "text/plain"]]},
        {"status": 302, "body": "", "headers": [["location", "/elsewhere"]]},
        {"status": 200, "body": "{}"},
        {"action": "drop"},
        {"status": 503, "body": "partial", "action": "truncate"}
    ]})"));
    auto client = make_client(server.base_url());
    const std::string url = server.base_url() + "/v1/register_new_scan";
    auto call = [&] { return client.register_new_scan(kGroup, fs_accumulator_test::sample_host()); };

    auto server_error = call();
    ASSERT_TRUE(server_error.has_value());
    ASSERT_NE(server_error->http_error(), nullptr);
    EXPECT_EQ(server_error->http_error()->status, 500);
    EXPECT_EQ(server_error->http_error()->body, "boom");
    // Turning a response that carries an HTTP error into the raw answer gives a RequestError with
    // the status and body text.
    EXPECT_EQ(std::move(*server_error).try_into_raw().error().to_string(),
              R"(RequestError { message: "HTTP Error (status 500): boom" })");

    auto redirect = call();
    ASSERT_TRUE(redirect.has_value());
    ASSERT_NE(redirect->http_error(), nullptr);
    EXPECT_EQ(redirect->http_error()->status, 302);

    auto unreadable = call();
    ASSERT_FALSE(unreadable.has_value());
    // rfind(prefix, 0) == 0 is a starts-with check, so only the fixed head of the message is
    // pinned.
    EXPECT_EQ(unreadable.error().to_string().rfind(
                  "HttpClientError { message: \"Error parsing the response from '" + url +
                      "'\", cause: DecodeError { message: \"error decoding response body\", cause: ResponseReadError { message: \"missing field `scan_permit`",
                  0),
              0u)
        << unreadable.error().to_string();

    auto dropped = call();
    ASSERT_FALSE(dropped.has_value());
    const std::string text = dropped.error().to_string();
    // The message begins with the request's debug form. The hostname's quote and backslash are
    // escaped once by that form and again inside the quoted message, which is why the backslashes
    // come in long runs.
    EXPECT_EQ(text.rfind("HttpClientError { message: \"Error registering new scan: RegisterNewScanRequest { agent_group_id: "
                         "0b8f1c2e-4a5b-4c6d-8e7f-0123456789ab, agent_host_info: HostInfo { id: \\\"m1\\\", hostname: "
                         "\\\"h\\\\\\\"x\\\\\\\\\\\"",
                         0),
              0u)
        << text;
    // The debug form is followed by the URL and then a transport-error cause; the transport code
    // itself is not pinned here.
    EXPECT_NE(text.find("} } ==> '" + url + "'\", cause: TransportError { code: "), std::string::npos) << text;

    auto cut = call();
    ASSERT_FALSE(cut.has_value());
    // The truncated 503 fails while its error body is read, and this is reported as a transport
    // error.
    EXPECT_EQ(cut.error().to_string().rfind(
                  "HttpClientError { message: \"Error retrieving the error response after receiving HTTP status 503 from '" +
                      url + "'\", cause: TransportError { code: 18, ",
                  0),
              0u)
        << cut.error().to_string();

    // None of these stored a permit.
    EXPECT_FALSE(client.current_scan_permit().has_value());
    // All five calls reached the server, even the ones the client reports as failures.
    EXPECT_EQ(server.requests().size(), 5u);
}

TEST(FsAccumulatorClient, TransportFailuresAndUnwritableBodiesSendNothing) {
    // No server listens on closed_port, so registration fails before any answer arrives. The error
    // is an HttpClientError whose message starts with the request and whose cause carries a
    // transport code.
    auto refused = make_client("http://127.0.0.1:" + std::to_string(fs_accumulator_test::closed_port()));
    auto reg = refused.register_new_scan(kGroup, fs_accumulator_test::sample_host());
    ASSERT_FALSE(reg.has_value());
    const auto* e = reg.error().get_if<types::HttpClientError>();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->message.rfind("Error registering new scan: RegisterNewScanRequest { ", 0), 0u);
    EXPECT_NE(e->cause.to_string().find("code: 7"), std::string::npos);

    TestAccumulator server;
    auto client = make_client(server.base_url());
    ASSERT_TRUE(client.register_new_scan(kGroup, fs_accumulator_test::sample_host()).has_value());
    // This object cannot be written as JSON, so the call fails with a JsonError cause after the
    // request text and URL, and nothing is sent.
    auto bad = client.accumulate_metadata(permit(), fs_accumulator_test::unwritable_object("/log"));
    ASSERT_FALSE(bad.has_value());
    const std::string text = bad.error().to_string();
    EXPECT_EQ(text.rfind("HttpClientError { message: \"Error sending scanned object metadata: AccumulateMetadataRequest { "
                         "scan_permit: " + std::string(kPermit) + ", scanned_object: Network(",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find("==> '" + server.base_url() + "/v1/accumulate_metadata'\", cause: JsonError {"), std::string::npos)
        << text;
    // The next object goes out as usual on the same client.
    auto good = client.accumulate_metadata(permit(), fs_accumulator_test::http_log_object("/log", 1700000000123));
    // The failed serialization leaves the client usable for the next object.
    ASSERT_TRUE(good.has_value() && good->is_success());
    const auto requests = server.requests();
    // Only the registration and the good metadata call reached the server.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1]["path"], "/v1/accumulate_metadata");
    EXPECT_EQ(requests[1]["violations"], nlohmann::json::array());
}

// A record of many findings goes out a finding at a time, and its body is its JSON text byte for byte; a log of
// many records one of which has no JSON text, far into the list, still sends nothing.
TEST(FsAccumulatorClient, ARecordOfManyFindingsGoesOutAsItsJsonTextExactly) {
    using namespace fs_scan_models;
    TestAccumulator server;
    auto client = make_client(server.base_url());
    ASSERT_TRUE(client.register_new_scan(kGroup, fs_accumulator_test::sample_host()).has_value());

    OnPremAgentScannedObject many = fs_accumulator_test::key_file_object("/many.pem");
    // The metadata is replaced by a Multiple of 3000 clones of itself. The clone is taken before
    // the assignment overwrites metadata.
    CryptographicMetadata& metadata = std::get<scanned::Filesystem>(many.v).value.metadata;
    metadata = cm::Multiple{std::vector<CryptographicMetadata>(3000, metadata.clone())};
    // The expected body is the request's JSON text from model_types::to_json_string. It is
    // asserted to exceed 256 KiB before it is compared with what the server received.
    const std::string expected =
        model_types::to_json_string(api_models::AccumulateMetadataRequest{permit(), many}).value();
    ASSERT_GT(expected.size(), std::size_t{256} * 1024);
    auto sent = client.accumulate_metadata(permit(), std::move(many));
    ASSERT_TRUE(sent.has_value()) << sent.error().to_string();
    EXPECT_TRUE(sent->is_success());

    OnPremAgentScannedObject log = fs_accumulator_test::http_log_object("/log", 1700000000123);
    auto& records = std::get<scanned::Network>(log.v).value.metadata.records();
    // The log gets 200 copies of its first record, and index 150 is swapped for the unwritable
    // record, so one bad record deep in the list must stop the whole call.
    records.assign(200, records.front());
    auto bad = fs_accumulator_test::unwritable_object("/log");
    records[150] = std::get<scanned::Network>(bad.v).value.metadata.records().front();
    auto refused = client.accumulate_metadata(permit(), std::move(log));
    ASSERT_FALSE(refused.has_value());
    EXPECT_NE(refused.error().to_string().find("cause: JsonError {"), std::string::npos) << refused.error().to_string();

    const auto requests = server.requests();
    // Two requests: the registration and the large body. The refused log sent nothing.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1]["violations"], nlohmann::json::array()) << requests[1]["violations"].dump();
    EXPECT_TRUE(requests[1]["body"] == expected) << "the body sent is not the record's JSON text";
}

TEST(ErrorBodyText, DecodedByByteOrderMarkThenCharsetThenUtf8) {
    using fs_accumulator_client_lib::http::decode_body_text;
    struct Case {
        std::string body;
        const char* content_type;
        std::string expected;
    };
    // The first four cases use the same non-ASCII byte. Known labels decode it; an unknown or
    // missing label falls back to UTF-8 with U+FFFD. The parameter name is matched without case
    // and quoted values are read. Byte order marks override the label, in both UTF-16 orders and
    // for UTF-8. An undecodable trailing UTF-16 unit becomes U+FFFD. Control bytes pass through
    // unchanged.
    for (const Case& c : {
             Case{"caf\xe9", "text/plain; charset=windows-1252", "caf\xc3\xa9"},
             Case{"caf\xe9", "text/plain;CHARSET=\"ISO-8859-1\"", "caf\xc3\xa9"},
             Case{"caf\xe9", "text/plain; charset=no-such-charset", "caf\xef\xbf\xbd"},
             Case{"caf\xe9", "", "caf\xef\xbf\xbd"},
             Case{std::string("\xff\xfe" "b\0o\0o\0m\0", 10), "text/plain; charset=utf-8", "boom"},
             Case{std::string("\xfe\xff\0b\0o\0o\0m", 10), "", "boom"},
             Case{"\xef\xbb\xbf" "boom", "text/plain; charset=windows-1252", "boom"},
             Case{"\x82\xa0", "text/plain; charset=shift_jis", "\xe3\x81\x82"},
             Case{std::string("b\0o\0\0\xd8", 6), "application/json; charset=utf-16le", "bo\xef\xbf\xbd"},
             Case{"ok\x1b[31m", "text/plain", "ok\x1b[31m"},
         }) {
        SCOPED_TRACE(c.content_type);
        EXPECT_EQ(decode_body_text(c.body, c.content_type), c.expected);
    }
}

// One label of each encoding of the WHATWG Encoding Standard, mostly the less common ones, with a sample
// of its bytes and their text (taken from Python's codecs).
TEST(ErrorBodyText, EveryEncodingOfTheLabelList) {
    using fs_accumulator_client_lib::http::decode_body_text;
    using namespace std::string_view_literals;
    struct Case {
        const char* label;
        std::string_view body;
        std::string_view expected;
    };
    // Each expected value is UTF-8. An empty body under the replacement encoding stays empty,
    // while any non-empty body becomes one U+FFFD.
    const Case cases[] = {
        {"unicode20utf8", "\x63\x61\x66\xc3\xa9"sv, "\x63\x61\x66\xc3\xa9"sv},
        {"csibm866", "\x80\xa0"sv, "\xd0\x90\xd0\xb0"sv},
        {"l2", "\xb1\xa3"sv, "\xc4\x85\xc5\x81"sv},
        {"iso_8859-2", "\xb1"sv, "\xc4\x85"sv},
        {"csisolatin2", "\xb1"sv, "\xc4\x85"sv},
        {"iso88592", "\xb1"sv, "\xc4\x85"sv},
        {"iso_8859-3:1988", "\xa1"sv, "\xc4\xa6"sv},
        {"l4", "\xa2"sv, "\xc4\xb8"sv},
        {"csisolatincyrillic", "\xb0"sv, "\xd0\x90"sv},
        {"asmo-708", "\xc7"sv, "\xd8\xa7"sv},
        {"sun_eu_greek", "\xe1"sv, "\xce\xb1"sv},
        {"visual", "\xe0"sv, "\xd7\x90"sv},
        {"iso-8859-8-i", "\xe0"sv, "\xd7\x90"sv},
        {"iso885910", "\xa1"sv, "\xc4\x84"sv},
        {"iso885913", "\xa1"sv, "\xe2\x80\x9d"sv},
        {"iso885914", "\xa1"sv, "\xe1\xb8\x82"sv},
        {"l9", "\xa4"sv, "\xe2\x82\xac"sv},
        {"iso-8859-16", "\xaa\xba\xde\xfe\xa4"sv, "\xc8\x98\xc8\x99\xc8\x9a\xc8\x9b\xe2\x82\xac"sv},
        {"koi", "\xc1"sv, "\xd0\xb0"sv},
        {"koi8-ru", "\xa4"sv, "\xd1\x94"sv},
        {"csmacintosh", "\x80"sv, "\xc3\x84"sv},
        {"dos-874", "\xa1"sv, "\xe0\xb8\x81"sv},
        {"x-cp1250", "\x8a"sv, "\xc5\xa0"sv},
        {"x-cp1251", "\xc0"sv, "\xd0\x90"sv},
        {"ansi_x3.4-1968", "\x80\xe9"sv, "\xe2\x82\xac\xc3\xa9"sv},
        {"x-cp1253", "\xc1"sv, "\xce\x91"sv},
        {"iso_8859-9:1989", "\xd0"sv, "\xc4\x9e"sv},
        {"x-cp1255", "\xe0"sv, "\xd7\x90"sv},
        {"x-cp1256", "\xc7"sv, "\xd8\xa7"sv},
        {"x-cp1257", "\xc0"sv, "\xc4\x84"sv},
        {"x-cp1258", "\xc3"sv, "\xc4\x82"sv},
        {"x-mac-cyrillic", "\x80"sv, "\xd0\x90"sv},
        // GBK is read by the gb18030 decoder, four-byte sequences included.
        {"csiso58gb231280", "\x81\x30\x81\x30\xd6\xd0"sv, "\xc2\x80\xe4\xb8\xad"sv},
        {"gb18030", "\x81\x30\x81\x30"sv, "\xc2\x80"sv},
        {"csbig5", "\xa4\xa4"sv, "\xe4\xb8\xad"sv},
        {"cseucpkdfmtjapanese", "\xc6\xfc\xcb\xdc"sv, "\xe6\x97\xa5\xe6\x9c\xac"sv},
        {"csiso2022jp", "\x1b\x24\x42\x46\x7c\x4b\x5c\x1b\x28\x42"sv, "\xe6\x97\xa5\xe6\x9c\xac"sv},
        {"ms932", "\x93\xfa\x96\x7b"sv, "\xe6\x97\xa5\xe6\x9c\xac"sv},
        {"ksc_5601", "\xc7\xd1\xb1\xb9"sv, "\xed\x95\x9c\xea\xb5\xad"sv},
        // The replacement encoding reads any non-empty body as one U+FFFD.
        {"iso-2022-kr", "abc"sv, "\xef\xbf\xbd"sv},
        {"replacement", ""sv, ""sv},
        {"unicodefffe", "\x00\x6f\x00\x6b"sv, "\x6f\x6b"sv},
        {"ucs-2", "\x6f\x00\x6b\x00"sv, "\x6f\x6b"sv},
        {"x-user-defined", "a\x80\xff"sv, "a\xef\x9e\x80\xef\x9f\xbf"sv},
        // Labels are matched without ASCII case and white space around them; anything else is unknown.
        {" Latin2\t", "\xb1"sv, "\xc4\x85"sv},
        {"latin-2", "\xb1"sv, "\xef\xbf\xbd"sv},
        {"iso-8859-2 x", "\xb1"sv, "\xef\xbf\xbd"sv},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Every label is sent quoted inside a charset parameter, so the closing cases on white
        // space and unknown labels go through the same parameter parsing as the rest.
        EXPECT_EQ(decode_body_text(c.body, std::string("text/plain; charset=\"") + c.label + "\""), c.expected);
    }
}
