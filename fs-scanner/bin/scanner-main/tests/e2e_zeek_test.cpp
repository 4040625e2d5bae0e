// Whole scans with network scanning on: a directory of small Zeek http, dns, ssl and x509 logs, printed
// on standard output one scanned object per record, and delivered to the test accumulator over HTTPS.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "e2e_support.hpp"

#ifndef FIXTURES_DIR
#error "FIXTURES_DIR must name the directory of the end-to-end fixtures"
#endif

namespace {

namespace fs = std::filesystem;
using e2e::describe;
using e2e::TempDir;

// The accumulator test reads its CA and client identity files from the pki directory under this
// root.
const fs::path kFixtures = FIXTURES_DIR;

// Connection fields spliced between "{" and the rest of each HTTP record, so every record carries
// ts 1700000000.123, which is dumped as MilliTime(1700000000123), and uid CAbc, which is dumped
// lowercased as "cabc".
const std::string kConn =
    R"("ts":1700000000.123,"uid":"CAbc","id.orig_h":"10.0.0.1","id.resp_h":"10.0.0.2","id.orig_p":51000,"id.resp_p":80)";

// The logs, and the dump of the metadata each of their records becomes, in line order.
struct Log {
    // A file name under the logs directory; tests use it to find the file's results by full path.
    std::string name;
    // The exact file contents.
    std::string text;
    // One expected dump per complete record, in line order.
    std::vector<std::string> metadata;
};

// Seven records in all: two in http.log, one each in dns, ssl and x509, and two in live.log. The
// dumps show how values are normalised: text is lowercased (Example.COM becomes example.com),
// seconds are rounded to milliseconds (1598377391.921726 becomes 1598377391922, and ts 1 becomes
// 1000), and the fingerprint AB:CD:EF becomes the bytes 171, 205, 239.
std::vector<Log> logs() {
    return {
        {"http.log",
         "{" + kConn + R"(,"trans_depth":1,"method":"GET","host":"Example.COM","uri":"/","status_code":200,"tags":[]})" +
             "\n{" + kConn + R"(,"method":"POST","host":"upload.example"})" + "\n",
         {"Zeek([ZeekHttp(HttpMetadata { log_metadata: LogMetadata { ts: MilliTime(1700000000123), uid: Some(\"cabc\") "
          "}, source_ip: 10.0.0.1, destination_ip: 10.0.0.2, source_port: 51000, destination_port: 80, method: "
          "Some(\"get\"), host: Some(\"example.com\") })])",
          "Zeek([ZeekHttp(HttpMetadata { log_metadata: LogMetadata { ts: MilliTime(1700000000123), uid: Some(\"cabc\") "
          "}, source_ip: 10.0.0.1, destination_ip: 10.0.0.2, source_port: 51000, destination_port: 80, method: "
          "Some(\"post\"), host: Some(\"upload.example\") })])"}},
        {"dns.log",
         R"({"ts":1591367999.2634,"uid":"CpCf","id.orig_h":"192.168.4.76","id.orig_p":53393,"id.resp_h":"fe80::1",)"
         R"("id.resp_p":53,"proto":"udp","query":"TestMyIDs.com","qtype_name":"A","answers":["31.3.245.133"],"TTLs":[3600.0]})"
         "\n",
         {"Zeek([ZeekDns(DnsMetadata { log_metadata: LogMetadata { ts: MilliTime(1591367999263), uid: Some(\"cpcf\") }, "
          "source_ip: 192.168.4.76, destination_ip: fe80::1, source_port: 53393, destination_port: 53, proto: "
          "Some(\"udp\"), query: Some(\"testmyids.com\") })])"}},
        {"ssl.log",
         R"({"ts":1598377391.921726,"uid":"CsukF","id.orig_h":"192.168.4.49","id.orig_p":56718,"id.resp_h":"13.32.202.10",)"
         R"("id.resp_p":443,"version":"TLSv12","cipher":"TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256","curve":"secp256r1",)"
         R"("server_name":"www.example.com","established":true,"cert_chain_fuids":["F2XE"]})"
         "\n",
         {"Zeek([ZeekTls(TlsMetadata { log_metadata: LogMetadata { ts: MilliTime(1598377391922), uid: Some(\"csukf\") }, "
          "crypto: TlsCryptoMetadata { cipher: Some(\"tls_ecdhe_rsa_with_aes_128_gcm_sha256\"), version: "
          "Some(\"tlsv12\"), curve: Some(P256), key_exchange: Some(Ecdh { size: 0, curve: None }), certificate_auth: "
          "Some(Rsa { size: 0 }), bulk_cipher: Some(Aes { size: 128, mode: Some(Gcm) }), hash: Some(Sha { size: 256 }) "
          "}, source_ip: Some(192.168.4.49), destination_ip: Some(13.32.202.10), source_port: Some(56718), "
          "destination_port: Some(443) })])"}},
        {"x509.log",
         R"({"ts":1,"fingerprint":"AB:CD:EF","certificate.serial":"0A1B","certificate.not_valid_before":1590969600,)"
         R"("certificate.not_valid_after":1625140800.5,"certificate.subject":"CN=www.example.com,O=Acme\\, Inc.,C=US",)"
         R"("certificate.issuer":"CN=CA","certificate.key_alg":"rsaEncryption","certificate.key_length":2048,)"
         R"("certificate.sig_alg":"sha256WithRSAEncryption","certificate.exponent":"+65537","san.dns":["www.example.com"],)"
         R"("basic_constraints.ca":false})"
         "\n",
         {"Zeek([ZeekX509(X509CryptoMetadata { log_metadata: LogMetadata { ts: MilliTime(1000), uid: None }, "
          "fingerprint: [171, 205, 239], subject_cn: {\"CommonName\": \"www.example.com\", \"CountryName\": \"us\", "
          "\"OrganizationName\": \"acme\\\\\"}, issuer_cn: {\"CommonName\": \"ca\"}, serial: \"0a1b\", valid_from: "
          "MilliTime(1590969600000), valid_to: MilliTime(1625140800500), signature_algorithm: Rsa { size: 0 }, "
          "pubkey_algorithm: Rsa { size: 2048 }, exponent: Some(65537), san_dns: [\"www.example.com\"], is_ca: "
          "Some(false) })])"}},
        // A log still being written: its last line has no line end yet and does not read, so it is left out.
        {"live.log",
         "{" + kConn + R"(,"method":"GET","host":"a.example"})" + "\n{" + kConn +
             R"(,"method":"HEAD","host":"b.example"})" + "\n{" + kConn + R"(,"method":"GE)",
         {"Zeek([ZeekHttp(HttpMetadata { log_metadata: LogMetadata { ts: MilliTime(1700000000123), uid: Some(\"cabc\") "
          "}, source_ip: 10.0.0.1, destination_ip: 10.0.0.2, source_port: 51000, destination_port: 80, method: "
          "Some(\"get\"), host: Some(\"a.example\") })])",
          "Zeek([ZeekHttp(HttpMetadata { log_metadata: LogMetadata { ts: MilliTime(1700000000123), uid: Some(\"cabc\") "
          "}, source_ip: 10.0.0.1, destination_ip: 10.0.0.2, source_port: 51000, destination_port: 80, method: "
          "Some(\"head\"), host: Some(\"b.example\") })])"}},
    };
}

// The logs in `dir`, with logs that have one bad line among good ones (which give nothing, also when the
// last line is cut as well) and a file that is no log.
void write_logs(const fs::path& dir) {
    // This directory is the scan's only included root.
    fs::create_directories(dir);
    for (const Log& log : logs()) e2e::write_file(dir / log.name, log.text);
    // A complete record; its first 40 characters make a line that does not parse.
    const std::string good = "{" + kConn + R"(,"method":"GET"})";
    // The bad line sits among three good ones; the first test's file count shows the whole file
    // gives no record.
    e2e::write_file(dir / "broken.log", good + "\n" + good + "\n" + good.substr(0, 40) + "\n" + good + "\n");
    // The bad middle line plus an unfinished last line with no line feed; as with broken.log, no
    // record comes out.
    e2e::write_file(dir / "broken-live.log", good + "\n" + good.substr(0, 40) + "\n" + good + "\n" + good.substr(0, 40));
    // Not a log, so it gives no record either.
    e2e::write_file(dir / "notes.txt", "nothing to see here\n");
}

// The caller's sink lines are appended as they are, so each must end with a line feed.
std::string config_for(const fs::path& root, const std::string& sink) {
    return "included_root_paths:\n- " + root.string() + "\nexcluded_path_regexes: []\nnetwork_scan_enabled: true\n" +
           sink;
}

// Run with the file scan on and off: the records must match either way, and every Ok line must be
// a network object.
TEST(ProgramZeekScan, PrintsOneScannedObjectPerRecord) {
    for (const char* file_scan : {"true", "false"}) {
        // A fresh directory per pass keeps the two runs' files and output apart.
        TempDir t;
        write_logs(t / "logs");
        e2e::write_file(t / "c.yaml", config_for(t / "logs", "send_to_stdout: true\nfilesystem_scan_enabled: " +
                                                                 std::string(file_scan) + "\n"));
        auto r = e2e::run_scanner({"-c", (t / "c.yaml").string()}, e2e::in(t.path()));
        ASSERT_TRUE(r.exited && r.status == 0) << describe(r);
        e2e::expect_only_progress(r.err);

        // The objects of one file come together, in line order; the files in listing order.
        std::map<std::string, std::vector<std::string>> by_file;
        for (const std::string& line : e2e::ok_lines(r.out)) {
            const std::string head = "Ok(Network(NetworkLogScannedObject { file_info: FileInfo { file_path: \"";
            // rfind at position 0 tests whether the line starts with head.
            ASSERT_EQ(line.rfind(head, 0), 0u) << line;
            // The path runs up to the next quote.
            const std::string path = line.substr(head.size(), line.find('"', head.size()) - head.size());
            const std::size_t at = line.find(", metadata: ");
            ASSERT_NE(at, std::string::npos) << line;
            ASSERT_TRUE(line.ends_with(" }))")) << line;
            // 12 is the length of ", metadata: " and 4 is the length of the closing " }))", so
            // what is left is the bare "Zeek([...])" dump.
            by_file[path].push_back(line.substr(at + 12, line.size() - at - 12 - 4));
            // The size is the file's size on disk; for live.log it includes the unfinished last
            // line.
            const std::string size = "file_size: Some(" + std::to_string(fs::file_size(path)) + "), file_permissions: Some(";
            EXPECT_NE(line.find(size), std::string::npos) << line;
        }
        // Only the five logs with complete records appear; broken.log, broken-live.log and
        // notes.txt add no path.
        ASSERT_EQ(by_file.size(), logs().size()) << r.out;
        for (const Log& log : logs()) EXPECT_EQ(by_file[(t / "logs" / log.name).string()], log.metadata) << log.name;
        // 7 is 2 + 1 + 1 + 1 + 2, the complete records of logs().
        EXPECT_NE(r.out.find("\n  extracted_metadata_count: 7 -- "), std::string::npos) << r.out;
    }
}

// Here the sink is the accumulator over HTTPS, with no standard-output sink.
TEST(ProgramZeekScan, DeliversTheRecordsToTheAccumulatorOverHttps) {
    TempDir t;
    write_logs(t / "logs");
    // A certificate valid until a time beyond the last instant a MilliTime can be written as a date: its
    // request cannot be written, which the sink reports on standard error before it goes on.
    e2e::write_file(t / "logs" / "far.log",
                    R"({"ts":2,"fingerprint":"00","certificate.not_valid_before":0,"certificate.not_valid_after":9e15})"
                    "\n");
    const fs::path record = t / "requests.jsonl";
    // Started before the config is written, because the config needs its port.
    e2e::TestAccumulator accumulator(record, kFixtures / "pki");
    ASSERT_GT(accumulator.port(), 0) << "the test accumulator did not start";
    const fs::path pki = kFixtures / "pki";
    // ca_file checks the server; identity_file is the client certificate the server asks for.
    e2e::write_file(t / "c.yaml", config_for(t / "logs", "ca_file: " + (pki / "ca-cert.pem").string() +
                                                             "\nidentity_file: " + (pki / "identity.pem").string() +
                                                             "\nhost: 127.0.0.1\nport: " +
                                                             std::to_string(accumulator.port()) + "\n"));
    auto r = e2e::run_scanner({"-c", (t / "c.yaml").string()}, e2e::in(t.path()));
    ASSERT_TRUE(r.exited && r.status == 0) << describe(r);
    // There is no standard-output sink, so no Ok lines are printed.
    EXPECT_TRUE(e2e::ok_lines(r.out).empty()) << r.out;
    const std::string unwritable =
        "AccumulatorClientError { message: \"Couldn't send out a scanned object\", cause: HttpClientError { message: "
        "\"Error sending scanned object metadata: AccumulateMetadataRequest {";
    // The error text includes the request, so the search for the MilliTime below starts here.
    const std::size_t at = r.err.find(unwritable);
    ASSERT_NE(at, std::string::npos) << r.err;
    // Searching again from at + 1 finds nothing, so the error appears exactly once.
    EXPECT_EQ(r.err.find(unwritable, at + 1), std::string::npos) << r.err;
    // 9e15 seconds times 1000 is 9000000000000000000 milliseconds.
    EXPECT_NE(r.err.find("MilliTime(9000000000000000000)", at), std::string::npos) << r.err;
    // 8: the seven records sent, plus far.log's record, which was extracted but could not be sent.
    EXPECT_NE(r.out.find("\n  extracted_metadata_count: 8 -- "), std::string::npos) << r.out;
    // The record that could not be sent is counted as the scan's one sink error.
    EXPECT_TRUE(r.out.ends_with("\n  sink_errors_count: 1\n\n")) << r.out;

    const auto requests = e2e::requests_of(record);
    // far.log's record never reaches the server, so 1 + 7 + 1.
    ASSERT_EQ(requests.size(), 9u) << e2e::read_file(record);  // registration, seven records, completion
    EXPECT_EQ(requests.front()["path"], "/v1/register_new_scan");
    EXPECT_EQ(requests.back()["path"], "/v1/report_scan_completed");
    // The bodies in their own key order.
    std::map<std::string, std::vector<nlohmann::ordered_json>> by_file;
    // Skips the first and last requests, the registration and the completion.
    for (std::size_t i = 1; i + 1 < requests.size(); ++i) {
        const auto& q = requests[i];
        EXPECT_EQ(q["path"], "/v1/accumulate_metadata");
        EXPECT_TRUE(q["violations"].empty()) << q.dump();
        // ordered_json keeps the body's key order, so the dump compared below also checks the
        // order ("$type" first).
        const auto body = nlohmann::ordered_json::parse(q["body"].get<std::string>());
        const auto& network = body["scanned_object"]["Network"];
        // Each request carries exactly one Zeek item.
        ASSERT_EQ(network["metadata"]["zeek"].size(), 1u) << q.dump();
        by_file[network["file_info"]["file_path"].get<std::string>()].push_back(network["metadata"]["zeek"][0]);
    }
    const auto& http = by_file[(t / "logs" / "http.log").string()];
    ASSERT_EQ(http.size(), 2u);
    // ts 1700000000.123 is the instant 2023-11-14 22:13:20.123 UTC, written in compact form.
    EXPECT_EQ(http[0].dump(),
              R"({"$type":"zeek_http","log_metadata":{"ts":"20231114T221320.123Z","uid":"cabc"},"source_ip":"10.0.0.1",)"
              R"("destination_ip":"10.0.0.2","source_port":51000,"destination_port":80,"method":"get","host":"example.com"})");
    EXPECT_EQ(http[1]["method"], "post");
    const auto& tls = by_file[(t / "logs" / "ssl.log").string()];
    ASSERT_EQ(tls.size(), 1u);
    EXPECT_EQ(tls[0]["$type"], "zeek_tls");
    EXPECT_EQ(tls[0]["cipher"], "tls_ecdhe_rsa_with_aes_128_gcm_sha256");
    // Unlike the debug dump, the TLS crypto fields sit directly in the item, with no nested
    // "crypto" object.
    EXPECT_FALSE(tls[0].contains("crypto"));
    EXPECT_EQ(tls[0]["bulk_cipher"].dump(), R"({"aes":{"size":128,"mode":"Gcm"}})");
    const auto& x509 = by_file[(t / "logs" / "x509.log").string()];
    ASSERT_EQ(x509.size(), 1u);
    // The fingerprint goes out as its bytes, not as hex text.
    EXPECT_EQ(x509[0]["fingerprint"].dump(), "[171,205,239]");
    // 1625140800.5 seconds is 2021-07-01 12:00:00.500 UTC.
    EXPECT_EQ(x509[0]["valid_to"], "20210701T120000.500Z");
    // A record with no uid sends null.
    EXPECT_EQ(x509[0]["log_metadata"]["uid"], nullptr);
    EXPECT_EQ(by_file[(t / "logs" / "dns.log").string()].size(), 1u);
    EXPECT_EQ(by_file[(t / "logs" / "live.log").string()].size(), 2u);
    // count is used rather than operator[], which would insert an empty entry.
    EXPECT_EQ(by_file.count((t / "logs" / "far.log").string()), 0u);
}

}  // namespace
