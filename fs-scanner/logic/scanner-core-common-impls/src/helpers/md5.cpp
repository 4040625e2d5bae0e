/*
 * Computes the MD5 digest of a byte span with OpenSSL's EVP calls in init, update, final order. It
 * returns the digest bytes, or an error carrying the drained OpenSSL error-queue text.
 */
#include "scanner_core_common_impls/md5.hpp"

#include <openssl/evp.h>

#include <memory>

#include "scanner_core_common_impls/openssl_helpers.hpp"

namespace scanner_core_common_impls {

namespace {
struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
}  // namespace

std::expected<std::vector<std::uint8_t>, scanner_core_traits::types::Error> md5_hash(std::span<const std::uint8_t> bytes) {
    using scanner_core_traits::types::misc_error;
    // The unique_ptr frees the context on every return, including each error return.
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1)
        return std::unexpected(misc_error("Failed to create Hasher: " + openssl_error_queue_text()));
    if (EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size()) != 1)
        return std::unexpected(misc_error("Failed to update Hasher: " + openssl_error_queue_text()));
    // The buffer starts at the largest size any digest may write and is shrunk to the length that
    // final reports, 16 bytes for MD5.
    std::vector<std::uint8_t> digest(EVP_MAX_MD_SIZE);
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest.data(), &len) != 1)
        return std::unexpected(misc_error("Failed to finish Hasher: " + openssl_error_queue_text()));
    digest.resize(len);
    return digest;
}

}  // namespace scanner_core_common_impls
