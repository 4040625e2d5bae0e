/*
 * Builds a certificate revocation list record from one DER blob. OpenSSL parses it for the revoked
 * entries, the issuer and the update times, while the strict schema decode supplies the signature
 * algorithm. A blob OpenSSL cannot parse gives no finding rather than an error.
 */
#include "scanner_core_common_impls/extractors/crl.hpp"

#include <openssl/err.h>
#include <openssl/x509.h>

#include "cert_common.hpp"
#include "der_schemas.hpp"
#include "scanner_core_common_impls/alg_id.hpp"
#include "scanner_core_common_impls/openssl_helpers.hpp"
#include "openssl_handles.hpp"

namespace scanner_core_common_impls::extractors {

scanner_core_traits::ExtractResult CrlMatchAndExtract::extract_from_der(std::span<const std::uint8_t> der) {
    namespace alg = fs_scan_models::alg;
    auto list = ossl::parse_der<ossl::X509CrlPtr>(der, d2i_X509_CRL);
    if (!list) return no_finding();

    fs_scan_models::CertificateRevocationList record;

    // Entries in the order of the list (nothing here sorts the stack).
    STACK_OF(X509_REVOKED)* revoked = X509_CRL_get_REVOKED(list.get());
    const int count = revoked ? sk_X509_REVOKED_num(revoked) : 0;
    for (int i = 0; i < count; ++i) {
        const X509_REVOKED* entry = sk_X509_REVOKED_value(revoked, i);
        auto serial = openssl_asn1_integer_to_string(X509_REVOKED_get0_serialNumber(entry));
        // One serial that cannot be turned into text fails the whole extraction as an error,
        // dropping the entries already collected.
        if (!serial) return std::unexpected(std::move(serial.error()));
        record.revoked_certificates.push_back(fs_scan_models::RevokedCertificate{
            std::move(*serial), ossl::time_text(X509_REVOKED_get0_revocationDate(entry))});
    }

    // A version 1 list has no version field; the strict decode accepts it and reports its real
    // signature algorithm.
    auto signature = schema::certificate_list_signature_algorithm(der);
    // When the strict decode refuses the list, the record still comes out, but with an Unknown
    // signature algorithm.
    record.signature_algorithm = signature ? der_alg_id_to_crypt_alg(detail::to_algorithm_identifier(*signature))
                                           : fs_scan_models::CryptographicAlgorithm{alg::Unknown{}};

    record.issuer_cn = openssl_x509_name_to_map(X509_CRL_get_issuer(list.get()));
    // nextUpdate is optional in a list, so the field stays unset when OpenSSL reports none.
    if (const ASN1_TIME* next = X509_CRL_get0_nextUpdate(list.get())) record.next_update = ossl::time_text(next);
    record.last_update = ossl::time_text(X509_CRL_get0_lastUpdate(list.get()));

    return file_finding(fs_scan_models::cm::CertificateRevocationList{std::move(record)});
}

}  // namespace scanner_core_common_impls::extractors
