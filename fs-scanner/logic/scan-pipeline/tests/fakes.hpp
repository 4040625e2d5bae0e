/*
 * Test doubles for the pipeline's neighbours. FakeReader answers size, permissions and
 * modification time from settable fields and counts each call in a ReaderCalls that a test shares
 * across readers. FakeExtractor answers matches and extract through std::function members and logs
 * each call. Two helpers build a file finding and a network finding with a chosen number of DNS
 * records.
 */
#pragma once
// Fakes of the pipeline's neighbours: a content reader with fixed answers and a scripted extractor.

#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "fs_scan_models/on_prem_metadata.hpp"
#include "scanner_core_traits/content_reader.hpp"
#include "scanner_core_traits/match_extract.hpp"

namespace scan_pipeline_test {

using scanner_core_traits::IoError;

// Counters shared by all readers a test wires to them, so calls can be counted across every reader
// made; only three of the four are incremented here.
struct ReaderCalls {
    int made = 0, size = 0, permissions = 0, modified = 0;
};

struct FakeReader final : scanner_core_traits::ContentReader {
    // Must be set before size(), permissions() or modification_date_time() is called, because each
    // of them dereferences it.
    std::shared_ptr<ReaderCalls> calls;
    scanner_core_traits::SizeResult size_result = std::optional<std::uint64_t>(42);
    std::expected<fs_scan_models::Permissions, IoError> permissions_result = fs_scan_models::Permissions{};
    std::expected<scanner_core_traits::UtcDateTime, IoError> modified_result = scanner_core_traits::UtcDateTime{1, 999'999'999};
    std::optional<std::uint64_t> head_size_result = 42;
    std::function<void()> on_close;  // called when the reader is dropped, as a real one closes its file
    bool permissions_run_out_of_memory = false;  // permissions() throws std::bad_alloc

    // Runs on_close when it is set, so a test sees the moment the pipeline drops the reader.
    ~FakeReader() override {
        if (on_close) on_close();
    }

    // Always returns an empty content stream. read() and head_size() are not counted.
    scanner_core_traits::ChunkStream read() const override { return model_types::empty_stream<scanner_core_traits::ChunkItem>(); }
    scanner_core_traits::SizeResult size() const override {
        ++calls->size;
        return size_result;
    }
    std::expected<fs_scan_models::Permissions, IoError> permissions() const override {
        ++calls->permissions;
        // The count is taken before the throw, so a call that runs out of memory still shows in
        // calls.
        if (permissions_run_out_of_memory) throw std::bad_alloc();
        return permissions_result;
    }
    std::expected<scanner_core_traits::UtcDateTime, IoError> modification_date_time() const override {
        ++calls->modified;
        return modified_result;
    }
    std::optional<std::uint64_t> head_size() const override { return head_size_result; }
};

// Answers per path; records "<name>.matches:<path>" and "<name>.extract:<path>" in `log`.
struct FakeExtractor final : scanner_core_traits::MatchAndExtract {
    std::string name;
    std::shared_ptr<std::vector<std::string>> log;
    // match decides what matches() returns and found gives extract()'s result; both must be set
    // before the extractor is used.
    std::function<bool(const std::string&)> match;
    std::function<scanner_core_traits::ExtractResult(const std::string&)> found;

    bool matches(const std::filesystem::path& path, const scanner_core_traits::ContentReader&,
                 scanner_core_traits::FileStorageMap& storage) const override {
        log->push_back(name + ".matches:" + path.native());
        storage[name] = std::make_shared<int>(1);  // every extractor of a file sees the same map
        return match(path.native());
    }
    scanner_core_traits::ExtractResult extract(const std::filesystem::path& path, const scanner_core_traits::ContentReader&,
                                               scanner_core_traits::FileStorageMap& storage) const override {
        // The storage size in the log line shows how many distinct extractor names had run
        // matches() on this file before this extract.
        log->push_back(name + ".extract:" + path.native() + " storage=" + std::to_string(storage.size()));
        return found(path.native());
    }
};

inline fs_scan_models::CryptographicMetadata a_file_finding() {
    return fs_scan_models::CryptographicMetadata{fs_scan_models::cm::SymmetricKey{}};
}

// Records get source ports 1 to records, so each one differs. Zero records gives an empty Zeek
// list.
inline fs_scan_models::CryptographicNetworkMetadata a_network_finding(int records) {
    std::vector<fs_scan_models::ZeekMetadata> v;
    for (int i = 0; i < records; ++i) {
        fs_scan_models::DnsMetadata dns{};
        dns.source_port = static_cast<std::uint16_t>(i + 1);
        v.push_back(fs_scan_models::ZeekMetadata{fs_scan_models::zeek::ZeekDns{dns}});
    }
    return fs_scan_models::CryptographicNetworkMetadata{fs_scan_models::netmeta::Zeek{std::move(v)}};
}

}  // namespace scan_pipeline_test
