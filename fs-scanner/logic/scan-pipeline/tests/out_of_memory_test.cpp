// Memory that runs out while a file is read through the real framework (the cached reader, the match and extract
// phases, the file extractors): the file is one error item and the scan goes on, with read-ahead or without;
// a preparation ahead that runs out of memory leaves nothing half done, and the file is inspected at its turn.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "model_types/dump.hpp"
#include "scan_pipeline/scan_chain.hpp"
#include "scanner_core_common_impls/content_readers/local_file_readers.hpp"
#include "scanner_core_common_impls/extractors/extractor_list.hpp"
#include "test_support/temp_dir.hpp"

using namespace std::chrono_literals;
using dal_traits::PathItem;
using scanner_core_traits::ChunkItem;
using scanner_core_traits::IoError;

namespace {

IoError out_of_memory() {
    return IoError::custom(model_types::IoErrorKind::OutOfMemory, "out of memory while reading the file");
}

// How the reads of one file go: its bytes, how many of its first whole reads fail for want of memory, whether
// its head read does, and how long the head read takes.
struct Script {
    std::string bytes;
    int whole_reads_failing = 0;
    bool head_fails = false;
    std::chrono::milliseconds slow_head{0};
    // Filled in: the threads on which a whole read failed.
    std::mutex mutex;
    std::vector<std::thread::id> failed_on;
};

// A file held in memory; its reads go as its script says.
class ScriptedReader final : public scanner_core_traits::ContentReader {
public:
    explicit ScriptedReader(std::shared_ptr<Script> script) : script_(std::move(script)) {}

    scanner_core_traits::ChunkStream read() const override {
        {
            std::lock_guard lock(script_->mutex);
            if (script_->whole_reads_failing > 0) {
                --script_->whole_reads_failing;
                script_->failed_on.push_back(std::this_thread::get_id());
                return model_types::stream_of_one<ChunkItem>(std::unexpected(out_of_memory()));
            }
        }
        return chunks(script_->bytes);
    }
    scanner_core_traits::FileHead read_head(std::uint64_t limit) const override {
        std::this_thread::sleep_for(script_->slow_head);
        if (script_->head_fails)
            return {size(), model_types::stream_of_one<ChunkItem>(std::unexpected(out_of_memory())), true};
        return {size(), chunks(script_->bytes.substr(0, static_cast<std::size_t>(limit))), true};
    }
    scanner_core_traits::SizeResult size() const override {
        return std::optional<std::uint64_t>(script_->bytes.size());
    }
    std::expected<fs_scan_models::Permissions, IoError> permissions() const override {
        return fs_scan_models::Permissions{};
    }
    std::expected<scanner_core_traits::UtcDateTime, IoError> modification_date_time() const override {
        return scanner_core_traits::UtcDateTime{1, 0};
    }
    std::optional<std::uint64_t> head_size() const override { return script_->bytes.size(); }

private:
    static scanner_core_traits::ChunkStream chunks(const std::string& text) {
        return model_types::stream_of_one<ChunkItem>(
            scanner_core_traits::Chunk(scanner_core_traits::ByteVector(text.begin(), text.end())));
    }
    std::shared_ptr<Script> script_;
};

struct Scan {
    std::vector<std::string> items;
    std::uint64_t errors = 0;
};

// Scans the paths in order, each read as `scripts` says, with the real file extractors.
Scan scan(const std::vector<std::string>& paths, const std::map<std::string, std::shared_ptr<Script>>& scripts,
          scan_pipeline::ReadAheadOptions read_ahead) {
    test_support::TempDir dir;
    dir.write("c.yaml", "");
    auto services = *scan_pipeline::watchdog::start_watchdog_services((dir / "c.yaml").string(),
                                                                      {std::chrono::hours(1), std::chrono::hours(1)}, [](int) {});
    auto metrics = std::make_shared<scan_pipeline::metrics::ScanMetrics>();
    std::vector<PathItem> items(paths.begin(), paths.end());
    auto factory = [&scripts](const std::filesystem::path& p) -> std::unique_ptr<scanner_core_traits::ContentReader> {
        return std::make_unique<scanner_core_common_impls::CachedFileReader<ScriptedReader>>(
            ScriptedReader(scripts.at(p.native())));
    };
    auto extractors = scanner_core_common_impls::extractors::make_file_extractor_list();
    auto chain = scan_pipeline::build_scan_chain(model_types::stream_from_vector(std::move(items)), factory,
                                                 scan_pipeline::Extractors(extractors.begin(), extractors.end()),
                                                 services.watchdog, services.manager, metrics, read_ahead);
    Scan out;
    while (auto item = chain->next()) out.items.push_back(model_types::dump(*item));
    out.errors = metrics->get_extraction_errors_count();
    return out;
}

const std::string kCertificate = test_support::read_file(CORE_FIXTURES_DIR "/cert.pem");

std::shared_ptr<Script> file(std::string bytes) {
    auto s = std::make_shared<Script>();
    s->bytes = std::move(bytes);
    return s;
}

std::string oom_item(const std::string& path) {
    return "Err(MiscError { message: \"`perform_local_fs_scan()`: Out of memory while inspecting file \\\"" + path +
           "\\\"\" })";
}

}  // namespace

// A large PEM file whose whole read (or head read) finds no memory, and a small certificate after it: the large
// file is one error item, counted, and the certificate gives its record, with read-ahead or without.
TEST(OutOfMemory, ALargeFileIsOneErrorItemAndTheCertificateAfterItGivesItsRecord) {
    const Scan reference = scan({"/small.pem"}, {{"/small.pem", file(kCertificate)}}, {});
    ASSERT_EQ(reference.items.size(), 1u);
    ASSERT_TRUE(reference.items[0].starts_with("Ok(Filesystem(")) << reference.items[0];
    for (const bool head : {false, true}) {
        for (const auto options : {scan_pipeline::ReadAheadOptions{}, scan_pipeline::ReadAheadOptions{16, 2, 1 << 20}}) {
            SCOPED_TRACE(std::string(head ? "head read" : "whole read") + (options.files ? ", read-ahead" : ""));
            auto big = file(kCertificate + kCertificate + kCertificate);
            if (head) big->head_fails = true;
            else big->whole_reads_failing = 1 << 20;
            const Scan got = scan({"/big.pem", "/small.pem"}, {{"/big.pem", big}, {"/small.pem", file(kCertificate)}}, options);
            EXPECT_EQ(got.items, (std::vector<std::string>{oom_item("/big.pem"), reference.items[0]}));
            EXPECT_EQ(got.errors, 1u);
        }
    }
}

// The first whole read of a file prepared ahead finds no memory on a worker: at its turn the file is inspected
// anew and gives its record, as the next one does.
TEST(OutOfMemory, AFileWhosePreparationAheadRanOutOfMemoryIsInspectedAtItsTurn) {
    const Scan reference = scan({"/a.pem", "/b.pem"}, {{"/a.pem", file(kCertificate)}, {"/b.pem", file(kCertificate)}}, {});
    ASSERT_EQ(reference.items.size(), 2u);
    auto first = file("not a certificate\n");
    first->slow_head = 200ms;  // the chain's thread is inside it while the workers prepare the next files
    auto a = file(kCertificate);
    a->whole_reads_failing = 1;
    const Scan got = scan({"/first", "/a.pem", "/b.pem"},
                          {{"/first", first}, {"/a.pem", a}, {"/b.pem", file(kCertificate)}}, {16, 2, 1 << 20});
    EXPECT_EQ(got.items, reference.items);
    EXPECT_EQ(got.errors, 0u);
    ASSERT_EQ(a->failed_on.size(), 1u);
    EXPECT_NE(a->failed_on[0], std::this_thread::get_id()) << "the failed read was not ahead, on a worker";
}
