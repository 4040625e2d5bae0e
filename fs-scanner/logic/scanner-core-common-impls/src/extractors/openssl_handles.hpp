#pragma once
// Owning handles for the OpenSSL objects the certificate extractors create, and the DER entry
// points wrapped so that no call ever reads beyond the given bytes and a failed parse leaves the
// thread's error queue empty.

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <climits>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace scanner_core_common_impls::extractors::ossl {

template <auto Free>
struct Deleter {
    template <typename T>
    void operator()(T* p) const noexcept {
        Free(p);
    }
};

using X509Ptr = std::unique_ptr<X509, Deleter<X509_free>>;
using X509ReqPtr = std::unique_ptr<X509_REQ, Deleter<X509_REQ_free>>;
using X509CrlPtr = std::unique_ptr<X509_CRL, Deleter<X509_CRL_free>>;
using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO_free_all>>;
using Asn1TimePtr = std::unique_ptr<ASN1_TIME, Deleter<ASN1_TIME_free>>;

// Empties the thread's OpenSSL error queue when it goes out of scope, so that whatever a call left
// there (also after a success) never reaches the next one.
struct ErrorQueueGuard {
    ErrorQueueGuard() = default;
    ErrorQueueGuard(const ErrorQueueGuard&) = delete;
    ErrorQueueGuard& operator=(const ErrorQueueGuard&) = delete;
    ~ErrorQueueGuard() { ERR_clear_error(); }
};

// Runs a d2i function over exactly `der`; an input longer than OpenSSL's length type is refused.
template <typename Ptr, typename D2i>
Ptr parse_der(std::span<const std::uint8_t> der, D2i d2i) {
    if (der.empty() || der.size() > static_cast<std::size_t>(LONG_MAX)) return Ptr{};
    const unsigned char* p = der.data();
    Ptr parsed{d2i(nullptr, &p, static_cast<long>(der.size()))};
    if (!parsed) ERR_clear_error();
    return parsed;
}

// ASN1_TIME_print's text for `t`, or "error" when it cannot print it.
inline std::string time_text(const ASN1_TIME* t) {
    BioPtr bio{BIO_new(BIO_s_mem())};
    if (!bio || t == nullptr || ASN1_TIME_print(bio.get(), t) != 1) {
        ERR_clear_error();
        return "error";
    }
    char* data = nullptr;
    long len = BIO_get_mem_data(bio.get(), &data);
    if (len <= 0 || data == nullptr) return "error";
    return std::string(data, static_cast<std::size_t>(len));
}

}  // namespace scanner_core_common_impls::extractors::ossl
