/*
 * Turns a TLS cipher-suite name into its key-exchange, certificate-auth, bulk-cipher and hash
 * algorithms. parse_tls_cipher_suite upper-cases the name and looks it up in a fixed table of
 * common suites. A name not in the table goes to fallback_parse_tls_cipher_suite, which reads the
 * words before "_WITH_" as exchange and authentication and hands the rest to parse_crypto_part.
 * parse_crypto_part scans for a cipher word and a digest word, and turns a SHA digest into an HMAC
 * when the cipher is AES-CBC or 3DES. Key sizes of exchange and auth algorithms are always 0,
 * since the names carry none.
 */
#include "fs_scan_models/tls_cipher_suite.hpp"

#include <charconv>
#include <tuple>
#include <cstdint>
#include <vector>

#include "model_types/text.hpp"

namespace fs_scan_models {

namespace {

using Algorithm = std::optional<CryptographicAlgorithm>;

std::string ascii_upper(std::string_view text) {
    std::string out(text);
    model_types::ascii_upper_in_place(out);
    return out;
}

// Plain split on every "_": empty words between adjacent underscores are kept.
std::vector<std::string_view> split_words(std::string_view text) {
    // Example: "A__B_" gives "A", "", "B", "". An empty text gives one empty word, so callers
    // always get at least one word.
    std::vector<std::string_view> words;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find('_', start);
        if (end == std::string_view::npos) {
            words.push_back(text.substr(start));
            return words;
        }
        words.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

// An unsigned 32-bit decimal number with one optional leading "+"; anything else is 0.
std::uint32_t size_number(std::string_view word) {
    if (!word.empty() && word.front() == '+') word.remove_prefix(1);
    if (word.empty()) return 0;
    std::uint32_t value = 0;
    // Examples: "+128" gives 128. "-1" fails from_chars, "12X" fails the end check, and
    // "4294967296" is out of the 32-bit range, so each of them gives 0.
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (ec != std::errc() || end != word.data() + word.size()) return 0;
    return value;
}

// Only the upper-case spellings match; callers pass words taken from an upper-cased name.
std::optional<AesMode> aes_mode(std::string_view word) {
    if (word == "GCM") return AesMode::Gcm;
    if (word == "CBC") return AesMode::Cbc;
    if (word == "CTR") return AesMode::Ctr;
    if (word == "CCM") return AesMode::Ccm;
    return std::nullopt;
}

TlsCipherSuiteAlgorithms row(Algorithm kx, Algorithm auth, CryptographicAlgorithm bulk, CryptographicAlgorithm hash) {
    return {std::move(kx), std::move(auth), std::move(bulk), std::move(hash)};
}

}  // namespace

// Built once on the first call as a function-local static (initialized thread-safely by the
// language) and shared by every later lookup. Keys are upper case, so lookups must upper-case
// first. emplace keeps the first entry if a name were added twice.
const std::unordered_map<std::string, TlsCipherSuiteAlgorithms>& tls_cipher_map() {
    static const std::unordered_map<std::string, TlsCipherSuiteAlgorithms> map = [] {
        const CryptographicAlgorithm ecdh = alg::Ecdh{0, std::nullopt};
        const CryptographicAlgorithm rsa = alg::Rsa{0};
        const CryptographicAlgorithm ecdsa = alg::Ecdsa{0, std::nullopt};
        const CryptographicAlgorithm aes128gcm = alg::Aes{128, AesMode::Gcm};
        const CryptographicAlgorithm aes256gcm = alg::Aes{256, AesMode::Gcm};
        const CryptographicAlgorithm aes128cbc = alg::Aes{128, AesMode::Cbc};
        const CryptographicAlgorithm aes256cbc = alg::Aes{256, AesMode::Cbc};
        const CryptographicAlgorithm chacha = alg::ChaCha20Poly1305{};
        const CryptographicAlgorithm sha256 = alg::Sha{256};
        const CryptographicAlgorithm sha384 = alg::Sha{384};
        const CryptographicAlgorithm hmac160 = alg::HmacSha{160};
        const CryptographicAlgorithm hmac256 = alg::HmacSha{256};
        const CryptographicAlgorithm hmac384 = alg::HmacSha{384};
        std::unordered_map<std::string, TlsCipherSuiteAlgorithms> m;
        auto add = [&m](const char* name, TlsCipherSuiteAlgorithms algorithms) { m.emplace(name, std::move(algorithms)); };
        // TLS 1.3 names give no exchange or authentication, so both stay empty.
        add("TLS_AES_128_GCM_SHA256", row(std::nullopt, std::nullopt, aes128gcm, sha256));
        add("TLS_AES_256_GCM_SHA384", row(std::nullopt, std::nullopt, aes256gcm, sha384));
        add("TLS_CHACHA20_POLY1305_SHA256", row(std::nullopt, std::nullopt, chacha, sha256));
        add("TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", row(ecdh, rsa, aes128gcm, sha256));
        add("TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384", row(ecdh, rsa, aes256gcm, sha384));
        add("TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256", row(ecdh, ecdsa, aes128gcm, sha256));
        add("TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384", row(ecdh, ecdsa, aes256gcm, sha384));
        add("TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256", row(ecdh, rsa, chacha, sha256));
        add("TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256", row(ecdh, ecdsa, chacha, sha256));
        add("TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA256", row(ecdh, rsa, aes128cbc, hmac256));
        add("TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA384", row(ecdh, rsa, aes256cbc, hmac384));
        add("TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA256", row(ecdh, ecdsa, aes128cbc, hmac256));
        add("TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA384", row(ecdh, ecdsa, aes256cbc, hmac384));
        // Plain RSA suites use RSA both for key exchange and for authentication. Their SHA or
        // SHA256 suffix is the record MAC, hence HmacSha.
        add("TLS_RSA_WITH_AES_128_CBC_SHA", row(rsa, rsa, aes128cbc, hmac160));
        add("TLS_RSA_WITH_AES_256_CBC_SHA", row(rsa, rsa, aes256cbc, hmac160));
        add("TLS_RSA_WITH_AES_128_CBC_SHA256", row(rsa, rsa, aes128cbc, hmac256));
        add("TLS_RSA_WITH_AES_256_CBC_SHA256", row(rsa, rsa, aes256cbc, hmac256));
        add("TLS_RSA_WITH_3DES_EDE_CBC_SHA", row(rsa, rsa, alg::TripleDes{168}, hmac160));
        return m;
    }();
    return map;
}

// Example: "tls_aes_128_gcm_sha256" upper-cases to a table key and returns its row.
// "TLS_DHE_RSA_WITH_AES_128_CBC_SHA" is not in the table and falls back.
TlsCipherSuiteAlgorithms parse_tls_cipher_suite(std::string_view name) {
    const std::string upper = ascii_upper(name);
    const auto& map = tls_cipher_map();
    if (auto it = map.find(upper); it != map.end()) return it->second;
    return fallback_parse_tls_cipher_suite(upper);
}

TlsCipherSuiteAlgorithms fallback_parse_tls_cipher_suite(std::string_view name) {
    // Upper-cases again, so direct callers may pass any case.
    const std::string upper = ascii_upper(name);
    constexpr std::string_view kWith = "_WITH_";
    TlsCipherSuiteAlgorithms out;
    const std::size_t with = upper.find(kWith);
    // With no "_WITH_", the whole name is read as cipher and hash. Leading words such as "TLS"
    // match no rule and are skipped, and exchange and auth stay empty.
    if (with == std::string::npos) {
        std::tie(out.bulk_cipher, out.hash) = parse_crypto_part(upper);
        return out;
    }
    const std::vector<std::string_view> words = split_words(std::string_view(upper).substr(0, with));
    for (std::size_t i = 1; i < words.size(); ++i) {  // the first word (TLS, SSL, ...) says nothing
        const std::string_view w = words[i];
        // The first RSA is taken as key exchange and a later one as authentication. In
        // "TLS_DHE_RSA_WITH_..." DHE matches nothing, so RSA becomes the exchange and auth stays
        // empty. In "TLS_ECDHE_RSA_WITH_..." ECDHE sets the exchange first, so RSA becomes the
        // auth.
        if (w == "RSA") {
            if (!out.key_exchange) out.key_exchange = alg::Rsa{0};
            else out.certificate_auth = alg::Rsa{0};
        } else if (w == "DSA" || w == "DSS") {
            out.certificate_auth = alg::Dsa{0};
        } else if (w == "ECDH" || w == "ECDHE") {
            out.key_exchange = alg::Ecdh{0, std::nullopt};
        } else if (w == "ECDSA") {
            out.certificate_auth = alg::Ecdsa{0, std::nullopt};
        }
    }
    std::tie(out.bulk_cipher, out.hash) = parse_crypto_part(std::string_view(upper).substr(with + kWith.size()));
    return out;
}

// Later matches overwrite earlier ones, so the last cipher word and the last digest word win.
// Unknown words take one step and are skipped.
std::pair<Algorithm, Algorithm> parse_crypto_part(std::string_view text) {
    const std::vector<std::string_view> words = split_words(text);
    Algorithm bulk;
    Algorithm hash;
    auto word_at = [&words](std::size_t i) -> std::optional<std::string_view> {
        if (i < words.size()) return words[i];
        return std::nullopt;
    };
    std::size_t i = 0;
    while (i < words.size()) {
        const std::string_view w = words[i];
        std::size_t step = 1;
        // AES always consumes itself and the two words after it, even when they are missing or are
        // not a size and a mode. "AES_256_CBC_SHA384" gives Aes{256, Cbc} and steps to SHA384.
        // "AES_128_CCM_8" gives Aes{128, Ccm} and then skips "8".
        if (w == "AES") {
            const auto size = word_at(i + 1);
            const auto mode = word_at(i + 2);
            bulk = alg::Aes{size ? size_number(*size) : 0, mode ? aes_mode(*mode) : std::nullopt};
            step = 3;
        } else if (w == "DES") {
            bulk = alg::Des{56};
        } else if (w == "3DES") {
            bulk = alg::TripleDes{168};
        } else if (w == "CHACHA20") {
            // Step 2 skips the "POLY1305" word that follows.
            bulk = alg::ChaCha20Poly1305{};
            step = 2;
        } else if (w == "CAMELLIA" || w == "ARIA" || w == "SEED") {
            const auto size = word_at(i + 1);
            // Kept as Other with the name and the size: "CAMELLIA_256_GCM" gives Other{256,
            // "CAMELLIA"}. The mode word after the size is then skipped as unknown.
            bulk = alg::Other{size ? size_number(*size) : 0, std::string(w), std::nullopt};
            step = 2;
        } else if (w == "SHA" || w == "SHA1") {
            hash = alg::Sha{160};
        } else if (w == "SHA224") {
            hash = alg::Sha{224};
        } else if (w == "SHA256") {
            hash = alg::Sha{256};
        } else if (w == "SHA384") {
            hash = alg::Sha{384};
        }
        i += step;
    }
    // A CBC block cipher's Sha is the record MAC: HmacSha of the same size.
    if (bulk && hash) {
        // Example: "AES_128_CBC_SHA" first yields Aes{128, Cbc} and Sha{160}, then HmacSha{160}.
        // GCM, ChaCha20, DES and Other ciphers keep a plain Sha.
        const auto* sha = std::get_if<alg::Sha>(&hash->v);
        const auto* aes = std::get_if<alg::Aes>(&bulk->v);
        const bool cbc = (aes && aes->mode == AesMode::Cbc) || std::holds_alternative<alg::TripleDes>(bulk->v);
        if (sha && cbc) hash = alg::HmacSha{sha->size};
    }
    return {std::move(bulk), std::move(hash)};
}

}  // namespace fs_scan_models
