#include "fs_accumulator_client_lib/client.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fs_accumulator_client_lib/charset.hpp"
#include "sample_objects.hpp"
#include "test_accumulator_process.hpp"

using fs_accumulator_client_lib::client::FsAccumulatorClient;
using fs_accumulator_client_lib::http::build_http_client;
using fs_accumulator_test::AccumulatorOptions;
using fs_accumulator_test::TestAccumulator;
using model_types::Uuid;
namespace types = fs_accumulator_client_lib::types;

namespace {

constexpr const char* kPermit = "6fa459ea-ee8a-3ca4-894e-db77e160355e";
const Uuid kGroup = *Uuid::parse("0b8f1c2e-4a5b-4c6d-8e7f-0123456789ab");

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

    auto early = client.accumulate_metadata(permit(), fs_accumulator_test::key_file_object("/k"));
    ASSERT_FALSE(early.has_value());
    EXPECT_EQ(early.error().to_string(), "ScanNotRegistered");
    EXPECT_FALSE(client.report_scan_completed(permit()).has_value());
    EXPECT_TRUE(server.requests().empty());

    auto reg = client.register_new_scan(kGroup, fs_accumulator_test::sample_host());
    ASSERT_TRUE(reg.has_value()) << reg.error().to_string();
    auto raw = std::move(*reg).try_into_raw();
    ASSERT_TRUE(raw.has_value());
    EXPECT_EQ(raw->scan_permit, permit());

    auto again = client.register_new_scan(kGroup, fs_accumulator_test::sample_host());
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().to_string(), "ScanAlreadyRegistered { previous_scan_permit: " + std::string(kPermit) + " }");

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
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0]["path"], "/v1/register_new_scan");
    EXPECT_EQ(requests[1]["path"], "/v1/report_scan_completed");
    EXPECT_EQ(requests[2]["path"], "/v1/accumulate_metadata");
    for (const auto& r : requests) EXPECT_EQ(r["violations"], nlohmann::json::array()) << r.dump();
    EXPECT_EQ(requests[0]["body"],
              R"({"agent_group_id":"0b8f1c2e-4a5b-4c6d-8e7f-0123456789ab","agent_host_info":{"id":"m1","hostname":"h\"x\\","ips":["10.0.0.5","fe80::1"],"os_string":"Debian 12"}})");
}

TEST(FsAccumulatorClient, EveryAcceptedPermitShapeIsHeldInItsCanonicalForm) {
    const std::vector<std::string> answers = {
        R"({"x":[1,{"y":null}],"scan_permit":"{6FA459EA-EE8A-3CA4-894E-DB77E160355E}","z":true})",
        R"({"scan_permit":"urn:uuid:6fa459ea-ee8a-3ca4-894e-db77e160355e"})",
        R"(["6FA459EAEE8A3CA4894EDB77E160355E"])",
    };
    nlohmann::json scenario;
    for (const auto& a : answers) scenario["/v1/register_new_scan"].push_back({{"body", a}});
    TestAccumulator server(AccumulatorOptions().with_scenario(scenario.dump()));
    for (const auto& answer : answers) {
        SCOPED_TRACE(answer);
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
    EXPECT_EQ(std::move(*server_error).try_into_raw().error().to_string(),
              R"(RequestError { message: "HTTP Error (status 500): boom" })");

    auto redirect = call();
    ASSERT_TRUE(redirect.has_value());
    ASSERT_NE(redirect->http_error(), nullptr);
    EXPECT_EQ(redirect->http_error()->status, 302);

    auto unreadable = call();
    ASSERT_FALSE(unreadable.has_value());
    EXPECT_EQ(unreadable.error().to_string().rfind(
                  "HttpClientError { message: \"Error parsing the response from '" + url +
                      "'\", cause: DecodeError { message: \"error decoding response body\", cause: ResponseReadError { message: \"missing field `scan_permit`",
                  0),
              0u)
        << unreadable.error().to_string();

    auto dropped = call();
    ASSERT_FALSE(dropped.has_value());
    const std::string text = dropped.error().to_string();
    EXPECT_EQ(text.rfind("HttpClientError { message: \"Error registering new scan: RegisterNewScanRequest { agent_group_id: "
                         "0b8f1c2e-4a5b-4c6d-8e7f-0123456789ab, agent_host_info: HostInfo { id: \\\"m1\\\", hostname: "
                         "\\\"h\\\\\\\"x\\\\\\\\\\\"",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find("} } ==> '" + url + "'\", cause: TransportError { code: "), std::string::npos) << text;

    auto cut = call();
    ASSERT_FALSE(cut.has_value());
    EXPECT_EQ(cut.error().to_string().rfind(
                  "HttpClientError { message: \"Error retrieving the error response after receiving HTTP status 503 from '" +
                      url + "'\", cause: TransportError { code: 18, ",
                  0),
              0u)
        << cut.error().to_string();

    // None of these stored a permit.
    EXPECT_FALSE(client.current_scan_permit().has_value());
    EXPECT_EQ(server.requests().size(), 5u);
}

TEST(FsAccumulatorClient, TransportFailuresAndUnwritableBodiesSendNothing) {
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
    ASSERT_TRUE(good.has_value() && good->is_success());
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1]["path"], "/v1/accumulate_metadata");
    EXPECT_EQ(requests[1]["violations"], nlohmann::json::array());
}

TEST(ErrorBodyText, DecodedByByteOrderMarkThenCharsetThenUtf8) {
    using fs_accumulator_client_lib::http::decode_body_text;
    struct Case {
        std::string body;
        const char* content_type;
        std::string expected;
    };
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
