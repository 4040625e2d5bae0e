/*
 * Converts raw Zeek HTTP, DNS, TLS and X509 log rows into the model's network records. HTTP and
 * DNS share connection_record for the timestamp, uid, addresses and ports. TLS also maps the curve
 * name and runs the cipher name through parse_tls_cipher_suite. X509 hex-decodes the fingerprint,
 * splits the subject and issuer DNs into maps, and maps the key and signature algorithm names.
 * Only the X509 conversion can fail, when its fingerprint is not valid hex.
 */
#include "fs_scan_models/zeek_conversion.hpp"

#include <utility>

#include "fs_scan_models/tls_cipher_suite.hpp"
#include "model_types/text.hpp"

namespace fs_scan_models {

namespace {

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    model_types::ascii_lower_in_place(out);
    return out;
}

// Record must have log_metadata and the four address and port fields. raw must supply ts, uid and
// the id_orig and id_resp fields.
template <class Record>
Record connection_record(const auto& raw) {
    Record r;
    r.log_metadata = LogMetadata{raw.ts, raw.uid};
    r.source_ip = raw.id_orig_h;
    r.destination_ip = raw.id_resp_h;
    r.source_port = raw.id_orig_p;
    r.destination_port = raw.id_resp_p;
    return r;
}

}  // namespace

// Length is checked before any digit, so a three-character text is OddLength even when every
// character is hex. An empty text gives no bytes. Each pair packs as hi << 4 | lo, so digit values
// 1 and 15 give byte 31.
std::expected<Bytes, FromHexError> decode_hex(std::string_view text) {
    if (text.size() % 2 != 0) return std::unexpected(FromHexError{from_hex_error::OddLength{}});
    Bytes out;
    out.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int hi = model_types::hex_digit_value(text[i]);
        const int lo = model_types::hex_digit_value(text[i + 1]);
        if (hi < 0 || lo < 0) {
            // Reports the first bad digit of the pair. In "0g" the high digit is valid, so the
            // position is 1.
            const std::size_t at = hi < 0 ? i : i + 1;
            // The offending byte as a character (a byte above 0x7F as the Latin-1 character of that value).
            std::string c;
            model_types::append_utf8(c, static_cast<unsigned char>(text[at]));
            return std::unexpected(FromHexError{from_hex_error::InvalidHexCharacter{std::move(c), at}});
        }
        out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
    }
    return out;
}

// Only the all-lower and all-upper spellings are renamed; "Cn" or "email" pass through as given.
std::string normalize_dn_key(std::string_view key) {
    if (key == "o" || key == "O") return "OrganizationName";
    if (key == "c" || key == "C") return "CountryName";
    if (key == "l" || key == "L") return "LocalityName";
    if (key == "cn" || key == "CN") return "CommonName";
    if (key == "ou" || key == "OU") return "OrganizationalUnitName";
    if (key == "st" || key == "ST") return "StateOrProvinceName";
    return std::string(key);
}

// Example: " CN=a, O=b=c ,bad" gives {CommonName: a, OrganizationName: b=c}. Parts split on every
// comma, a part without '=' is dropped, the value runs past any later '=', and a repeated key
// keeps its last value.
NameMap zeek_dn_to_map(std::string_view dn) {
    NameMap map;
    const std::string_view text = model_types::trim_unicode_white_space(dn);
    if (text.empty()) return map;
    std::size_t start = 0;
    // After the last part, start reaches text.size() + 1, which ends the loop. A trailing comma
    // yields one empty part, which is dropped.
    while (start <= text.size()) {
        std::size_t end = text.find(',', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view part = text.substr(start, end - start);
        if (const std::size_t eq = part.find('='); eq != std::string_view::npos) {
            const std::string key = normalize_dn_key(model_types::trim_unicode_white_space(part.substr(0, eq)));
            map.insert_or_assign(key, std::string(model_types::trim_unicode_white_space(part.substr(eq + 1))));
        }
        start = end + 1;
    }
    return map;
}

// A missing or empty name gives Unknown. Names are compared lower-cased, so "RSA" and
// "rsaEncryption" both give Rsa. Ed448 and Ed25519 take fixed sizes and ignore the length. Any
// other name is kept, lower-cased, in Other.
CryptographicAlgorithm map_pubkey_from_zeek(const RawX509Metadata& raw) {
    const std::string name = ascii_lower(raw.certificate_key_alg.value_or(""));
    const auto size = static_cast<std::uint32_t>(raw.certificate_key_length.value_or(0));  // the low 32 bits
    if (name.empty()) return alg::Unknown{};
    if (name == "ec" || name == "id-ecpublickey") return alg::Ec{size, std::nullopt};
    if (name == "rsa" || name == "rsaencryption") return alg::Rsa{size};
    if (name == "dsa") return alg::Dsa{size};
    if (name == "ecdh") return alg::Ecdh{size, std::nullopt};
    if (name == "ecdsa") return alg::Ecdsa{size, std::nullopt};
    if (name == "ecmqv") return alg::Ecmqv{size, std::nullopt};
    if (name == "ed448") return alg::EdDsa{448, std::nullopt};
    if (name == "ed25519") return alg::Ed25519{256};
    return alg::Other{size, name, std::nullopt};
}

CryptographicAlgorithm map_signature_alg(std::string_view name) {
    const std::string lower = ascii_lower(name);
    // Substring tests run in this order, so "sha256WithRSAEncryption" gives Rsa{0}, and the PSS
    // names are caught before the plain "rsa" test. Unmatched names keep their original case in
    // Other. Apart from the Edwards curves, all sizes are 0.
    auto has = [&lower](std::string_view part) { return lower.find(part) != std::string::npos; };
    if (has("ed25519")) return alg::Ed25519{256};
    if (has("ed448")) return alg::EdDsa{448, std::nullopt};
    if (has("ecdsa")) return alg::Ecdsa{0, std::nullopt};
    if (has("rsassa-pss") || has("rsa-pss")) return alg::Other{0, "RSA-PSS", std::nullopt};
    if (has("rsa")) return alg::Rsa{0};
    return alg::Other{0, std::string(name), std::nullopt};
}

// secp256r1 and prime256v1 both give P256. An unknown name keeps its original case as Other.
Curve map_tls_curve(std::string_view name) {
    const std::string lower = ascii_lower(name);
    if (lower == "secp256r1" || lower == "prime256v1") return Curve::P256;
    if (lower == "secp384r1") return Curve::P384;
    if (lower == "secp521r1") return Curve::P521;
    if (lower == "secp256k1") return Curve::K256;
    if (lower == "x25519") return Curve::X25519;
    if (lower == "x448") return Curve::X448;
    return Curve::other(std::string(name));
}

std::expected<HttpMetadata, model_types::AnyError> HttpMetadata::try_from(const RawHttpMetadata& raw) {
    HttpMetadata r = connection_record<HttpMetadata>(raw);
    r.method = raw.method;
    r.host = raw.host;
    return r;
}

std::expected<DnsMetadata, model_types::AnyError> DnsMetadata::try_from(const RawDnsMetadata& raw) {
    DnsMetadata r = connection_record<DnsMetadata>(raw);
    r.proto = raw.proto;
    r.query = raw.query;
    return r;
}

// Never fails. The algorithms are filled only when a cipher name is present, and curve stays empty
// without a curve name.
std::expected<TlsMetadata, model_types::AnyError> TlsMetadata::try_from(const RawTlsMetadata& raw) {
    TlsMetadata r;
    r.log_metadata = LogMetadata{raw.ts, raw.uid};
    r.crypto.cipher = raw.cipher;
    r.crypto.version = raw.version;
    if (raw.curve) r.crypto.curve = map_tls_curve(*raw.curve);
    if (raw.cipher) {
        TlsCipherSuiteAlgorithms a = parse_tls_cipher_suite(*raw.cipher);
        r.crypto.key_exchange = std::move(a.key_exchange);
        r.crypto.certificate_auth = std::move(a.certificate_auth);
        r.crypto.bulk_cipher = std::move(a.bulk_cipher);
        r.crypto.hash = std::move(a.hash);
    }
    r.source_ip = raw.id_orig_h;
    r.destination_ip = raw.id_resp_h;
    r.source_port = raw.id_orig_p;
    r.destination_port = raw.id_resp_p;
    return r;
}

// Colons and spaces are stripped first, so "AB:CD" decodes to two bytes. An invalid digit or an
// odd length fails the whole record, with the hex error wrapped in AnyError.
std::expected<X509CryptoMetadata, model_types::AnyError> X509CryptoMetadata::try_from(const RawX509Metadata& raw) {
    std::string digits;
    digits.reserve(raw.fingerprint.size());
    for (char c : raw.fingerprint)
        if (c != ':' && c != ' ') digits.push_back(c);
    auto fingerprint = decode_hex(digits);
    if (!fingerprint) return std::unexpected(model_types::AnyError::from(std::move(fingerprint.error())));
    X509CryptoMetadata r;
    // The uid is always left empty for X509 rows.
    r.log_metadata = LogMetadata{raw.ts, std::nullopt};
    r.fingerprint = std::move(*fingerprint);
    if (raw.certificate_subject) r.subject_cn = zeek_dn_to_map(*raw.certificate_subject);
    if (raw.certificate_issuer) r.issuer_cn = zeek_dn_to_map(*raw.certificate_issuer);
    // A missing serial becomes "UNKNOWN", a missing signature algorithm becomes Unknown, and
    // missing SAN names become an empty list.
    r.serial = raw.certificate_serial.value_or("UNKNOWN");
    r.valid_from = raw.certificate_not_valid_before;
    r.valid_to = raw.certificate_not_valid_after;
    r.signature_algorithm =
        raw.certificate_sig_alg ? map_signature_alg(*raw.certificate_sig_alg) : CryptographicAlgorithm(alg::Unknown{});
    r.pubkey_algorithm = map_pubkey_from_zeek(raw);
    r.exponent = raw.certificate_exponent;
    r.san_dns = raw.san_dns.value_or(TextList{});
    r.is_ca = raw.basic_constraints_ca;
    return r;
}

}  // namespace fs_scan_models
