// The trust-settings half of the trusted-certificate extractor: the usage map and the entry that
// joins a certificate record with its decoded usages.

#include <map>

#include "der_schemas.hpp"
#include "scanner_core_common_impls/extractors/trusted_cert.hpp"
#include "scanner_core_common_impls/extractors/x509.hpp"

namespace scanner_core_common_impls::extractors {

namespace {

namespace eku = fs_scan_models::eku;
using fs_scan_models::ExtendedKeyUsage;
using OidBytes = std::vector<std::uint8_t>;

// EXTENDED_KEY_USAGE_OID_MAP: the six id-kp purposes, built once on first use.
const std::map<OidBytes, ExtendedKeyUsage>& extended_key_usage_oid_map() {
    static const std::map<OidBytes, ExtendedKeyUsage> map = [] {
        std::map<OidBytes, ExtendedKeyUsage> m;
        const std::pair<std::uint64_t, ExtendedKeyUsage> purposes[] = {
            {1, eku::ServerAuth{}},      {2, eku::ClientAuth{}},   {3, eku::CodeSigning{}},
            {4, eku::EmailProtection{}}, {8, eku::TimeStamping{}}, {9, eku::OcspSigning{}},
        };
        for (const auto& [last, usage] : purposes) {
            const std::uint64_t arcs[] = {1, 3, 6, 1, 5, 5, 7, 3, last};
            auto key = oid_constant_to_der_oid(arcs);
            if (key) m.emplace(std::move(*key), usage);
        }
        return m;
    }();
    return map;
}

// Absent when an identifier has no usage (it is no well-formed identifier, which the decode refuses).
std::optional<std::vector<ExtendedKeyUsage>> usages(const std::vector<der::Bytes>& oids) {
    std::vector<ExtendedKeyUsage> out;
    out.reserve(oids.size());
    for (der::Bytes oid : oids) {
        auto usage = extended_key_usage_from_oid(oid);
        if (!usage) return std::nullopt;
        out.push_back(std::move(*usage));
    }
    return out;
}

// The rejected element counts only as [0] with content made of 10-byte object identifiers (the size
// of every id-kp purpose); anything else leaves the list absent.
std::optional<std::vector<ExtendedKeyUsage>> rejected_usages(const der::Tlv& element) {
    constexpr std::size_t kChunk = 10;
    if (!element.is_context(0) || element.content.empty() || element.content.size() % kChunk != 0) {
        return std::nullopt;
    }
    std::vector<ExtendedKeyUsage> out;
    for (std::size_t at = 0; at < element.content.size(); at += kChunk) {
        auto oid = der::read_single(element.content.subspan(at, kChunk));
        if (!oid || !oid->is_universal(der::tag::ObjectIdentifier) || oid->constructed) return std::nullopt;
        auto usage = extended_key_usage_from_oid(oid->content);
        if (!usage) return std::nullopt;
        out.push_back(std::move(*usage));
    }
    return out;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, scanner_core_traits::types::Error> oid_constant_to_der_oid(
    std::span<const std::uint64_t> arcs) {
    if (arcs.size() < 2 || arcs[0] > 2 || (arcs[0] < 2 && arcs[1] >= 40) ||
        arcs[1] > UINT64_MAX - 80) {
        return std::unexpected(scanner_core_traits::types::misc_error("Object identifier arcs cannot be encoded"));
    }
    std::vector<std::uint8_t> out;
    auto put = [&out](std::uint64_t v) {
        std::uint8_t buf[10];
        std::size_t n = 0;
        do {
            buf[n++] = static_cast<std::uint8_t>(v & 0x7F);
            v >>= 7;
        } while (v != 0);
        while (n > 1) out.push_back(static_cast<std::uint8_t>(buf[--n] | 0x80));
        out.push_back(buf[0]);
    };
    put(arcs[0] * 40 + arcs[1]);
    for (std::size_t i = 2; i < arcs.size(); ++i) put(arcs[i]);
    return out;
}

std::optional<fs_scan_models::ExtendedKeyUsage> extended_key_usage_from_oid(std::span<const std::uint8_t> oid) {
    const auto& map = extended_key_usage_oid_map();
    auto found = map.find(OidBytes(oid.begin(), oid.end()));
    if (found != map.end()) return found->second;
    auto dotted = der::oid_to_dotted(oid);
    if (!dotted) return std::nullopt;
    return eku::Unknown{std::move(*dotted)};
}

scanner_core_traits::ExtractResult TrustedCertMatchAndExtract::extract_from_cert_and_usage_bytes(
    std::span<const std::uint8_t> cert, std::optional<std::span<const std::uint8_t>> usage) {
    auto read = X509MatchAndExtract::extract_from_der(cert);
    if (!read) return std::unexpected(std::move(read.error()));
    if (!*read) return no_finding();
    const fs_scan_models::CryptographicMetadata* file = (*read)->as_file_metadata();
    if (file == nullptr) {
        return std::unexpected(scanner_core_traits::types::misc_error("Unexpected metadata type"));
    }
    const auto* certificate = file->get_if<fs_scan_models::cm::Certificate>();
    if (certificate == nullptr) return no_finding();

    fs_scan_models::TrustedCertificateMetadata record;
    record.certificate = certificate->value;
    if (usage) {
        if (auto settings = schema::trust_settings(*usage)) {
            fs_scan_models::ExtendedUsage extended;
            if (settings->allowed) extended.allowed_usages = usages(*settings->allowed);
            if (settings->rejected) extended.rejected_usages = rejected_usages(*settings->rejected);
            record.extended_usage = std::move(extended);
        }
    }
    return file_finding(fs_scan_models::cm::TrustedCertificate{std::move(record)});
}

}  // namespace scanner_core_common_impls::extractors
