#include "scanner_core_common_impls/extractors/csr.hpp"

#include <openssl/err.h>
#include <openssl/x509.h>

#include "cert_common.hpp"
#include "der_schemas.hpp"
#include "scanner_core_common_impls/alg_id.hpp"
#include "scanner_core_common_impls/openssl_helpers.hpp"
#include "scanner_core_common_impls/result_memo.hpp"
#include "openssl_handles.hpp"

namespace scanner_core_common_impls::extractors {

scanner_core_traits::ExtractResult CsrMatchAndExtract::extract_from_der(std::span<const std::uint8_t> der) {
    // As certificates (x509.cpp): OpenSSL sets up a key decoder for every request it parses.
    static ResultMemo memo;
    return memo.get(der, parse_request);
}

scanner_core_traits::ExtractResult CsrMatchAndExtract::parse_request(std::span<const std::uint8_t> der) {
    namespace alg = fs_scan_models::alg;
    auto request = ossl::parse_der<ossl::X509ReqPtr>(der, d2i_X509_REQ);
    if (!request) return no_finding();

    fs_scan_models::CertificateSigningRequest record;

    // No ML-DSA fallback here: a key OpenSSL cannot load, or of another type, is Unknown.
    ossl::EvpPkeyPtr key{X509_REQ_get_pubkey(request.get())};
    if (!key) ERR_clear_error();
    auto key_algorithm = detail::key_type_algorithm(key.get());
    record.pubkey_algorithm = key_algorithm ? std::move(*key_algorithm)
                                            : fs_scan_models::CryptographicAlgorithm{alg::Unknown{}};

    // The signature algorithm comes from the strict decode, which refuses what OpenSSL lets through
    // (no attributes field, another version, BER, duplicate set elements).
    auto signature = schema::certification_request_signature_algorithm(der);
    record.signature_algorithm = signature ? der_alg_id_to_crypt_alg(detail::to_algorithm_identifier(*signature))
                                           : fs_scan_models::CryptographicAlgorithm{alg::Unknown{}};

    record.subject_cn = openssl_x509_name_to_map(X509_REQ_get_subject_name(request.get()));

    return file_finding(fs_scan_models::cm::CertificateSigningRequest{std::move(record)});
}

}  // namespace scanner_core_common_impls::extractors
