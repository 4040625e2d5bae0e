/*
 * Runs AccumulatorSink against a test accumulator process that records every request it gets: its
 * path, its body, the connection it came over and any protocol violations. A scan registers, sends
 * one accumulate_metadata request per record, and then reports completion. Failure lines are read
 * from standard error through CapturedFd. The tests check the order of requests, that a whole scan
 * shares one connection, how failed items become lines, and how registration, completion and TLS
 * set-up fail. The request bodies and error texts are compared byte for byte.
 */
#include "sink_impls/accumulator_sink.hpp"

#include <gtest/gtest.h>

#include "captured_fd.hpp"
#include "model_types/console.hpp"
#include "model_types/json.hpp"
#include "sample_objects.hpp"
#include "test_accumulator_process.hpp"

using fs_accumulator_test::AccumulatorOptions;
using fs_accumulator_test::TestAccumulator;
using sink_impls::accumulator_sink::AccumulatorSink;
using sink_traits::ScanItem;
namespace core = scanner_core_traits::types;

namespace {

// The scan permit that the request bodies and error texts below must carry verbatim. The server
// hands it to every sink made here, as the error texts of two different sinks show.
constexpr const char* kPermit = "6fa459ea-ee8a-3ca4-894e-db77e160355e";
// The agent group id given to every sink. It appears in the dump of a registration request.
const model_types::Uuid kGroup = *model_types::Uuid::parse("0b8f1c2e-4a5b-4c6d-8e7f-0123456789ab");

// Builds a plain-HTTP client with no TLS files. If that fails, EXPECT_TRUE records the failure and
// the sink is still built, over a null client.
std::unique_ptr<AccumulatorSink> make_sink(const std::string& base_url) {
    auto http = fs_accumulator_client_lib::http::build_http_client({}, false, "", "");
    EXPECT_TRUE(http.has_value());
    return std::make_unique<AccumulatorSink>(base_url, http.value_or(nullptr), kGroup);
}

// A stream over items that counts how many were pulled.
sink_traits::ItemStream counted(std::vector<ScanItem> items, int& pulled) {
    // The vector sits behind a shared_ptr, so every copy of the lambda draws from the same items.
    // `pulled` is captured by reference, so the caller's int must outlive the stream.
    auto shared = std::make_shared<std::vector<ScanItem>>(std::move(items));
    return model_types::stream_from_fn<ScanItem>([shared, &pulled]() -> std::optional<ScanItem> {
        // `pulled` is both the next index and the count. With 5 items it ends at 5, because the
        // call that reports the end does not increment it.
        if (static_cast<std::size_t>(pulled) >= shared->size()) return std::nullopt;
        return std::move((*shared)[static_cast<std::size_t>(pulled++)]);
    });
}

// The exact JSON body of an accumulate_metadata request: the permit first, then the object's JSON.
// Any difference in key order or whitespace fails the comparison.
std::string metadata_body(const fs_scan_models::OnPremAgentScannedObject& object) {
    return std::string(R"({"scan_permit":")") + kPermit + R"(","scanned_object":)" +
           model_types::to_json_string(object).value() + "}";
}

// The paths of the recorded requests, in the order the server received them.
std::vector<std::string> paths_of(const std::vector<nlohmann::json>& requests) {
    std::vector<std::string> out;
    for (const auto& r : requests) out.push_back(r["path"]);
    return out;
}

}  // namespace

TEST(AccumulatorSink, EmptyStreamRegistersAndReportsOverOneConnection) {
    TestAccumulator server;
    auto sink = make_sink(server.base_url());
    CapturedFd err(2);
    // An empty stream and a default-constructed counter. Only the registration and the completion
    // report should go out.
    auto r = sink->consume_scanned_metadata(fs_accumulator_test::sample_host(), model_types::empty_stream<ScanItem>(), {});
    EXPECT_EQ(err.take(), "");
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
    const auto requests = server.requests();
    EXPECT_EQ(paths_of(requests), (std::vector<std::string>{"/v1/register_new_scan", "/v1/report_scan_completed"}));
    for (const auto& q : requests) {
        EXPECT_EQ(q["violations"], nlohmann::json::array()) << q.dump();
        // Every request shares the first one's connection, so the client kept it alive across the
        // whole scan.
        EXPECT_EQ(q["connection"], requests[0]["connection"]);
    }
}

TEST(AccumulatorSink, SendsEachObjectAndWritesOneLinePerFailedItem) {
    // The first accumulate_metadata is answered 200 and the second 500. Records a, b and c are
    // sent, so b gets the 500. The unwritable object never reaches the server.
    TestAccumulator server(AccumulatorOptions().with_scenario(
        R"({"/v1/accumulate_metadata": [{"status": 200, "body": "null"}, {"status": 500, "body": "boom"}]})"));
    auto sink = make_sink(server.base_url());
    const auto a = fs_accumulator_test::key_file_object("/a");
    const auto b = fs_accumulator_test::http_log_object("/b.log", 1700000000123);
    const auto c = fs_accumulator_test::key_file_object("/c");
    std::vector<ScanItem> items;
    items.emplace_back(a);
    items.emplace_back(std::unexpected(core::misc_error("could not read /x")));
    items.emplace_back(b);
    items.emplace_back(fs_accumulator_test::unwritable_object("/bad.log"));
    items.emplace_back(c);
    int pulled = 0;

    int undelivered = 0;

    CapturedFd err(2);
    // The callback counts items that were not delivered. Here it is called for b, which was
    // refused, and for the unwritable object.
    auto r = sink->consume_scanned_metadata(fs_accumulator_test::sample_host(), counted(std::move(items), pulled),
                                            [&undelivered] { ++undelivered; });
    const std::string lines = err.take();
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
    // All 5 items are pulled: failed items do not stop the scan.
    EXPECT_EQ(pulled, 5);
    // The refused object and the one that could not be sent; the error item is not a delivery.
    EXPECT_EQ(undelivered, 2);

    const std::string error_item = "MiscError { message: \"could not read /x\" }\n";
    const std::string bad_answer =
        "AccumulatorClientError { message: \"Bad response when sending out a scanned object\", cause: RequestError "
        "{ message: \"HTTP Error (status 500): boom\" } }\n";
    const std::string unwritable_prefix =
        "AccumulatorClientError { message: \"Couldn't send out a scanned object\", cause: HttpClientError { message: "
        "\"Error sending scanned object metadata: AccumulateMetadataRequest { scan_permit: " +
        std::string(kPermit) + ", scanned_object: Network(";
    // rfind at position 0 returning 0 means `lines` starts with the three lines in order: the
    // error item, the 500, then the unwritable object.
    ASSERT_EQ(lines.rfind(error_item + bad_answer + unwritable_prefix, 0), 0u) << lines;
    // Exactly one line per failed item: the error item, b and the unwritable object.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 3);
    EXPECT_NE(lines.find("/v1/accumulate_metadata'\", cause: JsonError { message: "), std::string::npos) << lines;

    const auto requests = server.requests();
    // Three accumulate requests, not four, because the unwritable object fails before its request
    // is made.
    ASSERT_EQ(paths_of(requests), (std::vector<std::string>{"/v1/register_new_scan", "/v1/accumulate_metadata",
                                                            "/v1/accumulate_metadata", "/v1/accumulate_metadata",
                                                            "/v1/report_scan_completed"}));
    EXPECT_EQ(requests[1]["body"], metadata_body(a));
    EXPECT_EQ(requests[2]["body"], metadata_body(b));
    EXPECT_EQ(requests[3]["body"], metadata_body(c));
    for (const auto& q : requests) {
        EXPECT_EQ(q["violations"], nlohmann::json::array()) << q.dump();
        EXPECT_EQ(q["connection"], requests[0]["connection"]) << "one kept-alive connection for the whole scan";
    }
}

// The progress line is rewritten while the sink works and left open; a failure line starts a line of its own.
TEST(AccumulatorSink, AFailureLineAfterTheOpenProgressLineStartsALineOfItsOwn) {
    TestAccumulator server(
        AccumulatorOptions().with_scenario(R"({"/v1/accumulate_metadata": [{"status": 500, "body": "boom"}]})"));
    auto sink = make_sink(server.base_url());
    // The progress text starts with a carriage return and ends with backspaces, with no line feed,
    // so it stays open on the terminal line.
    const std::string progress = "\rProgress: 163 files @ 40.75/s -- 56 entries found...      \b\b\b\b\b";
    std::vector<ScanItem> items;
    items.emplace_back(std::unexpected(core::misc_error("could not read /x")));
    items.emplace_back(fs_accumulator_test::key_file_object("/a"));
    auto shared = std::make_shared<std::vector<ScanItem>>(std::move(items));
    std::size_t pulled = 0;
    // Before each item the progress line is written anew, as the progress task does every second.
    auto stream = model_types::stream_from_fn<ScanItem>([&]() -> std::optional<ScanItem> {
        // The end is checked before progress is written, so the final pull adds no progress text
        // after the last failure line.
        if (pulled >= shared->size()) return std::nullopt;
        model_types::console::write_progress(progress);
        return std::move((*shared)[pulled++]);
    });

    CapturedFd err(2);
    auto r = sink->consume_scanned_metadata(fs_accumulator_test::sample_host(), std::move(stream), {});
    const std::string lines = err.take();
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
    // Each failure line begins with a line feed, which ends the open progress line. The error item
    // comes first, then the 500 that the record /a received.
    EXPECT_EQ(lines, progress + "\nMiscError { message: \"could not read /x\" }\n" + progress +
                         "\nAccumulatorClientError { message: \"Bad response when sending out a scanned object\", cause: "
                         "RequestError { message: \"HTTP Error (status 500): boom\" } }\n");
}

TEST(AccumulatorSink, FailedRegistrationEndsTheCallBeforeAnythingIsPulled) {
    {
        TestAccumulator server(AccumulatorOptions().with_scenario(
            R"({"/v1/register_new_scan": [{"status": 403, "body": "no", "headers": [["content-type", "text/plain"]]}]})"));
        auto sink = make_sink(server.base_url());
        int pulled = 0;
        auto r = sink->consume_scanned_metadata(fs_accumulator_test::sample_host(),
                                                counted({ScanItem(fs_accumulator_test::key_file_object("/a"))}, pulled), {});
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().to_string(),
                  "AccumulatorClientError { message: \"Bad response when registering a new scan\", cause: RequestError "
                  "{ message: \"HTTP Error (status 403): no\" } }");
        EXPECT_EQ(pulled, 0);
        EXPECT_EQ(server.requests().size(), 1u);
    }
    {
        // A base URL on a port where nothing listens, so the connection itself fails.
        const std::string base = "http://127.0.0.1:" + std::to_string(fs_accumulator_test::closed_port());
        auto sink = make_sink(base);
        int pulled = 0;
        auto r = sink->consume_scanned_metadata(fs_accumulator_test::sample_host(),
                                                counted({ScanItem(fs_accumulator_test::key_file_object("/a"))}, pulled), {});
        ASSERT_FALSE(r.has_value());
        const std::string text = r.error().to_string();
        // The message embeds the dump of the registration request: the group id, then the host
        // info with id m1. The quotes are escaped twice because that dump sits inside a quoted
        // message.
        EXPECT_EQ(text.rfind("AccumulatorClientError { message: \"Couldn't register a new scan\", cause: HttpClientError "
                             "{ message: \"Error registering new scan: RegisterNewScanRequest { agent_group_id: "
                             "0b8f1c2e-4a5b-4c6d-8e7f-0123456789ab, agent_host_info: HostInfo { id: \\\"m1\\\"",
                             0),
                  0u)
            << text;
        // TransportError code 7 is libcurl's couldn't-connect code. The text also names the full
        // registration URL.
        EXPECT_NE(text.find(" ==> '" + base + "/v1/register_new_scan'\", cause: TransportError { code: 7"), std::string::npos)
            << text;
        EXPECT_EQ(pulled, 0);
    }
}

TEST(AccumulatorSink, FailedCompletionReportEndsTheCallWithAnError) {
    // Completion is answered first 200 with "{}" and then 500. "{}" does not parse as a report
    // response, so the first sink fails while parsing. The second sink gets the 500.
    TestAccumulator server(AccumulatorOptions().with_scenario(R"({"/v1/report_scan_completed": [
        {"status": 200, "body": "{}"}, {"status": 500, "body": "later"}]})"));
    const std::string url = server.base_url() + "/v1/report_scan_completed";
    auto first = make_sink(server.base_url());
    auto r = first->consume_scanned_metadata(fs_accumulator_test::sample_host(), model_types::empty_stream<ScanItem>(), {});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().to_string().rfind("AccumulatorClientError { message: \"Couldn't report a scan id '" +
                                              std::string(kPermit) +
                                              "' as complete\", cause: HttpClientError { message: \"Error parsing the "
                                              "response from '" + url + "'\", cause: ",
                                          0),
              0u)
        << r.error().to_string();

    // A new sink registers anew before its report. Registration takes the default answer, since
    // the scenario scripts only the report.
    auto second = make_sink(server.base_url());
    r = second->consume_scanned_metadata(fs_accumulator_test::sample_host(), model_types::empty_stream<ScanItem>(), {});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().to_string(), "AccumulatorClientError { message: \"Bad response when reporting scan id '" +
                                         std::string(kPermit) +
                                         "' as complete\", cause: RequestError { message: \"HTTP Error (status 500): "
                                         "later\" } }");

    // A sink consumes one stream: a second call fails at registration and sends nothing.
    const auto before = server.requests().size();
    // Third call on a sink that already registered: it fails with ScanAlreadyRegistered before any
    // request. The server's request count is unchanged, which shows nothing was sent.
    r = second->consume_scanned_metadata(fs_accumulator_test::sample_host(), model_types::empty_stream<ScanItem>(), {});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().to_string(), "AccumulatorClientError { message: \"Couldn't register a new scan\", cause: "
                                     "ScanAlreadyRegistered { previous_scan_permit: " +
                                         std::string(kPermit) + " } }");
    EXPECT_EQ(server.requests().size(), before);
}

// The only test of this program that builds the process-wide HTTP client, so it holds the whole story.
TEST(AccumulatorSink, CreateReadsTheTlsFilesAndMakesHttpsOrHttpSinks) {
    using sink_impls::types::TlsConfig;
    // A default TlsConfig names CA and identity paths that do not exist here, so creating the sink
    // fails when reading the CA, before any connection.
    auto placeholder = AccumulatorSink::create("127.0.0.1", 1234, TlsConfig{}, kGroup);
    ASSERT_FALSE(placeholder.has_value());
    EXPECT_EQ(placeholder.error().to_string(),
              "AccumulatorClientError { message: \"Couldn't instantiate the `AccumulatorSink`\", cause: HttpClientError "
              "{ message: \"Error instantiating HTTPS client for '127.0.0.1':1234, ca_pem_path: "
              "'build-with-tessaval-provided-script/pki/ca/ca-cert.pem', client_identity_pem_path: "
              "'build-with-tessaval-provided-script/pki/clients/<client-name>/identity.pem'\", cause: \"reading CA "
              "failed: No such file or directory (os error 2)\" } }");

    // A real CA with an identity file that holds only a key: creation fails while parsing the
    // client identity.
    auto bad_identity = AccumulatorSink::create(
        "127.0.0.1", 1234, TlsConfig{fs_accumulator_test::pki("ca/ca-cert.pem"), fs_accumulator_test::pki("bad/key-only.pem")},
        kGroup);
    ASSERT_FALSE(bad_identity.has_value());
    EXPECT_NE(bad_identity.error().to_string().find("cause: \"parsing client identity failed: "), std::string::npos);

    // A TLS server with the test CA and a good client identity gives an https base URL. The scan
    // then makes three requests (register, one record, report), all on one connection and each
    // with the client certificate subject CN=test-client.
    TestAccumulator server(AccumulatorOptions().with_tls());
    auto https = AccumulatorSink::create(
        "127.0.0.1", server.port(),
        TlsConfig{fs_accumulator_test::pki("ca/ca-cert.pem"), fs_accumulator_test::pki("clients/good/identity.pem")},
        kGroup);
    ASSERT_TRUE(https.has_value()) << https.error().to_string();
    EXPECT_EQ((*https)->client().base_url(), "https://127.0.0.1:" + std::to_string(server.port()));
    auto r = (*https)->consume_scanned_metadata(
        fs_accumulator_test::sample_host(),
        model_types::stream_from_vector(std::vector<ScanItem>{ScanItem(fs_accumulator_test::key_file_object("/k"))}),
        {});
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    for (const auto& q : requests) {
        EXPECT_EQ(q["client_cert_subject"], "CN=test-client");
        EXPECT_EQ(q["violations"], nlohmann::json::array());
        EXPECT_EQ(q["connection"], requests[0]["connection"]);
    }

    // The client is built once: a plain-HTTP sink made later shares it, with an "http://" base URL.
    auto plain = AccumulatorSink::create("[::1]", 8080, std::nullopt, kGroup);
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ((*plain)->client().base_url(), "http://[::1]:8080");
}
