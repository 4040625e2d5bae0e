#include "sink_impls/stdout_sink.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "captured_fd.hpp"
#include "sample_objects.hpp"

using sink_impls::stdout_sink::StdoutSink;
using sink_traits::ScanItem;
namespace core = scanner_core_traits::types;

TEST(StdoutSink, PrintsTheHostHeaderThenEveryItemInOrder) {
    std::vector<ScanItem> items;
    items.emplace_back(fs_accumulator_test::key_file_object("/etc/k\ney"));
    items.emplace_back(std::unexpected(core::misc_error("No \"PEM\" blocks")));
    items.emplace_back(fs_accumulator_test::http_log_object("/var/log/http.log", 1700000000123));
    const std::string first = model_types::dump(fs_accumulator_test::key_file_object("/etc/k\ney"));
    const std::string third = model_types::dump(fs_accumulator_test::http_log_object("/var/log/http.log", 1700000000123));

    CapturedFd out(1);
    auto r = StdoutSink().consume_scanned_metadata(fs_accumulator_test::sample_host(),
                                                   model_types::stream_from_vector(std::move(items)), {});
    const std::string text = out.take();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(text,
              "Hostname: \"h\\\"x\\\\\"\n"
              "non-local IPs: [\"10.0.0.5\", \"fe80::1\"]\n"
              "Machine id: m1\n"
              "OS Version: Debian 12\n"
              "\n"
              "Ok(" + first + ")\n"
              "Err(MiscError { message: \"No \\\"PEM\\\" blocks\" })\n"
              "Ok(" + third + ")\n");
    // The object lines are one line each, the path's line feed escaped.
    EXPECT_NE(first.find("\"/etc/k\\ney\""), std::string::npos);
    EXPECT_EQ(third.rfind("Network(NetworkLogScannedObject { file_info: FileInfo { file_path: \"/var/log/http.log\"", 0), 0u);
}

TEST(StdoutSink, EmptyStreamAndHostWithoutAddressesGiveTheBareHeader) {
    fs_scan_models::HostInfo host{"id \"raw\"", "plain", {}, "OS \\ raw"};
    CapturedFd out(1);
    auto r = StdoutSink().consume_scanned_metadata(host, model_types::empty_stream<ScanItem>(), {});
    const std::string text = out.take();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(text, "Hostname: \"plain\"\nnon-local IPs: []\nMachine id: id \"raw\"\nOS Version: OS \\ raw\n\n");
}

TEST(StdoutSink, ClosedPipeNeitherCrashesNorFails) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    std::fflush(stdout);
    const int saved = dup(1);
    dup2(fds[1], 1);
    close(fds[1]);
    int pulled = 0;
    auto stream = model_types::stream_from_fn<ScanItem>([&pulled]() -> std::optional<ScanItem> {
        if (pulled == 1000) return std::nullopt;
        ++pulled;
        return ScanItem(fs_accumulator_test::key_file_object("/k"));
    });
    int undelivered = 0;
    auto r = StdoutSink().consume_scanned_metadata(fs_accumulator_test::sample_host(), std::move(stream),
                                                   [&undelivered] { ++undelivered; });
    dup2(saved, 1);
    close(saved);
    EXPECT_TRUE(r.has_value());
    EXPECT_EQ(undelivered, 0);  // standard output is no delivery that the scan counts
    // Nobody reads a closed pipe: the sink stopped pulling once it found out.
    EXPECT_LT(pulled, 1000);
}

// A record longer than the sink writes at once (a file of thousands of findings) is written in parts as it is
// made: the line is the record's dump exactly, and the next item follows on a line of its own.
TEST(StdoutSink, ALongRecordWrittenInPartsIsItsDumpExactly) {
    using namespace fs_scan_models;
    OnPremAgentScannedObject big = fs_accumulator_test::key_file_object("/many.pem");
    CryptographicMetadata& metadata = std::get<scanned::Filesystem>(big.v).value.metadata;
    std::vector<CryptographicMetadata> many(5000, metadata.clone());
    metadata = cm::Multiple{std::move(many)};
    const std::string line = "Ok(" + model_types::dump(big) + ")\n";
    ASSERT_GT(line.size(), 256u * 1024);
    std::vector<ScanItem> items;
    items.emplace_back(big);
    items.emplace_back(fs_accumulator_test::key_file_object("/k"));

    CapturedFd out(1);
    auto r = StdoutSink().consume_scanned_metadata(fs_accumulator_test::sample_host(),
                                                   model_types::stream_from_vector(std::move(items)), {});
    const std::string text = out.take();
    ASSERT_TRUE(r.has_value());
    const std::string header = sink_impls::stdout_sink::host_header(fs_accumulator_test::sample_host());
    EXPECT_EQ(text, header + line + "Ok(" + model_types::dump(fs_accumulator_test::key_file_object("/k")) + ")\n");
}
