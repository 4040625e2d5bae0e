/*
 * Tests that StdoutSink writes a host header and then one line per scanned item to descriptor 1,
 * and that it stops on a failed write. Successful items are printed as "Ok(" plus their
 * model_types::dump, and errors as "Err(...)" with escaped quotes. Each call to
 * consume_scanned_metadata gets a host, a pull-based item stream and an empty third argument. The
 * checks either capture descriptor 1 and compare the exact text, or point descriptor 1 at outputs
 * that reject writes and inspect the returned StdoutWriteError. They also count how many items the
 * sink pulled before it stopped.
 */
#include "sink_impls/stdout_sink.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include "captured_fd.hpp"
#include "sample_objects.hpp"

using sink_impls::stdout_sink::StdoutSink;
using sink_traits::ScanItem;
namespace core = scanner_core_traits::types;

// The first item's path holds a line feed and the second item's message holds quotes, so the
// expected text shows that both are escaped and each item stays on one line.
TEST(StdoutSink, PrintsTheHostHeaderThenEveryItemInOrder) {
    std::vector<ScanItem> items;
    items.emplace_back(fs_accumulator_test::key_file_object("/etc/k\ney"));
    items.emplace_back(std::unexpected(core::misc_error("No \"PEM\" blocks")));
    items.emplace_back(fs_accumulator_test::http_log_object("/var/log/http.log", 1700000000123));
    const std::string first = model_types::dump(fs_accumulator_test::key_file_object("/etc/k\ney"));
    const std::string third = model_types::dump(fs_accumulator_test::http_log_object("/var/log/http.log", 1700000000123));

    // Whatever reaches descriptor 1 from here until take() is the text compared below.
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
    // rfind with position 0 is a starts-with check: the http log object dumps as a Network variant
    // whose file path comes first.
    EXPECT_EQ(third.rfind("Network(NetworkLogScannedObject { file_info: FileInfo { file_path: \"/var/log/http.log\"", 0), 0u);
}

TEST(StdoutSink, EmptyStreamAndHostWithoutAddressesGiveTheBareHeader) {
    // The fields are given in the order machine id, hostname, addresses, OS version. Only the
    // hostname comes out quoted and escaped, while the machine id and OS version are printed as
    // they are.
    fs_scan_models::HostInfo host{"id \"raw\"", "plain", {}, "OS \\ raw"};
    CapturedFd out(1);
    auto r = StdoutSink().consume_scanned_metadata(host, model_types::empty_stream<ScanItem>(), {});
    const std::string text = out.take();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(text, "Hostname: \"plain\"\nnon-local IPs: []\nMachine id: id \"raw\"\nOS Version: OS \\ raw\n\n");
}

// Standard output that does not take what the sink writes, from the start or in the middle of a long record: the
// sink stops there, pulls nothing more and fails with the write's error.
TEST(StdoutSink, StandardOutputThatFailsEndsTheCallWithTheWritesError) {
    using namespace fs_scan_models;
    // Five thousand copies of the metadata make one record longer than 256 KiB, which is more than
    // the pipe reader below takes before it leaves.
    OnPremAgentScannedObject big = fs_accumulator_test::key_file_object("/many.pem");
    CryptographicMetadata& metadata = std::get<scanned::Filesystem>(big.v).value.metadata;
    metadata = cm::Multiple{std::vector<CryptographicMetadata>(5000, metadata.clone())};

    struct Case {
        const char* name;
        std::function<int()> open_output;  // the descriptor standard output becomes
        model_types::IoErrorKind kind;
        bool pulls_some;
    };
    // The reader thread is declared outside the cases so that one case can start it and the loop
    // can join it after restoring standard output.
    std::thread reader;
    // When pulls_some is false, the header write already fails (ENOSPC on /dev/full, or a closed
    // read end), so no item is pulled.
    const Case cases[] = {
        {"a full disk", [] { return ::open("/dev/full", O_WRONLY); }, model_types::IoErrorKind::StorageFull, false},
        {"a pipe closed before anything was written",
         [] {
             int fds[2];
             if (::pipe(fds) != 0) return -1;
             ::close(fds[0]);
             return fds[1];
         },
         model_types::IoErrorKind::BrokenPipe, false},
        // The reader takes 100 KiB, some of the first long record, and goes away.
        {"a pipe its reader closes in the middle of a record",
         [&reader] {
             int fds[2];
             if (::pipe(fds) != 0) return -1;
             reader = std::thread([in = fds[0]] {
                 char buf[4096];
                 std::size_t got = 0;
                 // Reading stops after 100 KiB, inside the first record, so that record is pulled
                 // and its write fails part of the way through.
                 while (got < 100 * 1024) {
                     const ssize_t n = ::read(in, buf, sizeof buf);
                     if (n <= 0) break;
                     got += static_cast<std::size_t>(n);
                 }
                 ::close(in);
             });
             return fds[1];
         },
         model_types::IoErrorKind::BrokenPipe, true},
    };
    for (const auto& c : cases) {
        const int output = c.open_output();
        ASSERT_GE(output, 0) << c.name;
        // Buffered stdio output is flushed first so that it reaches the real standard output and
        // not the failing one.
        std::fflush(stdout);
        // Descriptor 1 is saved, pointed at the test output, and the extra descriptor is closed,
        // because dup2 keeps its own copy.
        const int saved = dup(1);
        dup2(output, 1);
        close(output);
        int pulled = 0;
        // The stream yields up to 100 copies of the big record, and pulled records how many the
        // sink asked for.
        auto stream = model_types::stream_from_fn<ScanItem>([&pulled, &big]() -> std::optional<ScanItem> {
            if (pulled == 100) return std::nullopt;
            ++pulled;
            return ScanItem(big);
        });
        auto r = StdoutSink().consume_scanned_metadata(fs_accumulator_test::sample_host(), std::move(stream), {});
        // Standard output is restored before any assertion, so gtest's own messages are not
        // written to the failing output.
        dup2(saved, 1);
        close(saved);
        if (reader.joinable()) reader.join();
        ASSERT_FALSE(r.has_value()) << c.name;
        const auto* failed = r.error().get_if<sink_traits::types::StdoutWriteError>();
        ASSERT_NE(failed, nullptr) << c.name << ": " << r.error().to_string();
        EXPECT_EQ(failed->cause.kind(), c.kind) << c.name << ": " << r.error().to_string();
        // A raw OS error shows that the failure came from the system write itself.
        EXPECT_TRUE(failed->cause.raw_os_error().has_value()) << c.name;
        // Nothing after the record standard output did not take.
        EXPECT_EQ(pulled, c.pulls_some ? 1 : 0) << c.name;
    }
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
    // The record must exceed 256 KiB so that it is written in several parts.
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
    // The whole output must be the header, then the big record's exact dump line, then the next
    // item. This shows that splitting the record into parts neither dropped nor added any bytes.
    EXPECT_EQ(text, header + line + "Ok(" + model_types::dump(fs_accumulator_test::key_file_object("/k")) + ")\n");
}
