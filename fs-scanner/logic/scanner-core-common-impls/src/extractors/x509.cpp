#include "scanner_core_common_impls/extractors/x509.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include "cert_common.hpp"
#include "der_schemas.hpp"
#include "scanner_core_common_impls/alg_id.hpp"
#include "scanner_core_common_impls/openssl_helpers.hpp"
#include "scanner_core_common_impls/result_memo.hpp"
#include "openssl_handles.hpp"

namespace scanner_core_common_impls::extractors {

namespace {

namespace alg = fs_scan_models::alg;
using fs_scan_models::CryptographicAlgorithm;
using scanner_core_traits::types::misc_error;

// notBefore / notAfter as milliseconds since the epoch; 0 when OpenSSL cannot compare the time, and 0
// for a time before the epoch, which the unsigned field cannot hold.
std::uint64_t unix_millis(const ASN1_TIME* t) {
    ossl::Asn1TimePtr epoch{ASN1_TIME_set(nullptr, 0)};
    int days = 0;
    int secs = 0;
    if (!epoch || t == nullptr || ASN1_TIME_diff(&days, &secs, epoch.get(), t) != 1) {
        ERR_clear_error();
        return 0;
    }
    const std::int64_t millis = (static_cast<std::int64_t>(days) * 86400 + secs) * 1000;
    return millis < 0 ? 0 : static_cast<std::uint64_t>(millis);
}

// The digest of the outer signature algorithm by OpenSSL's signature table: SHA-256 and SHA-384 by their
// size, any other digest (or none, as with RSA-PSS and EdDSA) Hidden. An algorithm the table doesn't
// list (ML-DSA and SLH-DSA in OpenSSL 3.0, or any unregistered identifier) is Other{0, its dotted
// identifier}.
std::expected<CryptographicAlgorithm, scanner_core_traits::types::Error> signature_digest(const X509* cert) {
    const X509_ALGOR* algorithm = nullptr;
    X509_get0_signature(nullptr, &algorithm, cert);
    const ASN1_OBJECT* object = nullptr;
    if (algorithm != nullptr) X509_ALGOR_get0(&object, nullptr, nullptr, algorithm);
    int digest_nid = 0;
    int pkey_nid = 0;
    if (object != nullptr && OBJ_find_sigid_algs(OBJ_obj2nid(object), &digest_nid, &pkey_nid) != 0) {
        if (digest_nid == NID_sha256) return alg::Sha{256};
        if (digest_nid == NID_sha384) return alg::Sha{384};
        return alg::Hidden{};
    }
    ERR_clear_error();
    const unsigned char* oid = object != nullptr ? OBJ_get0_data(object) : nullptr;
    const std::size_t oid_size = object != nullptr ? OBJ_length(object) : 0;
    if (oid != nullptr) {
        if (auto other = detail::other_by_oid(der::Bytes(oid, oid_size))) return std::move(*other);
    }
    return std::unexpected(misc_error("Failed to get signature algorithms from certificate"));
}

}  // namespace

std::optional<CryptographicAlgorithm> X509MatchAndExtract::spki_oid_to_pubkey_algorithm(
    std::span<const std::uint8_t> der) {
    auto cert = schema::certificate(der);
    if (!cert) return std::nullopt;
    const auto dotted = der::oid_to_dotted(cert->spki_algorithm.oid);
    if (!dotted) return std::nullopt;
    if (*dotted == "2.16.840.1.101.3.4.3.17") return alg::MlDsa{128, fs_scan_models::MlDsaParameter::MlDsa44};
    if (*dotted == "2.16.840.1.101.3.4.3.18") return alg::MlDsa{192, fs_scan_models::MlDsaParameter::MlDsa65};
    if (*dotted == "2.16.840.1.101.3.4.3.19") return alg::MlDsa{256, fs_scan_models::MlDsaParameter::MlDsa87};
    return std::nullopt;
}

scanner_core_traits::ExtractResult X509MatchAndExtract::extract_from_der(std::span<const std::uint8_t> der) {
    // A certificate is a pure function of its bytes, and OpenSSL 3.0 spends about 100 us setting up the key
    // decoder of each one it parses: a certificate met again (CA bundles hold the same ones over and over)
    // is taken from what the first parse gave.
    static ResultMemo memo;
    return memo.get(der, parse_certificate);
}

scanner_core_traits::ExtractResult X509MatchAndExtract::parse_certificate(std::span<const std::uint8_t> der) {
    auto cert = ossl::parse_der<ossl::X509Ptr>(der, d2i_X509);
    if (!cert) return no_finding();

    fs_scan_models::CertificateMetadata meta;

    ossl::EvpPkeyPtr key{X509_get_pubkey(cert.get())};
    if (!key) ERR_clear_error();
    auto key_algorithm = detail::key_type_algorithm(key.get());
    if (!key_algorithm) key_algorithm = spki_oid_to_pubkey_algorithm(der);
    meta.pubkey_algorithm = key_algorithm ? std::move(*key_algorithm) : CryptographicAlgorithm{alg::Unknown{}};

    auto serial = openssl_asn1_integer_to_string(X509_get0_serialNumber(cert.get()));
    if (!serial) return std::unexpected(std::move(serial.error()));
    meta.serial = std::move(*serial);

    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_len = 0;
    if (X509_digest(cert.get(), EVP_sha256(), digest, &digest_len) != 1) {
        ERR_clear_error();
        return std::unexpected(misc_error("Failed to parse certificate digest"));
    }
    meta.fingerprint = fs_scan_models::Bytes(digest, digest + digest_len);

    auto signature = signature_digest(cert.get());
    if (!signature) return std::unexpected(std::move(signature.error()));
    meta.signature_algorithm = std::move(*signature);

    meta.subject_cn = openssl_x509_name_to_map(X509_get_subject_name(cert.get()));
    meta.issuer_cn = openssl_x509_name_to_map(X509_get_issuer_name(cert.get()));
    meta.valid_from_unix_millis = unix_millis(X509_get0_notBefore(cert.get()));
    meta.valid_to_unix_millis = unix_millis(X509_get0_notAfter(cert.get()));

    return file_finding(fs_scan_models::cm::Certificate{std::move(meta)});
}

}  // namespace scanner_core_common_impls::extractors
