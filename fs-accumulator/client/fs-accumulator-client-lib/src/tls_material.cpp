/*
 * Loads the CA certificate and the client identity from two PEM files and turns them back into PEM
 * text for the HTTPS client. load_tls_material reads each file with read_text_file, which caps the
 * size and checks for UTF-8. It splits the text into blocks with read_pem_blocks and decodes them
 * into owning X509Ptr and EvpPkeyPtr handles. The CA takes the first CERTIFICATE block; the
 * identity takes every certificate in file order plus the first usable unencrypted key, which must
 * match the first certificate. Certificates are then re-encoded as PEM and the key as unencrypted
 * PKCS#8 PEM inside a SecretText, which cleanses its bytes on destruction and leaves a moved-from
 * SecretText empty. Each failure comes back as a message string, with the OpenSSL reason appended
 * where there is one.
 */
#include "tls_material.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstring>

#include "model_types/io_error.hpp"
#include "model_types/text.hpp"

namespace fs_accumulator_client_lib::http {

// Takes the source's string and then wipes the source, so a moved-from SecretText is left empty.
SecretText::SecretText(SecretText&& other) noexcept : text_(std::move(other.text_)) { other.wipe(); }

SecretText& SecretText::operator=(SecretText&& other) noexcept {
    // Self-move is skipped, because wiping first would destroy the very text being moved.
    // Otherwise the current secret is cleansed before its buffer is replaced.
    if (this != &other) {
        wipe();
        text_ = std::move(other.text_);
        other.wipe();
    }
    return *this;
}

SecretText::~SecretText() { wipe(); }

void SecretText::wipe() {
    // OPENSSL_cleanse overwrites the bytes in a way the compiler may not drop as a dead store; an
    // empty string is only cleared.
    if (!text_.empty()) OPENSSL_cleanse(text_.data(), text_.size());
    text_.clear();
}

namespace {

struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;

// The reason of the most recent OpenSSL error, or the fallback; the thread's error queue is left empty.
std::string openssl_reason(std::string_view fallback) {
    // ERR_get_error pops from the front of the queue, so the loop keeps the most recent error and
    // drains the rest. If the queue held an ASN.1 error and then a PEM error, the message is
    // "fallback (PEM reason)".
    unsigned long last = 0;
    while (unsigned long e = ERR_get_error()) last = e;
    if (last == 0) return std::string(fallback);
    const char* reason = ERR_reason_error_string(last);
    if (reason == nullptr) return std::string(fallback);
    return std::string(fallback) + " (" + reason + ")";
}

// One PEM block: its label, whether its headers mark it encrypted, and its decoded bytes.
struct PemBlock {
    std::string label;
    bool encrypted = false;
    std::string der;
};

// All PEM blocks of a text, in order. A block that does not decode is an error.
std::expected<std::vector<PemBlock>, std::string> read_pem_blocks(std::string_view pem) {
    std::vector<PemBlock> blocks;
    // BIO_new_mem_buf takes an int length, so a longer text is refused here rather than cut short
    // by the cast.
    if (pem.size() > static_cast<std::size_t>(INT32_MAX)) return std::unexpected("PEM text too large");
    // The memory BIO reads pem's bytes in place, so pem must stay alive while bio is used.
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) return std::unexpected(openssl_reason("out of memory"));
    // Stale errors are cleared so that the error peeked after a failed PEM_read_bio belongs to
    // this parse.
    ERR_clear_error();
    for (;;) {
        char* name = nullptr;
        char* header = nullptr;
        unsigned char* data = nullptr;
        long len = 0;
        // Each successful PEM_read_bio allocates name, header and data for one block. A failure
        // whose last error is PEM_R_NO_START_LINE means no further BEGIN line was found. That is
        // the normal end of input, and an empty text gives an empty vector. Any other failure
        // means a block that began but did not decode.
        if (PEM_read_bio(bio.get(), &name, &header, &data, &len) != 1) {
            const unsigned long err = ERR_peek_last_error();
            if (ERR_GET_LIB(err) == ERR_LIB_PEM && ERR_GET_REASON(err) == PEM_R_NO_START_LINE) {
                ERR_clear_error();
                break;
            }
            return std::unexpected(openssl_reason("malformed PEM block"));
        }
        PemBlock block;
        block.label = name;
        // A legacy encrypted key marks itself in its headers, for example with a Proc-Type line
        // containing ENCRYPTED. PKCS#8 encrypted keys carry their own label instead.
        block.encrypted = header != nullptr && std::strstr(header, "ENCRYPTED") != nullptr;
        block.der.assign(reinterpret_cast<const char*>(data), static_cast<std::size_t>(len));
        // The decoded bytes may be private key material, so OpenSSL's buffer is cleansed before it
        // is freed.
        OPENSSL_cleanse(data, static_cast<std::size_t>(len));
        OPENSSL_free(name);
        OPENSSL_free(header);
        OPENSSL_free(data);
        blocks.push_back(std::move(block));
    }
    return blocks;
}

// d2i_X509 advances p past what it parsed. Requiring p to land exactly at the end refuses a block
// with bytes after the certificate: a 900-byte block holding an 880-byte certificate fails with
// "trailing data".
std::expected<X509Ptr, std::string> decode_certificate(const std::string& der) {
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    if (!cert) return std::unexpected(openssl_reason("invalid certificate"));
    if (p != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) {
        return std::unexpected("invalid certificate (trailing data)");
    }
    return cert;
}

// The label picks the decoder: "PRIVATE KEY" goes to PKCS#8, "RSA PRIVATE KEY" to RSA, and every
// other label to the EC form. parse_client_identity passes only "EC PRIVATE KEY" as the other
// label.
std::expected<EvpPkeyPtr, std::string> decode_private_key(const PemBlock& block) {
    const auto* p = reinterpret_cast<const unsigned char*>(block.der.data());
    const long len = static_cast<long>(block.der.size());
    EVP_PKEY* key = nullptr;
    if (block.label == "PRIVATE KEY") {
        PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, len);
        if (info != nullptr) {
            // EVP_PKCS82PKEY builds a separate key, so the PKCS#8 structure is freed whether or
            // not that succeeds.
            key = EVP_PKCS82PKEY(info);
            PKCS8_PRIV_KEY_INFO_free(info);
        }
    } else if (block.label == "RSA PRIVATE KEY") {
        key = d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, len);
    } else {
        key = d2i_PrivateKey(EVP_PKEY_EC, nullptr, &p, len);
    }
    if (key == nullptr) return std::unexpected(openssl_reason("invalid private key"));
    return EvpPkeyPtr(key);
}

}  // namespace

// Reads in 16 KiB chunks until read returns 0. O_CLOEXEC keeps the descriptor out of child
// processes, and O_NOCTTY stops a terminal device from becoming the controlling terminal.
std::expected<std::string, std::string> read_text_file(std::string_view path, std::size_t max_bytes) {
    const std::string p(path);
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return std::unexpected(model_types::IoError::from_errno(errno).to_string());
    std::string content;
    char buf[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            // An interrupted read is retried. For other errors errno is saved before close, which
            // may overwrite it.
            if (errno == EINTR) continue;
            const int e = errno;
            ::close(fd);
            return std::unexpected(model_types::IoError::from_errno(e).to_string());
        }
        if (n == 0) break;
        // The limit is checked before appending, so a file of exactly max_bytes passes and one
        // more byte fails. With the 4 MiB cap, 4194304 bytes are accepted and 4194305 are refused.
        if (content.size() + static_cast<std::size_t>(n) > max_bytes) {
            ::close(fd);
            return std::unexpected(model_types::IoError::custom(model_types::IoErrorKind::InvalidData,
                                                                 "file is larger than " +
                                                                     std::to_string(max_bytes) + " bytes")
                                       .to_string());
        }
        content.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (!model_types::is_valid_utf8(content)) {
        return std::unexpected(model_types::IoError::with_message(model_types::IoErrorKind::InvalidData,
                                                                 "stream did not contain valid UTF-8")
                                   .to_string());
    }
    return content;
}

// Blocks before the first CERTIFICATE, such as keys, are skipped, and later certificates are
// ignored. Because every block is decoded up front, a malformed block anywhere in the text fails
// it, even one after the certificate.
std::expected<X509Ptr, std::string> parse_ca_certificate(std::string_view pem) {
    auto blocks = read_pem_blocks(pem);
    if (!blocks) return std::unexpected(blocks.error());
    for (const auto& block : *blocks) {
        if (block.label == "CERTIFICATE") return decode_certificate(block.der);
    }
    return std::unexpected("no certificate block found in the PEM text");
}

// One pass keeps the certificates in file order, so the first certificate is the one the key must
// match.
std::expected<ClientIdentity, std::string> parse_client_identity(std::string_view pem) {
    auto blocks = read_pem_blocks(pem);
    if (!blocks) return std::unexpected(blocks.error());
    ClientIdentity identity;
    bool saw_encrypted_key = false;
    for (const auto& block : *blocks) {
        if (block.label == "CERTIFICATE") {
            auto cert = decode_certificate(block.der);
            if (!cert) return std::unexpected(cert.error());
            identity.chain.push_back(std::move(*cert));
        } else if (block.label == "PRIVATE KEY" || block.label == "RSA PRIVATE KEY" ||
                   block.label == "EC PRIVATE KEY") {
            // Once a key is held, later key blocks are skipped without being decoded, whether or
            // not they are encrypted.
            if (identity.key) continue;
            // An encrypted key is only noted, so that when no usable key turns up the error says
            // encryption is unsupported. An unencrypted key later in the file is still taken.
            if (block.encrypted) {
                saw_encrypted_key = true;
                continue;
            }
            auto key = decode_private_key(block);
            if (!key) return std::unexpected(key.error());
            identity.key = std::move(*key);
        } else if (block.label == "ENCRYPTED PRIVATE KEY") {
            saw_encrypted_key = true;
        }
    }
    // A missing certificate is reported before a missing key.
    if (identity.chain.empty()) return std::unexpected("no certificate block found in the identity");
    if (!identity.key) {
        if (saw_encrypted_key) return std::unexpected("encrypted private keys are not supported");
        return std::unexpected("no private key block (RSA, EC or PKCS#8) found in the identity");
    }
    // Checks that the private key belongs to the leaf's public key. A mismatch leaves OpenSSL
    // errors queued; they are cleared because the message here is fixed.
    if (X509_check_private_key(identity.chain.front().get(), identity.key.get()) != 1) {
        ERR_clear_error();
        return std::unexpected("the private key does not match the first certificate");
    }
    return identity;
}

namespace {

// data points into the BIO's own buffer, which is freed with bio when the function returns, so the
// bytes are copied into the string first.
std::expected<std::string, std::string> certificate_pem(X509* cert) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) return std::unexpected(openssl_reason("PEM encoding failed"));
    char* data = nullptr;
    const long len = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(len));
}

std::expected<SecretText, std::string> private_key_pem(EVP_PKEY* key) {
    // A secure-heap memory BIO is tried first, and a plain memory BIO is used if it cannot be
    // created. The key is written as unencrypted PKCS#8 (no cipher, no password) whatever form it
    // was read in. The BIO's buffer is cleansed once it is copied into the SecretText.
    BioPtr bio(BIO_new(BIO_s_secmem()));
    if (!bio) bio.reset(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_PKCS8PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        return std::unexpected(openssl_reason("PEM encoding failed"));
    }
    char* data = nullptr;
    const long len = BIO_get_mem_data(bio.get(), &data);
    SecretText text(std::string(data, static_cast<std::size_t>(len)));
    OPENSSL_cleanse(data, static_cast<std::size_t>(len));
    return text;
}

}  // namespace

std::expected<TlsMaterial, std::string> load_tls_material(std::string_view ca_pem_path,
                                                          std::string_view identity_pem_path) {
    // Each file may hold at most 4 MiB: 4 * 1024 * 1024 = 4194304 bytes.
    constexpr std::size_t kMaxPemFile = std::size_t{4} * 1024 * 1024;
    auto ca_text = read_text_file(ca_pem_path, kMaxPemFile);
    if (!ca_text) return std::unexpected("reading CA failed: " + ca_text.error());
    auto ca = parse_ca_certificate(*ca_text);
    if (!ca) return std::unexpected("parsing CA failed: " + ca.error());

    auto identity_text = read_text_file(identity_pem_path, kMaxPemFile);
    if (!identity_text) return std::unexpected("reading client identity failed: " + identity_text.error());
    // The identity text contains the private key, so it is moved into a SecretText that wipes it
    // on every return below, the error returns included.
    SecretText identity_guard(std::move(*identity_text));
    auto identity = parse_client_identity(identity_guard.str());
    if (!identity) return std::unexpected("parsing client identity failed: " + identity.error());

    TlsMaterial material;
    // The CA is re-encoded from the parsed certificate, so ca_pem holds exactly one certificate
    // and none of the file's other blocks or text.
    auto ca_pem = certificate_pem(ca->get());
    if (!ca_pem) return std::unexpected("parsing CA failed: " + ca_pem.error());
    material.ca_pem = std::move(*ca_pem);
    material.ca = std::move(*ca);
    // The chain PEMs are appended leaf first, in file order.
    for (const auto& cert : identity->chain) {
        auto pem = certificate_pem(cert.get());
        if (!pem) return std::unexpected("parsing client identity failed: " + pem.error());
        material.identity_chain_pem += *pem;
    }
    auto key_pem = private_key_pem(identity->key.get());
    if (!key_pem) return std::unexpected("parsing client identity failed: " + key_pem.error());
    material.identity_key_pem = std::move(*key_pem);
    return material;
}

}  // namespace fs_accumulator_client_lib::http
