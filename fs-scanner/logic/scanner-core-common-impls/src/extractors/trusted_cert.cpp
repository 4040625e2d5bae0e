#include "scanner_core_common_impls/extractors/trusted_cert.hpp"

#include "der_schemas.hpp"

namespace scanner_core_common_impls::extractors {

scanner_core_traits::ExtractResult TrustedCertMatchAndExtract::operation(const FileContents& piece,
                                                                         const std::filesystem::path&) {
    std::span<const std::uint8_t> bytes;
    if (const auto* raw = piece.get_if<FileContents::Raw>()) {
        bytes = raw->bytes.span();
    } else if (const auto* block = piece.get_if<FileContents::PemBlock>();
               block != nullptr && block->pem.label.find("TRUSTED CERTIFICATE") != std::string::npos) {
        bytes = block->pem.contents;
    } else {
        return no_finding();
    }

    const auto split = schema::split_certificate(bytes);
    switch (split.kind) {
        case schema::CertificateSplit::Kind::Exact:
            return extract_from_cert_and_usage_bytes(bytes, std::nullopt);
        case schema::CertificateSplit::Kind::Trailing:
            return extract_from_cert_and_usage_bytes(bytes.first(split.certificate_size),
                                                     bytes.subspan(split.certificate_size));
        case schema::CertificateSplit::Kind::Invalid:
            break;
    }
    return no_finding();
}

}  // namespace scanner_core_common_impls::extractors
