/*
 * Runs the HTTP client against a real test accumulator process and checks what reached the server,
 * as recorded by the server itself. Each test starts its own TestAccumulator (plain or TLS,
 * optionally with a scripted scenario), builds a client through build_http_client or the
 * process-wide get_http_client, posts JSON and then compares the returned exchange with
 * server.requests() and server.events(). The client reports failures in two layers: a transport
 * error before any response head, or a response whose body is itself an expected value carrying
 * its own error. TLS tests take every certificate and key from the shared test PKI through pki().
 */
#include "fs_accumulator_client_lib/http_client.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "test_accumulator_process.hpp"

using fs_accumulator_client_lib::http::build_http_client;
using fs_accumulator_client_lib::http::HttpClient;
using fs_accumulator_client_lib::http::HttpClientSettings;
using fs_accumulator_test::AccumulatorOptions;
using fs_accumulator_test::pki;
using fs_accumulator_test::TestAccumulator;

namespace {

// The one endpoint every test posts to; the recorded "path" of each request is compared with it.
constexpr const char* kReport = "/v1/report_scan_completed";
// A fixed payload; tests compare the recorded "body" with it byte for byte.
constexpr const char* kReportBody = R"({"scan_permit":"6fa459ea-ee8a-3ca4-894e-db77e160355e"})";

// Uses EXPECT, not ASSERT, because an ASSERT cannot return a value from a helper; on failure it
// returns null, so every caller follows with ASSERT_TRUE(client).
std::shared_ptr<HttpClient> plain_client(const HttpClientSettings& settings = {}) {
    auto client = build_http_client(settings, false, "", "");
    EXPECT_TRUE(client.has_value()) << client.error();
    return client.value_or(nullptr);
}

// CA and identity names are relative to the test PKI and are resolved through pki() before the
// build.
std::shared_ptr<HttpClient> tls_client(const std::string& identity = "clients/good/identity.pem",
                                       const std::string& ca = "ca/ca-cert.pem") {
    auto client = build_http_client({}, true, pki(ca), pki(identity));
    EXPECT_TRUE(client.has_value()) << client.error();
    return client.value_or(nullptr);
}

// One header of a recorded request, by exact name; empty when absent.
std::vector<std::string> header_values(const nlohmann::json& request, const std::string& lower_name) {
    // Each recorded header is a [name, value] pair; names are lower-cased before comparing, so
    // callers must pass a lower-case name, and every matching value is kept in arrival order.
    std::vector<std::string> out;
    for (const auto& h : request["headers"]) {
        std::string name = h[0];
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (name == lower_name) out.push_back(h[1]);
    }
    return out;
}

// Sets an environment variable for one scope and, on destruction, puts back the earlier value or
// removes the variable if it had none.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

private:
    // Only the pointer is kept, so the name must outlive the object; every caller here passes a
    // string literal.
    const char* name_;
    std::optional<std::string> old_;
};

}  // namespace

// Three posts on one client must come back as 200 with a JSON "null" body and must all arrive over
// the same server-side connection.
TEST(HttpClient, PostsTheBodyWithTheProtocolHeadersAndReusesOneConnection) {
    TestAccumulator server;
    auto client = plain_client();
    ASSERT_TRUE(client);
    for (int i = 0; i < 3; ++i) {
        auto ex = client->post_json(server.base_url() + kReport, kReportBody);
        ASSERT_TRUE(ex.has_value()) << ex.error().detail;
        EXPECT_EQ(ex->status, 200);
        EXPECT_EQ(ex->content_type, "application/json");
        ASSERT_TRUE(ex->body.has_value());
        EXPECT_EQ(*ex->body, "null");
    }
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    for (const auto& r : requests) {
        // "violations" is the server's list of protocol problems it noticed in the request; an
        // empty array means none.
        EXPECT_EQ(r["violations"], nlohmann::json::array()) << r.dump();
        EXPECT_EQ(r["method"], "POST");
        EXPECT_EQ(r["path"], kReport);
        EXPECT_EQ(r["body"], kReportBody);
        EXPECT_EQ(r["connection"], requests[0]["connection"]) << "the connection was not kept alive";
        // The client sends no Accept, Expect or Authorization header at all, not merely empty
        // ones.
        EXPECT_TRUE(header_values(r, "accept").empty());
        EXPECT_TRUE(header_values(r, "expect").empty());
        EXPECT_TRUE(header_values(r, "authorization").empty());
    }
}

TEST(HttpClient, HostHeaderValueIsTheUrlsHostAndNonDefaultPort) {
    using fs_accumulator_client_lib::http::host_header_value;
    struct Case {
        const char* url;
        std::optional<std::string> host;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8080/v1/register_new_scan", "127.0.0.1:8080"},
        {"http://[::1]:8080/v1/register_new_scan", "[::1]:8080"},
        {"https://[fe80::1%25eth0]:8443/x", "[fe80::1]:8443"},
        {"http://accumulator.example:80/x", "accumulator.example"},
        {"https://accumulator.example:443", "accumulator.example"},
        {"https://accumulator.example:80", "accumulator.example:80"},
        {"http://accumulator.example", "accumulator.example"},
        {"http://[::1:8080/", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(host_header_value(c.url), c.host) << c.url;
}

// What goes over the wire, as the accumulator received it: exactly four headers, names in lower case.
TEST(HttpClient, HeaderNamesGoOutInLowerCase) {
    // The same checks run over IPv4 and IPv6 loopback, so the Host value is exercised with and
    // without brackets.
    for (const char* bind : {"127.0.0.1", "::1"}) {
        SCOPED_TRACE(bind);
        std::optional<TestAccumulator> server;
        try {
            server.emplace(AccumulatorOptions().with_bind(bind));
        } catch (const std::runtime_error& e) {
            // Only a failure to bind "::1" skips the test; a failure on the IPv4 run is rethrown.
            if (std::string(bind) == "::1") GTEST_SKIP() << "no IPv6 loopback here: " << e.what();
            throw;
        }
        auto client = plain_client();
        ASSERT_TRUE(client);
        // A body above 1 MiB, where libcurl would otherwise ask for "Expect: 100-continue".
        const std::string large = R"({"scan_permit":")" + std::string(std::size_t{3} << 20, 'a') + R"("})";
        for (const std::string& body : {std::string(kReportBody), large}) {
            auto ex = client->post_json(server->base_url() + kReport, body);
            ASSERT_TRUE(ex.has_value()) << ex.error().detail;
        }
        // The port is the one the server reported at start-up and is never a default port, so it
        // always appears in the Host value.
        const std::string host = (std::string(bind) == "::1" ? "[::1]:" : "127.0.0.1:") + std::to_string(server->port());
        const auto requests = server->requests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[0]["violations"], nlohmann::json::array()) << requests[0].dump();
        for (std::size_t i = 0; i < requests.size(); ++i) {
            const std::string body = i == 0 ? std::string(kReportBody) : large;
            // Exact equality with this array fixes both the set of headers and their order; any
            // extra header, such as Expect on the large body, fails the test.
            EXPECT_EQ(requests[i]["headers"], nlohmann::json::array({{"host", host},
                                                                    {"content-length", std::to_string(body.size())},
                                                                    {"content-type", "application/json"},
                                                                    {"user-agent", "fs-accumulator-client-lib"}}));
            EXPECT_EQ(requests[i]["body"], body);
        }
    }
}

TEST(HttpClient, ClassifiesFailuresBeforeAndAfterTheResponseHead) {
    // The server answers successive requests to this path with successive scenario entries, so the
    // posts below must run in exactly this order.
    TestAccumulator server(AccumulatorOptions().with_scenario(R"({"/v1/report_scan_completed": [
        {"action": "drop"},
        {"action": "truncate", "body": "nu"},
        {"status": 302, "headers": [["location", "/v1/register_new_scan"]], "body": "moved"},
        {"status": 500, "headers": [["content-type", "text/plain; charset=windows-1252"]], "body_hex": "636166e9"},
        {"action": "drop"}
    ]})"));
    auto client = plain_client();
    ASSERT_TRUE(client);
    const std::string url = server.base_url() + kReport;

    auto dropped = client->post_json(url, kReportBody);
    ASSERT_FALSE(dropped.has_value());
    // No response head arrived at all, so the whole call fails instead of returning an exchange.
    EXPECT_EQ(dropped.error().code, 52);  // nothing came back

    auto truncated = client->post_json(url, kReportBody);
    // The head arrived, so status and headers are returned even though reading the body failed.
    ASSERT_TRUE(truncated.has_value());
    EXPECT_EQ(truncated->status, 200);
    ASSERT_FALSE(truncated->body.has_value());
    EXPECT_EQ(truncated->body.error().code, 18);  // partial body

    auto redirect = client->post_json(url, kReportBody);
    ASSERT_TRUE(redirect.has_value());
    EXPECT_EQ(redirect->status, 302);
    // A 302 is handed back as it is; its Location is not followed.
    EXPECT_EQ(redirect->body.value_or(""), "moved");

    auto error = client->post_json(url, kReportBody);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->status, 500);
    EXPECT_EQ(error->content_type, "text/plain; charset=windows-1252");
    // The body bytes come back exactly as the scenario's hex gives them; the charset in the
    // content type causes no conversion.
    EXPECT_EQ(error->body.value_or(""), "caf\xe9");

    // A kept-alive connection that closes without an answer after the request went out: the request
    // may have been received, so it is not sent a second time.
    auto dropped_again = client->post_json(url, kReportBody);
    ASSERT_FALSE(dropped_again.has_value());
    // The error code asserted here separates this case from the first drop, where nothing had been
    // kept alive yet.
    EXPECT_EQ(dropped_again.error().code, 65) << dropped_again.error().detail;
    // The client recovers after the failed connection: the next post opens a new one and gets the
    // default "null" answer.
    auto after = client->post_json(url, kReportBody);
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->body.value_or(""), "null");

    // The redirect was not followed, and nothing was sent twice.
    const auto requests = server.requests();
    // Six posts give six recorded requests, dropped ones included, so there was no retry; and each
    // path is kReport, so the redirect target was never requested.
    ASSERT_EQ(requests.size(), 6u);
    for (const auto& r : requests) EXPECT_EQ(r["path"], kReport);
}

TEST(HttpClient, RefusedConnectionIsATransportError) {
    auto client = plain_client();
    ASSERT_TRUE(client);
    // closed_port() gives a loopback port with no listener, so the connection is refused.
    auto ex = client->post_json("http://127.0.0.1:" + std::to_string(fs_accumulator_test::closed_port()) + kReport,
                                kReportBody);
    ASSERT_FALSE(ex.has_value());
    EXPECT_EQ(ex.error().code, 7);
    EXPECT_FALSE(ex.error().description.empty());
}

TEST(HttpClient, StalledResponseTimesOutAndLargeBodiesAreCut) {
    TestAccumulator server(AccumulatorOptions().with_scenario(R"({"/v1/report_scan_completed": [
        {"delay": 4, "body": "null"},
        {"body": "nullnullnullnullnullnull"}
    ]})"));
    HttpClientSettings settings;
    // A one-second read limit against the scenario's four-second delay makes the first post time
    // out.
    settings.read_timeout_seconds = 1;
    // The second answer is 24 bytes, over this limit of 8, so the head is returned while the body
    // is refused.
    settings.max_response_body_bytes = 8;
    auto client = plain_client(settings);
    ASSERT_TRUE(client);
    const auto start = std::chrono::steady_clock::now();
    auto stalled = client->post_json(server.base_url() + kReport, kReportBody);
    ASSERT_FALSE(stalled.has_value());
    EXPECT_EQ(stalled.error().code, 28);
    // Returning in under four seconds shows the limit cut the wait short instead of the server's
    // delay ending it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));

    auto large = client->post_json(server.base_url() + kReport, kReportBody);
    ASSERT_TRUE(large.has_value());
    ASSERT_FALSE(large->body.has_value());
    // The limit is reported in the body's error detail, not as a failure of the whole exchange.
    EXPECT_NE(large->body.error().detail.find("larger than 8 bytes"), std::string::npos);
}

TEST(HttpClient, ProxyEnvironmentVariablesAreIgnored) {
    const std::string proxy = "http://127.0.0.1:" + std::to_string(fs_accumulator_test::closed_port());
    // Every common proxy variable points at a port where nothing listens, so the post can only
    // succeed if the client connects directly.
    ScopedEnv a("http_proxy", proxy), b("HTTP_PROXY", proxy), c("https_proxy", proxy), d("ALL_PROXY", proxy),
        e("all_proxy", proxy), f("NO_PROXY", "");
    TestAccumulator server;
    auto client = plain_client();
    ASSERT_TRUE(client);
    auto ex = client->post_json(server.base_url() + kReport, kReportBody);
    ASSERT_TRUE(ex.has_value()) << ex.error().detail;
    EXPECT_EQ(ex->status, 200);
}

TEST(HttpClient, MutualTlsWithEveryAcceptedIdentityForm) {
    TestAccumulator server(AccumulatorOptions().with_tls());
    struct Case {
        const char* identity;
        const char* subject;
    };
    // Each identity file holds a certificate and key in a different form (key first, RSA, EC, with
    // a chain); the server records the subject it saw.
    for (const Case& c : {Case{"clients/good/identity.pem", "CN=test-client"},
                          Case{"clients/good/identity-key-first.pem", "CN=test-client"},
                          Case{"clients/rsa/identity.pem", "CN=test-client-rsa"},
                          Case{"clients/ec/identity.pem", "CN=test-client-ec"},
                          Case{"clients/chain/identity.pem", "CN=test-client-chain"}}) {
        SCOPED_TRACE(c.identity);
        auto client = tls_client(c.identity);
        ASSERT_TRUE(client);
        auto ex = client->post_json(server.base_url() + kReport, kReportBody);
        ASSERT_TRUE(ex.has_value()) << ex.error().description << ": " << ex.error().detail;
        EXPECT_EQ(ex->status, 200);
        // back() is the latest request, the one just made with this identity, since the server is
        // shared across loop iterations.
        EXPECT_EQ(server.requests().back()["client_cert_subject"], c.subject);
    }
}

TEST(HttpClient, ServerCertificatesNotIssuedByTheConfiguredCaForThisHostAreRefused) {
    // The rogue CA is offered through every environment variable OpenSSL's default paths read: the only
    // trust anchor must still be the configured CA.
    ScopedEnv cert_file("SSL_CERT_FILE", pki("rogue/ca-cert.pem"));
    ScopedEnv cert_dir("SSL_CERT_DIR", pki("rogue"));
    ScopedEnv curl_bundle("CURL_CA_BUNDLE", pki("rogue/ca-cert.pem"));
    struct Case {
        const char* cert;
        const char* key;
    };
    for (const Case& c : {Case{"rogue-server/cert.pem", "rogue-server/key.pem"},
                          Case{"other-name/cert.pem", "other-name/key.pem"}}) {
        SCOPED_TRACE(c.cert);
        // One server's certificate comes from the rogue CA and the other's is for a different
        // name; both must fail verification.
        TestAccumulator server(AccumulatorOptions().with_tls().with_server(c.cert, c.key));
        auto client = tls_client();
        ASSERT_TRUE(client);
        auto ex = client->post_json(server.base_url() + kReport, kReportBody);
        ASSERT_FALSE(ex.has_value());
        EXPECT_EQ(ex.error().code, 60) << ex.error().detail;
        // Verification fails during the handshake, so no HTTP request ever reaches the server's
        // record.
        EXPECT_TRUE(server.requests().empty());
    }
    // A client built with the rogue CA as its own CA does reach the rogue server: the refusals above
    // come from verification, not from a broken set-up.
    TestAccumulator rogue(AccumulatorOptions().with_tls().with_server("rogue-server/cert.pem", "rogue-server/key.pem"));
    auto trusting = tls_client("clients/good/identity.pem", "rogue/ca-cert.pem");
    ASSERT_TRUE(trusting);
    auto ok = trusting->post_json(rogue.base_url() + kReport, kReportBody);
    EXPECT_TRUE(ok.has_value()) << (ok ? "" : ok.error().detail);
}

TEST(HttpClient, ClientWithoutAnAcceptedCertificateIsRefusedByTheServer) {
    TestAccumulator server(AccumulatorOptions().with_tls());
    // Built without TLS material: no identity and no trust anchor at all, so even the server's genuine
    // certificate is not accepted.
    auto plain = plain_client();
    ASSERT_TRUE(plain);
    auto no_anchor = plain->post_json(server.base_url() + kReport, kReportBody);
    ASSERT_FALSE(no_anchor.has_value());
    EXPECT_EQ(no_anchor.error().code, 60);

    auto rogue_identity = tls_client("clients/rogue/identity.pem");
    ASSERT_TRUE(rogue_identity);
    auto refused = rogue_identity->post_json(server.base_url() + kReport, kReportBody);
    // A refused client certificate may surface as a transport error or as a non-200 answer; only a
    // successful 200 fails the test.
    EXPECT_FALSE(refused.has_value() && refused->status == 200);
    EXPECT_TRUE(server.requests().empty());
    bool handshake_failed = false;
    // The server logs handshake failures as events separately from requests, which stay empty.
    for (const auto& e : server.events()) handshake_failed |= e["event"] == "tls_handshake_failed";
    EXPECT_TRUE(handshake_failed);
}

TEST(HttpClient, BadTlsFilesFailTheBuildWithTheirStep) {
    struct Case {
        const char* ca;
        const char* identity;
        const char* prefix;
    };
    const std::string missing = "does/not/exist.pem";
    for (const Case& c : {
             Case{"does/not/exist.pem", "also/missing.pem", "reading CA failed: No such file or directory (os error 2)"},
             Case{"bad/not-pem.txt", "clients/good/identity.pem", "parsing CA failed: "},
             Case{"bad/corrupt-cert.pem", "clients/good/identity.pem", "parsing CA failed: "},
             Case{"ca/ca-cert.pem", "does/not/exist.pem", "reading client identity failed: No such file or directory (os error 2)"},
             Case{"ca/ca-cert.pem", "bad/cert-only.pem", "parsing client identity failed: "},
             Case{"ca/ca-cert.pem", "bad/key-only.pem", "parsing client identity failed: "},
             Case{"ca/ca-cert.pem", "bad/mismatched.pem", "parsing client identity failed: "},
             Case{"ca/ca-cert.pem", "bad/encrypted-pkcs8.pem", "parsing client identity failed: "},
             Case{"ca/ca-cert.pem", "bad/encrypted-rsa.pem", "parsing client identity failed: "},
             Case{"ca/ca-cert.pem", "ca", "reading client identity failed: Is a directory (os error 21)"},
         }) {
        SCOPED_TRACE(std::string(c.ca) + " / " + c.identity);
        // The build fails at loading time, before any connection, for each bad CA or identity.
        auto built = build_http_client({}, true, pki(c.ca), pki(c.identity));
        ASSERT_FALSE(built.has_value());
        // rfind with position 0 matches only at the start, so this checks that the error text
        // begins with the step's prefix.
        EXPECT_EQ(built.error().rfind(c.prefix, 0), 0u) << built.error();
    }
}

TEST(HttpClient, ProcessWideClientIsBuiltOnceAndSharedAfterwards) {
    using fs_accumulator_client_lib::client::get_http_client;
    // A failed build holds nothing...
    auto failed = get_http_client(true, "does/not/exist.pem", "missing.pem");
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().rfind("reading CA failed: ", 0), 0u);

    // ...so racing first callers build exactly one client between them...
    std::vector<std::shared_ptr<HttpClient>> got(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < got.size(); ++i) {
        // Eight threads race for the first build; each stores what it got, or null on failure.
        threads.emplace_back([&got, i] { got[i] = get_http_client(false, "", "").value_or(nullptr); });
    }
    for (auto& t : threads) t.join();
    ASSERT_TRUE(got[0]);
    // Every thread holds the same pointer, so only one client was built and shared.
    for (const auto& c : got) EXPECT_EQ(c.get(), got[0].get());
    EXPECT_FALSE(got[0]->uses_tls());

    // ...and later calls get it whatever they ask for, without reading any file.
    auto later = get_http_client(true, "does/not/exist.pem", "missing.pem");
    ASSERT_TRUE(later.has_value()) << later.error();
    EXPECT_EQ(later->get(), got[0].get());
}
