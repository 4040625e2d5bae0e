/*
 * Reports a bare symmetric key file. matches accepts a file only when its loaded content is
 * exactly 16, 24, 32, 48 or 64 bytes long. operation passes the byte count of a raw or DER piece
 * to extract_from_bytes_file_path, which picks the algorithm and key size from words in the file's
 * path. So the path, not the bytes, decides between AES, HMAC-SHA and no finding.
 */
#include "scanner_core_common_impls/extractors/aes.hpp"

#include <algorithm>
#include <span>
#include <string>
#include <string_view>

#include "scanner_core_common_impls/extractors/extractor_base.hpp"
#include "scanner_core_common_impls/match_phase.hpp"
#include "scanner_core_common_impls/text/utf8.hpp"

namespace scanner_core_common_impls::extractors {

namespace {

namespace fsm = fs_scan_models;

constexpr std::size_t kKeyLengths[] = {16, 24, 32, 48, 64};

}  // namespace

bool AesMatchAndExtract::matches(const std::filesystem::path& path, const scanner_core_traits::ContentReader& reader,
                                 scanner_core_traits::FileStorageMap& storage) const {
    auto s = populate_match_data(path, reader, storage);
    return s->read_match_data([](const MatchData& md) {
        return md.contents && std::ranges::find(kKeyLengths, md.contents->size()) != std::end(kKeyLengths);
    });
}

scanner_core_traits::ExtractResult AesMatchAndExtract::operation(const FileContents& piece,
                                                                 const std::filesystem::path& path) {
    if (const auto* raw = piece.get_if<FileContents::Raw>()) {
        return extract_from_bytes_file_path(path, raw->bytes.span().size());
    }
    if (const auto* der = piece.get_if<FileContents::Der>()) {
        return extract_from_bytes_file_path(path, der->bytes.span().size());
    }
    return no_finding();
}

scanner_core_traits::ExtractResult AesMatchAndExtract::extract_from_bytes_file_path(const std::filesystem::path& path,
                                                                                    std::size_t n) {
    const std::string& native = path.native();
    const std::string text = text::utf8_lossy(
        std::span(reinterpret_cast<const std::uint8_t*>(native.data()), native.size()));
    // Case-sensitive substring tests over the whole path, directories included.
    auto has = [&text](std::string_view word) { return text.find(word) != std::string::npos; };

    const std::uint32_t bytes = static_cast<std::uint32_t>(n);
    // raw wins over hex: 32 bytes under a path with raw gives 256, with only hex it gives 128, and
    // with neither it gives 0, though a finding can still follow.
    const std::uint32_t size = has("raw") ? bytes * 8 : has("hex") ? bytes * 4 : 0;
    fsm::CryptographicAlgorithm algorithm;
    // aes is tested first, so a path holding both aes and hmac reports AES.
    if (has("aes")) {
        algorithm = fsm::alg::Aes{size, std::nullopt};
    } else if (has("hs") || has("hmac")) {
        algorithm = fsm::alg::HmacSha{size};
    } else {
        return no_finding();
    }
    return file_finding(
        fsm::cm::SymmetricKey{fsm::SymmetricKeyMetadata{std::move(algorithm), fsm::enc::Unencrypted{}, std::nullopt}});
}

}  // namespace scanner_core_common_impls::extractors
