#include "scanner_core_common_impls/openssl_set_up.hpp"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <array>
#include <cstdint>

#include "scanner_core_common_impls/openssl_allocation_watch.hpp"

namespace scanner_core_common_impls {

namespace {

// An Ed25519 SubjectPublicKeyInfo (RFC 8410) of the all-zero key: read through OpenSSL's key decoders and key
// management, as every key and every certificate's key is.
constexpr std::array<unsigned char, 44> kEd25519PublicKey = {
    0x30, 0x2a, 0x30, 0x05, 0x06, 0x03, 0x2b, 0x65, 0x70, 0x03, 0x21, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0, 0, 0, 0, 0, 0, 0, 0};

}  // namespace

bool set_up_openssl() {
    const std::uint64_t failed_before = openssl_allocation_failures();
    // OpenSSL's own set-up first, each step only after the one before it held: its locks and tables, the default
    // library context (and its lock), the configuration file that the first use of a provider would load (one that
    // doesn't load leaves OpenSSL's defaults, as it would then). Where memory runs out in one, OpenSSL is left half
    // made for good (OpenSSL 3.0 would take the lock of a context it never made at the first digest, and crash):
    // nothing more of OpenSSL is called.
    if (OPENSSL_init_crypto(0, nullptr) != 1 || OSSL_LIB_CTX_get0_global_default() == nullptr) return false;
    (void)OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr);
    if (openssl_allocation_failures() != failed_before) return false;
    // What the two calls answer doesn't matter (a system's OpenSSL may lack an algorithm), only that OpenSSL has
    // set up what they need. A digest: the default library context, the tables of names (with the legacy names
    // of every cipher and digest) and the digests; a key: the key decoders and key management.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    (void)EVP_Digest("", 0, digest, &size, EVP_sha256(), nullptr);
    const unsigned char* p = kEd25519PublicKey.data();
    EVP_PKEY_free(d2i_PUBKEY(nullptr, &p, static_cast<long>(kEd25519PublicKey.size())));
    ERR_clear_error();
    return openssl_allocation_failures() == failed_before;
}

}  // namespace scanner_core_common_impls
