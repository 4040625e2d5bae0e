#include "scanner_core_common_impls/extract_phase.hpp"

#include <string>

#include "model_types/text.hpp"
#include "scanner_core_common_impls/der/der_reader.hpp"
#include "scanner_core_common_impls/network_log_detect.hpp"
#include "scanner_core_common_impls/out_of_memory.hpp"
#include "scanner_core_common_impls/pem/pem_parser.hpp"

namespace scanner_core_common_impls {

namespace {

using scanner_core_traits::types::ContentReaderError;
using scanner_core_traits::types::Error;
using scanner_core_traits::types::misc_error;
using scanner_core_traits::IoError;

}  // namespace

bool check_is_complete_der(std::span<const std::uint8_t> bytes) { return der::check_is_complete_der(bytes); }

std::expected<std::vector<PemBlock>, Error> split_pem_segments_raw(std::span<const std::uint8_t> bytes) {
    auto blocks = pem::parse_blocks(bytes);
    if (!blocks) return std::unexpected(misc_error(std::move(blocks.error())));
    return std::move(*blocks);
}

std::expected<SharedBytes, Error> read_contents(const std::filesystem::path& path, const ContentReader& reader) {
    auto failed = [&path](IoError e) -> Error {
        return ContentReaderError{"Error while extracting contents from " + model_types::path_dump(path), std::move(e)};
    };
    auto stream = reader.read();
    std::optional<SharedBytes> single;
    std::vector<std::uint8_t> joined;
    bool several = false;
    while (auto item = stream->next()) {
        if (!item->has_value()) {
            throw_if_out_of_memory(item->error());
            return std::unexpected(failed(std::move(item->error())));
        }
        if (!single && !several) {
            single = std::move(**item);
            continue;
        }
        if (!several) {
            joined.assign(single->begin(), single->end());
            single.reset();
            several = true;
        }
        joined.insert(joined.end(), (*item)->begin(), (*item)->end());
    }
    if (several) return SharedBytes(std::move(joined));
    if (single) return std::move(*single);  // the reader's own buffer, adopted without a copy
    return SharedBytes();
}

FileContentsData classify_contents(SharedBytes bytes) {
    // 1. PEM blocks. A failed split (a malformed block) falls through to the whole-file rules; memory that
    // runs out is no malformed block, and goes up as std::bad_alloc.
    {
        auto blocks = split_pem_segments_raw(bytes.span());
        if (blocks && !blocks->empty()) {
            std::vector<FileContents> pieces;
            pieces.reserve(blocks->size());
            for (auto& block : *blocks) {
                const bool is_der = check_is_complete_der(block.contents);
                pieces.push_back(FileContents{file_contents::PemBlock{std::move(block), is_der}});
            }
            if (pieces.size() == 1) return FileContentsData{file_contents_data::Single{std::move(pieces.front())}};
            return FileContentsData{file_contents_data::Multiple{std::move(pieces)}};
        }
        // No block: "No PEM blocks", dropped like a split error.
    }
    // 2. One complete DER value.
    if (check_is_complete_der(bytes.span()))
        return FileContentsData{file_contents_data::Single{FileContents{file_contents::Der{std::move(bytes)}}}};
    // 3. A Zeek log, judged on its first lines, decoded and lower-cased.
    if (auto kind = detect_network_log_type_lowercased(bytes.span()))
        return FileContentsData{
            file_contents_data::Single{FileContents{file_contents::NetworkLog{*kind, std::move(bytes)}}}};
    // 4. Raw bytes.
    return FileContentsData{file_contents_data::Single{FileContents{file_contents::Raw{std::move(bytes)}}}};
}

std::shared_ptr<FileDataStorage> populate_extract_data(const std::filesystem::path& path, const ContentReader& reader,
                                                       FileStorageMap& storage) {
    auto s = get_storage(storage);
    if (s->extract_data_populated.load(std::memory_order_acquire)) return s;
    std::unique_lock lock(s->extract_data_lock);
    if (s->extract_data_populated.load(std::memory_order_acquire)) return s;
    ExtractData& ed = s->extract_data;
    // Memory that runs out here leaves the cache unfilled (std::bad_alloc goes up): the file is not taken for
    // one that holds nothing.
    // A file no longer than the match phase's prefix was read whole then: it is not read again.
    auto whole = s->read_match_data([](const MatchData& md) -> std::optional<SharedBytes> {
        if (md.contents_whole && md.contents) return SharedBytes(*md.contents);
        return std::nullopt;
    });
    auto bytes = whole ? std::expected<SharedBytes, Error>(std::move(*whole)) : read_contents(path, reader);
    if (bytes) {
        ed.contents = classify_contents(std::move(*bytes));
        // PEM blocks hold the file decoded: the bytes read are of no further use, and the reader may let go of
        // them rather than hold the file twice while its records are made and written.
        if (ed.contents->pieces().front().holds<FileContents::PemBlock>()) reader.release_contents();
    }
    ed.populated = true;
    s->extract_data_populated.store(true, std::memory_order_release);
    return s;
}

}  // namespace scanner_core_common_impls
