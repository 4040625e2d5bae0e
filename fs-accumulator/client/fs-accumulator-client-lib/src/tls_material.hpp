#pragma once
// Reading and checking the CA certificate and the client identity before the HTTPS client is built.

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fs_accumulator_client_lib/http_client.hpp"

namespace fs_accumulator_client_lib::http {

struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
struct EvpPkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, EvpPkeyFree>;

// A string whose bytes are wiped when it is destroyed (it holds a private key).
class SecretText {
public:
    SecretText() = default;
    explicit SecretText(std::string text) : text_(std::move(text)) {}
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;
    SecretText(SecretText&& other) noexcept;
    SecretText& operator=(SecretText&& other) noexcept;
    ~SecretText();
    const std::string& str() const { return text_; }

private:
    void wipe();
    std::string text_;
};

struct TlsMaterial {
    // The one trust anchor.
    X509Ptr ca;
    // The CA again as PEM, handed to libcurl as its only CA bundle.
    std::string ca_pem;
    // The client certificate chain, leaf first, as PEM.
    std::string identity_chain_pem;
    // The client key, unencrypted PKCS#8 PEM, only ever held in memory.
    SecretText identity_key_pem;
};

// Reads the whole file as UTF-8 text. The error is the display text of the I/O error.
std::expected<std::string, std::string> read_text_file(std::string_view path, std::size_t max_bytes);

// The first PEM certificate of a text.
std::expected<X509Ptr, std::string> parse_ca_certificate(std::string_view pem);

struct ClientIdentity {
    std::vector<X509Ptr> chain;
    EvpPkeyPtr key;
};
// The certificate blocks of the text, in order, and its first private-key block (RSA, EC or PKCS#8).
// Encrypted keys are refused; no password is ever asked for.
std::expected<ClientIdentity, std::string> parse_client_identity(std::string_view pem);

// Reads and checks both files; the error is the whole failure text of the client's construction.
std::expected<TlsMaterial, std::string> load_tls_material(std::string_view ca_pem_path,
                                                          std::string_view identity_pem_path);

}  // namespace fs_accumulator_client_lib::http
