#include "scanner_core_common_impls/extractors/network_log.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fs_scan_models/zeek_conversion.hpp"
#include "model_types/text.hpp"
#include "scanner_core_common_impls/extract_default.hpp"
#include "scanner_core_common_impls/extractors/zeek_readers.hpp"
#include "scanner_core_common_impls/match_phase.hpp"
#include "scanner_core_common_impls/network_log_detect.hpp"
#include "scanner_core_common_impls/text/lower_case.hpp"

namespace scanner_core_common_impls::extractors::network_log {

namespace {

using scanner_core_traits::ExtractResult;
using scanner_core_traits::OptionalFinding;
using scanner_core_traits::types::Error;
using scanner_core_traits::types::NetworkLogError;

// The lines of a log as the readers take them: decoded (U+FFFD for invalid bytes), lower-cased, trimmed,
// empty ones skipped. Line feeds split the bytes themselves: neither the decoding nor the lower-casing of
// a line looks past its line feed, so each line is the one the whole text would give.
class LogLines {
public:
    explicit LogLines(std::span<const std::uint8_t> bytes)
        : text_(reinterpret_cast<const char*>(bytes.data()), bytes.size()) {}

    std::optional<std::string_view> next() {
        while (pos_ < text_.size()) {
            std::size_t end = text_.find('\n', pos_);
            unterminated_ = end == std::string_view::npos;
            if (unterminated_) end = text_.size();
            const std::string_view raw = text_.substr(pos_, end - pos_);
            pos_ = end + 1;
            if (model_types::is_valid_utf8(raw)) {
                text::unicode_lower_into(lowered_, raw);
            } else {
                decoded_ = model_types::utf8_lossy(raw);
                text::unicode_lower_into(lowered_, decoded_);
            }
            const std::string_view line = model_types::trim_unicode_white_space(lowered_);
            if (!line.empty()) return line;
        }
        return std::nullopt;
    }

    // Whether the line `next` gave last is the end of the text without a line feed after it.
    bool unterminated() const { return unterminated_; }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
    bool unterminated_ = false;
    std::string decoded_;
    std::string lowered_;
};

template <class Raw, class Record, class Alternative>
struct LogKind {
    std::expected<Raw, ZeekReadError> (*read)(std::string_view);
    const char* read_failed;
    const char* convert_failed;
};

template <class Raw, class Record, class Alternative>
ExtractResult read_log(std::span<const std::uint8_t> bytes, const LogKind<Raw, Record, Alternative>& kind) {
    std::vector<fs_scan_models::ZeekMetadata> records;
    LogLines lines(bytes);
    while (const auto line = lines.next()) {
        auto raw = kind.read(*line);
        // A log that is still being written, or was cut while it was read, ends in a line without its
        // line feed: when that line does not read it is left out, and the complete lines count.
        if (!raw && lines.unterminated()) break;
        if (!raw)
            return std::unexpected(
                Error{NetworkLogError{kind.read_failed, model_types::AnyError::from(std::move(raw.error()))}});
        auto record = Record::try_from(*raw);
        if (!record) return std::unexpected(Error{NetworkLogError{kind.convert_failed, std::move(record.error())}});
        records.push_back(fs_scan_models::ZeekMetadata(Alternative{std::move(*record)}));
    }
    if (records.empty()) return OptionalFinding{};
    return OptionalFinding(
        fs_scan_models::CryptographicNetworkMetadata(fs_scan_models::netmeta::Zeek{std::move(records)}));
}

const LogKind<fs_scan_models::RawHttpMetadata, fs_scan_models::HttpMetadata, fs_scan_models::zeek::ZeekHttp> kHttp{
    read_raw_http, "Invalid JSON in Http log", "Failed to convert HTTP metadata"};
const LogKind<fs_scan_models::RawDnsMetadata, fs_scan_models::DnsMetadata, fs_scan_models::zeek::ZeekDns> kDns{
    read_raw_dns, "Error parsing DNS log", "Failed to convert DNS metadata"};
const LogKind<fs_scan_models::RawTlsMetadata, fs_scan_models::TlsMetadata, fs_scan_models::zeek::ZeekTls> kTls{
    read_raw_tls, "Invalid JSON in TLS log", "Failed to convert TLS metadata"};
const LogKind<fs_scan_models::RawX509Metadata, fs_scan_models::X509CryptoMetadata, fs_scan_models::zeek::ZeekX509>
    kX509{read_raw_x509, "Invalid JSON in X509 log", "Failed to convert X509 metadata"};

// The bytes of a piece, whatever its classification.
std::span<const std::uint8_t> piece_bytes(const FileContents& piece) {
    return std::visit(
        [](const auto& p) -> std::span<const std::uint8_t> {
            if constexpr (std::is_same_v<std::remove_cvref_t<decltype(p)>, FileContents::PemBlock>)
                return p.pem.contents;
            else
                return p.bytes.span();
        },
        piece.v);
}

}  // namespace

bool NetworkLogMatchAndExtract::matches(const std::filesystem::path& path,
                                        const scanner_core_traits::ContentReader& reader,
                                        scanner_core_traits::FileStorageMap& storage) const {
    const auto s = populate_match_data(path, reader, storage);
    return s->read_match_data([](const MatchData& m) {
        // Strict: a character cut at the end of the prefix fails it too.
        if (!m.contents || !m.contents_utf8) return false;
        const std::string_view prefix(reinterpret_cast<const char*>(m.contents->data()), m.contents->size());
        return detect_network_log_type(prefix).has_value();
    });
}

ExtractResult NetworkLogMatchAndExtract::extract(const std::filesystem::path& path,
                                                 const scanner_core_traits::ContentReader& reader,
                                                 scanner_core_traits::FileStorageMap& storage) const {
    return extract_network_default<NetworkLogMatchAndExtract>(path, reader, storage);
}

ExtractResult NetworkLogMatchAndExtract::operation(const FileContents& piece, const std::filesystem::path&) {
    return extract_from_zeek_log(piece_bytes(piece));
}

ExtractResult NetworkLogMatchAndExtract::extract_from_zeek_log(std::span<const std::uint8_t> bytes) {
    // Lower-casing a line with ASCII rules decides the same as with Unicode rules here: the only
    // characters whose lower case holds ASCII letters are U+212A (k, in no probed key) and U+0130 (i with
    // U+0307, which no key contains).
    const auto kind = detect_network_log_type_lowercased(bytes);
    if (!kind) return OptionalFinding{};
    switch (*kind) {
        case NetworkLogType::Http: return read_log(bytes, kHttp);
        case NetworkLogType::Dns: return read_log(bytes, kDns);
        case NetworkLogType::Tls: return read_log(bytes, kTls);
        case NetworkLogType::X509: return read_log(bytes, kX509);
    }
    return OptionalFinding{};
}

}  // namespace scanner_core_common_impls::extractors::network_log
