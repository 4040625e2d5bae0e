/*
 * Reports a PKCS#7 ContentInfo found in DER bytes. extract_from_der recognizes the content type
 * with Pkcs7DataType::from_oid and records only the version of envelopedData. For signedData it
 * builds a record from the strict decode: embedded certificates and CRLs are run again through the
 * X.509 and CRL extractors. Each SignerInfo becomes a record through signer_record, with issuer
 * RDNs named by rdn_text. Every other content type gives no finding.
 */
#include "scanner_core_common_impls/extractors/pkcs7.hpp"

#include <algorithm>

#include "cert_common.hpp"
#include "der_schemas.hpp"
#include "rdn_text.hpp"
#include "scanner_core_common_impls/extractors/crl.hpp"
#include "scanner_core_common_impls/extractors/x509.hpp"

namespace scanner_core_common_impls::extractors {

namespace {

namespace fsm = fs_scan_models;

using detail::other_by_oid;

// Reads every embedded element with `reader` and keeps the records of kind `Alt`.
template <typename Alt, typename Record, typename Reader>
std::vector<Record> embedded(const std::vector<der::Bytes>& elements, Reader reader) {
    // Elements are skipped when they fail to read, give no finding, give no file metadata or hold
    // another alternative, so one odd element drops out without losing the whole record.
    std::vector<Record> out;
    for (der::Bytes element : elements) {
        auto read = reader(element);
        if (!read || !*read) continue;
        const fsm::CryptographicMetadata* file = (*read)->as_file_metadata();
        if (file == nullptr) continue;
        if (const auto* alt = file->template get_if<Alt>()) out.push_back(alt->value);
    }
    return out;
}

std::optional<fsm::Pkcs7SignerInfoMetadata> signer_record(const schema::SignerInfoView& view) {
    fsm::Pkcs7SignerInfoMetadata signer;
    signer.version = view.version;
    auto digest_alg = other_by_oid(view.digest_algorithm);
    auto signature_alg = other_by_oid(view.signature_algorithm);
    // An algorithm that other_by_oid cannot name drops the signer, which extract_from_der turns
    // into no finding.
    if (!digest_alg || !signature_alg) return std::nullopt;
    signer.digest_alg = std::move(*digest_alg);
    if (view.issuer_and_serial) {
        fsm::sid::IssuerAndSerialNumber sid;
        // One text per RDN, in order; a single RDN with an unusable attribute type refuses the
        // signer.
        for (const auto& rdn : view.issuer_and_serial->issuer) {
            auto text = rdn_text(rdn);
            if (!text) return std::nullopt;
            sid.name.push_back(std::move(*text));
        }
        sid.serial_number.assign(view.issuer_and_serial->serial.begin(), view.issuer_and_serial->serial.end());
        signer.sid = std::move(sid);
    } else {
        // Without issuerAndSerialNumber the view is taken to carry a subjectKeyIdentifier; when it
        // has none, the identifier is recorded as empty bytes.
        const der::Bytes id = view.subject_key_identifier.value_or(der::Bytes{});
        signer.sid = fsm::sid::SubjectKeyIdentifier{fsm::Bytes(id.begin(), id.end())};
    }
    signer.signature_alg = std::move(*signature_alg);
    signer.signature.assign(view.signature.begin(), view.signature.end());
    return signer;  // attribute lists stay absent
}

}  // namespace

std::optional<Pkcs7DataType> Pkcs7DataType::from_oid(std::span<const std::uint8_t> oid) {
    static constexpr std::uint8_t kPrefix[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07};
    // Accepts only the prefix followed by exactly one more octet.
    if (oid.size() != sizeof(kPrefix) + 1 || !std::equal(std::begin(kPrefix), std::end(kPrefix), oid.begin())) {
        return std::nullopt;
    }
    const std::uint8_t last = oid.back();
    if (last < 1 || last > 8) return std::nullopt;
    // The last octet, 1 to 8, becomes the enumerator at index last - 1; e.g. a final octet 3 gives
    // the third kind.
    return Pkcs7DataType{static_cast<Kind>(last - 1)};
}

scanner_core_traits::ExtractResult Pkcs7MatchAndExtract::extract_from_der(std::span<const std::uint8_t> der) {
    auto info = schema::content_info(der);
    if (!info) return no_finding();
    auto type = Pkcs7DataType::from_oid(info->content_type);
    if (!type) return no_finding();

    if (*type == Pkcs7DataType::EnvelopedData) {
        auto version = schema::enveloped_data_version(info->content);
        if (!version) return no_finding();
        return file_finding(
            fsm::cm::Pkcs7{fsm::Pkcs7Metadata{fsm::pkcs7::EnvelopedData{fsm::Pkcs7EnvelopedDataMetadata{*version}}}});
    }
    // Only signedData goes on; the other recognized kinds are not reported.
    if (*type != Pkcs7DataType::SignedData) return no_finding();

    auto signed_data = schema::signed_data(info->content);
    if (!signed_data) return no_finding();

    fsm::Pkcs7SignedDataMetadata record;
    // The embedded elements are passed on as found; the strict decode has checked their structure.
    if (signed_data->certificates) {
        record.certificates = embedded<fsm::cm::Certificate, fsm::CertificateMetadata>(
            *signed_data->certificates, X509MatchAndExtract::extract_from_der);
    }
    if (signed_data->crls) {
        record.crls = embedded<fsm::cm::CertificateRevocationList, fsm::CertificateRevocationList>(
            *signed_data->crls, CrlMatchAndExtract::extract_from_der);
    }
    // Unlike embedded certificates and CRLs, a single signer that cannot be recorded refuses the
    // whole value.
    for (const auto& signer : signed_data->signer_infos) {
        auto signer_info = signer_record(signer);
        if (!signer_info) return no_finding();
        record.signer_info.push_back(std::move(*signer_info));
    }
    record.version = signed_data->version;
    auto content_type = der::oid_to_dotted(signed_data->encapsulated_content_type);
    if (!content_type) return no_finding();
    record.encapsulated_content_type = std::move(*content_type);
    // The digestAlgorithms set follows the same all-or-nothing rule.
    for (der::Bytes digest : signed_data->digest_algorithms) {
        auto algorithm = other_by_oid(digest);
        if (!algorithm) return no_finding();
        record.digest_algorithms.push_back(std::move(*algorithm));
    }

    return file_finding(fsm::cm::Pkcs7{fsm::Pkcs7Metadata{fsm::pkcs7::SignedData{std::move(record)}}});
}

}  // namespace scanner_core_common_impls::extractors
