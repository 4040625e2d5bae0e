#include "scan_pipeline/scan_chain.hpp"

#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "model_types/text.hpp"

namespace scan_pipeline {

namespace {

using fs_scan_models::FileInfo;
using fs_scan_models::OnPremAgentScannedObject;
using scanner_core_traits::IoError;
using scanner_core_traits::types::ContentReaderError;
using scanner_core_traits::types::DalError;
using scanner_core_traits::types::Error;

constexpr std::uint64_t kWatchdogKey = 0;

// What one file needs while its items are taken.
struct FileContext {
    std::filesystem::path path;
    std::string text;
    std::unique_ptr<scanner_core_traits::ContentReader> reader;
    std::mutex storage_mutex;
    scanner_core_traits::FileStorageMap storage;
    std::size_t next_extractor = 0;
    // The finding whose objects are being handed out, and the next record of a network finding.
    std::optional<scanner_core_traits::Finding> finding;
    std::size_t next_record = 0;
    // File attributes, looked up at the first object and kept for the others.
    std::optional<scanner_core_traits::SizeResult> size;
    std::optional<std::expected<fs_scan_models::Permissions, IoError>> permissions;
    std::optional<std::expected<scanner_core_traits::UtcDateTime, IoError>> modified;
};

class ScanChain final : public model_types::Stream<ScanItem> {
public:
    ScanChain(dal_traits::PathStream paths, ReaderFactory reader_factory, Extractors extractors,
              std::shared_ptr<watchdog::ScanWatchdog> watchdog,
              std::shared_ptr<const watchdog::DeadLetterManager> dead_letters,
              std::shared_ptr<metrics::ScanMetrics> metrics)
        : paths_(std::move(paths)),
          reader_factory_(std::move(reader_factory)),
          extractors_(std::move(extractors)),
          watchdog_(std::move(watchdog)),
          dead_letters_(std::move(dead_letters)),
          metrics_(std::move(metrics)) {}

    std::optional<ScanItem> next() override {
        for (;;) {
            if (file_) {
                if (std::optional<ScanItem> item = next_of_file(*file_)) {
                    if (!item->has_value()) metrics_->inc_extraction_errors_count();
                    return leave(std::move(*item));
                }
                file_.reset();
                continue;
            }
            if (ended_ || !paths_) return std::nullopt;
            std::optional<dal_traits::PathItem> path_item = paths_->next();
            if (!path_item) {
                ended_ = true;
                return std::nullopt;
            }
            if (!path_item->has_value()) {
                return leave(std::unexpected(Error{DalError{
                    "`perform_local_fs_scan()`: DAL error while scanning filesystem", std::move(path_item->error())}}));
            }
            std::filesystem::path path = std::move(**path_item);
            std::string text = model_types::path_to_text(path);
            if (watchdog_->on_work_start(kWatchdogKey, text)) {
                ended_ = true;  // the watchdog stopped accepting work: no further path is taken
                return std::nullopt;
            }
            if (dead_letters_->is_dead_listed(text)) continue;
            file_ = std::make_unique<FileContext>();
            file_->reader = reader_factory_(path);
            file_->path = std::move(path);
            file_->text = std::move(text);
        }
    }

private:
    ScanItem leave(ScanItem item) {
        watchdog_->on_work_end(kWatchdogKey);
        return item;
    }

    // The next item of the file's own stream, or nullopt once every extractor has been asked.
    std::optional<ScanItem> next_of_file(FileContext& f) {
        for (;;) {
            if (f.finding) {
                if (std::optional<OnPremAgentScannedObject> object = next_object(f)) return with_attributes(f, std::move(*object));
                f.finding.reset();
            }
            if (f.next_extractor >= extractors_.size() || !f.reader) return std::nullopt;
            const scanner_core_traits::MatchAndExtract& extractor = *extractors_[f.next_extractor++];
            scanner_core_traits::ExtractResult result = scanner_core_traits::OptionalFinding{};
            {
                std::lock_guard lock(f.storage_mutex);
                if (!extractor.matches(f.path, *f.reader, f.storage)) continue;
                metrics_->inc_inspected_entries_count();
                result = extractor.extract(f.path, *f.reader, f.storage);
            }
            if (!result) return ScanItem(std::unexpected(std::move(result.error())));
            if (!*result) continue;
            f.finding = std::move(**result);
            f.next_record = 0;
        }
    }

    // The next scanned object of the finding being handed out.
    std::optional<OnPremAgentScannedObject> next_object(FileContext& f) {
        FileInfo info{f.text, std::nullopt, std::nullopt, 0};
        if (auto* file_metadata = f.finding->as_file_metadata()) {
            if (f.next_record++ > 0) return std::nullopt;
            metrics_->inc_extracted_metadata_count();
            return OnPremAgentScannedObject{fs_scan_models::scanned::Filesystem{
                fs_scan_models::FilesystemScannedObject{std::move(info), std::move(*file_metadata)}}};
        }
        if (auto* network = f.finding->as_network_metadata()) {
            auto& records = network->records();
            if (f.next_record >= records.size()) return std::nullopt;
            metrics_->inc_extracted_metadata_count();
            fs_scan_models::CryptographicNetworkMetadata one{
                fs_scan_models::netmeta::Zeek{std::vector<fs_scan_models::ZeekMetadata>{records[f.next_record++]}}};
            return OnPremAgentScannedObject{fs_scan_models::scanned::Network{
                fs_scan_models::NetworkLogScannedObject{std::move(info), std::move(one)}}};
        }
        return std::nullopt;
    }

    ScanItem read_failure(const FileContext& f, const char* suffix, IoError cause) {
        return std::unexpected(Error{ContentReaderError{
            "`perform_local_fs_scan()`: Error reading file " + model_types::path_dump(f.path) + suffix, std::move(cause)}});
    }

    ScanItem with_attributes(FileContext& f, OnPremAgentScannedObject object) {
        FileInfo& info = object.file_info();
        if (!f.size) f.size = f.reader->size();
        if (!*f.size) return read_failure(f, " size", f.size->error());
        info.file_size = **f.size;
        if (!f.permissions) f.permissions = f.reader->permissions();
        if (!*f.permissions) return read_failure(f, " permissions", f.permissions->error());
        info.file_permissions = **f.permissions;
        if (!f.modified) f.modified = f.reader->modification_date_time();
        if (!*f.modified) return read_failure(f, " modification date", f.modified->error());
        info.modification_unix_millis = (*f.modified)->unix_millis();
        return object;
    }

    dal_traits::PathStream paths_;
    ReaderFactory reader_factory_;
    Extractors extractors_;
    std::shared_ptr<watchdog::ScanWatchdog> watchdog_;
    std::shared_ptr<const watchdog::DeadLetterManager> dead_letters_;
    std::shared_ptr<metrics::ScanMetrics> metrics_;
    std::unique_ptr<FileContext> file_;
    bool ended_ = false;
};

}  // namespace

ScanStream build_scan_chain(dal_traits::PathStream paths, ReaderFactory reader_factory, Extractors extractors,
                            std::shared_ptr<watchdog::ScanWatchdog> watchdog,
                            std::shared_ptr<const watchdog::DeadLetterManager> dead_letters,
                            std::shared_ptr<metrics::ScanMetrics> metrics) {
    return std::make_unique<ScanChain>(std::move(paths), std::move(reader_factory), std::move(extractors),
                                       std::move(watchdog), std::move(dead_letters), std::move(metrics));
}

}  // namespace scan_pipeline
