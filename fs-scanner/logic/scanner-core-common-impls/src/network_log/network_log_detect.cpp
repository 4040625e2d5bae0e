/*
 * Recognises JSON-lines network logs of four kinds (X509, TLS, HTTP, DNS) from the first lines of
 * a text. Each trimmed line must read whole as one JSON object, or as an array holding exactly one
 * value per known field in kFieldNames order. read_probe records which known fields hold a value,
 * and decide maps that record to a kind by priority. A line that does not read, or decides
 * nothing, passes the turn to the next line, and the first answer wins. The lowercased variant
 * lowercases ASCII in each line before the same test.
 */
#include "scanner_core_common_impls/network_log_detect.hpp"

#include <string>

#include "model_types/text.hpp"
#include "scanner_core_common_impls/json/strict_json_reader.hpp"
#include "scanner_core_common_impls/text/utf8.hpp"

namespace scanner_core_common_impls {

namespace {

using json::StrictJsonReader;
using json::ValueKind;

struct CertificateProbe {
    bool subject = false, issuer = false, not_valid_before = false, not_valid_after = false;
    bool any() const { return subject || issuer || not_valid_before || not_valid_after; }
};

// Records which known fields a line holds: a flag is set for a present, non-null value of the
// accepted type, and certificate is empty when absent or null.
struct Probe {
    std::optional<CertificateProbe> certificate;
    bool fingerprint = false;
    bool cert_chain_fuids = false;
    bool client_cert_chain_fuids = false;
    bool validation_status = false;
    bool server_name = false;
    bool cipher = false;
    bool method = false;
    bool query = false;
};

// A text field: null (absent) or a string without escapes (present). nullopt: the line does not read.
std::optional<bool> read_text(StrictJsonReader& r) {
    auto kind = r.peek_kind();
    if (!kind) return std::nullopt;
    if (*kind == ValueKind::Null) {
        if (!r.read_null()) return std::nullopt;
        return false;
    }
    if (*kind != ValueKind::String) return std::nullopt;
    auto s = r.read_string();
    // A string with escapes does not count as absent: it makes the whole line fail to read.
    if (!s || s->has_escapes) return std::nullopt;
    return true;
}

// A value of any type: null is absent.
std::optional<bool> read_any(StrictJsonReader& r) {
    auto kind = r.peek_kind();
    if (!kind) return std::nullopt;
    if (*kind == ValueKind::Null) {
        if (!r.read_null()) return std::nullopt;
        return false;
    }
    // Any JSON value counts, nested to any depth, because skip_value_any_depth ignores the
    // reader's limit.
    if (!r.skip_value_any_depth()) return std::nullopt;
    return true;
}

// The certificate field: null, an object, or an array of exactly 4 text fields.
// nullopt: does not read; an inner nullopt: null.
std::optional<std::optional<CertificateProbe>> read_certificate(StrictJsonReader& r) {
    using Result = std::optional<std::optional<CertificateProbe>>;
    auto kind = r.peek_kind();
    if (!kind) return std::nullopt;
    CertificateProbe c;
    // The object and array forms fill the same four flags through these pointers; in the array
    // form the order is subject, issuer, not_valid_before, not_valid_after.
    bool* fields[4] = {&c.subject, &c.issuer, &c.not_valid_before, &c.not_valid_after};
    if (*kind == ValueKind::Null) {
        if (!r.read_null()) return std::nullopt;
        return Result(std::optional<CertificateProbe>{});
    }
    if (*kind == ValueKind::Object) {
        if (!r.begin_object()) return std::nullopt;
        static constexpr std::string_view names[4] = {"subject", "issuer", "not_valid_before", "not_valid_after"};
        bool seen[4] = {false, false, false, false};
        while (true) {
            // next_key decodes escapes, so keys are compared by what they stand for, not by how
            // they are written.
            auto key = r.next_key();
            if (!key) return std::nullopt;
            if (!*key) break;
            int index = -1;
            for (int i = 0; i < 4; ++i)
                if (**key == names[i]) index = i;
            if (index < 0) {
                if (!r.skip_value_any_depth()) return std::nullopt;
                continue;
            }
            if (seen[index]) return std::nullopt;  // duplicate field
            seen[index] = true;
            auto t = read_text(r);
            if (!t) return std::nullopt;
            *fields[index] = *t;
        }
        return Result(std::optional<CertificateProbe>(c));
    }
    if (*kind == ValueKind::Array) {
        if (!r.begin_array()) return std::nullopt;
        for (int i = 0; i < 4; ++i) {
            auto more = r.next_element();
            if (!more || !*more) return std::nullopt;  // fewer than 4 elements
            auto t = read_text(r);
            if (!t) return std::nullopt;
            *fields[i] = *t;
        }
        auto more = r.next_element();
        if (!more || *more) return std::nullopt;  // more than 4 elements
        return Result(std::optional<CertificateProbe>(c));
    }
    return std::nullopt;
}

// This order is the index into kFieldNames and also the position of each field in the array form
// of a line.
enum Field { Certificate, Fingerprint, CertChain, ClientCertChain, ValidationStatus, ServerName, Cipher, Method,
             Query, FieldCount };

constexpr std::string_view kFieldNames[FieldCount] = {
    "certificate", "fingerprint", "cert_chain_fuids", "client_cert_chain_fuids", "validation_status",
    "server_name", "cipher",      "method",           "query"};

bool read_field(StrictJsonReader& r, int index, Probe& p) {
    if (index == Certificate) {
        auto c = read_certificate(r);
        if (!c) return false;
        p.certificate = *c;
        return true;
    }
    // Certificate was handled above, so its slot holds no target.
    bool* targets[FieldCount] = {nullptr,         &p.fingerprint, &p.cert_chain_fuids, &p.client_cert_chain_fuids,
                                 &p.validation_status, &p.server_name, &p.cipher, &p.method, &p.query};
    // The two chain fields take any non-null value; the others must be null or a string without
    // escapes.
    std::optional<bool> v =
        (index == CertChain || index == ClientCertChain) ? read_any(r) : read_text(r);
    if (!v) return false;
    *targets[index] = *v;
    return true;
}

std::optional<Probe> read_probe(std::string_view line) {
    StrictJsonReader r(line);
    Probe p;
    auto kind = r.peek_kind();
    if (!kind) return std::nullopt;
    if (*kind == ValueKind::Object) {
        if (!r.begin_object()) return std::nullopt;
        bool seen[FieldCount] = {};
        while (true) {
            auto key = r.next_key();
            if (!key) return std::nullopt;
            if (!*key) break;
            int index = -1;
            for (int i = 0; i < FieldCount; ++i)
                if (**key == kFieldNames[i]) index = i;
            if (index < 0) {
                if (!r.skip_value_any_depth()) return std::nullopt;
                continue;
            }
            // A known field named twice makes the line fail to read.
            if (seen[index]) return std::nullopt;
            seen[index] = true;
            if (!read_field(r, index, p)) return std::nullopt;
        }
    } else if (*kind == ValueKind::Array) {
        if (!r.begin_array()) return std::nullopt;
        // The array form holds exactly FieldCount values in Field order; with fewer or more, the
        // line does not read.
        for (int i = 0; i < FieldCount; ++i) {
            auto more = r.next_element();
            if (!more || !*more) return std::nullopt;
            if (!read_field(r, i, p)) return std::nullopt;
        }
        auto more = r.next_element();
        if (!more || *more) return std::nullopt;
    } else {
        return std::nullopt;
    }
    if (!r.finish()) return std::nullopt;
    return p;
}

// Kinds are tried in a fixed order, so a line with both "method" and "fingerprint" is X509. A
// certificate counts only if one of its four text fields is present, and a line with none of the
// fields answers nothing.
std::optional<NetworkLogType> decide(const Probe& p) {
    if (p.fingerprint || (p.certificate && p.certificate->any())) return NetworkLogType::X509;
    if (p.cert_chain_fuids || p.client_cert_chain_fuids || p.validation_status || p.server_name || p.cipher)
        return NetworkLogType::Tls;
    if (p.method) return NetworkLogType::Http;
    if (p.query) return NetworkLogType::Dns;
    return std::nullopt;
}

std::optional<NetworkLogType> detect_line(std::string_view line) {
    // One trailing '\r' of a CRLF line end is dropped. Trimming then removes Unicode white space,
    // including spaces the strict reader would refuse.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::string_view trimmed = text::trim_unicode_white_space(line);
    if (trimmed.empty()) return std::nullopt;
    auto probe = read_probe(trimmed);
    if (!probe) return std::nullopt;
    return decide(*probe);
}

// Calls `on_line` for each of the first 10 lines of `text` until it answers a kind.
template <class OnLine>
std::optional<NetworkLogType> for_first_lines(std::string_view text, OnLine on_line) {
    // Lines are split on '\n' only, and an empty line still uses one of the kNetworkLogDetectLines
    // turns. A final '\n' gives no extra empty line, because the loop stops once pos reaches the
    // size.
    std::size_t pos = 0;
    for (std::size_t taken = 0; taken < kNetworkLogDetectLines && pos < text.size(); ++taken) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        auto kind = on_line(text.substr(pos, end - pos));
        if (kind) return kind;
        pos = end + 1;
    }
    return std::nullopt;
}

}  // namespace

std::optional<NetworkLogType> detect_network_log_type(std::string_view text) {
    return for_first_lines(text, [](std::string_view line) { return detect_line(line); });
}

// Runs the same test on raw bytes in any encoding: each line is made valid UTF-8 lossily and its
// ASCII letters lowercased, so keys such as "METHOD" match.
std::optional<NetworkLogType> detect_network_log_type_lowercased(std::span<const std::uint8_t> bytes) {
    const std::string_view raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return for_first_lines(raw, [](std::string_view line) -> std::optional<NetworkLogType> {
        // A line that can read as a probe starts, after Unicode white space, with '{' or '['; one whose
        // first other character is anything else (an invalid sequence included, which becomes U+FFFD) cannot,
        // so it is passed over without converting it (a huge binary "line" is never copied).
        std::size_t i = 0;
        while (i < line.size()) {
            const unsigned char c = static_cast<unsigned char>(line[i]);
            // ASCII white space here is space and '\t' through '\r', which includes vertical tab
            // and form feed.
            if (c == ' ' || (c >= '\t' && c <= '\r')) {
                ++i;
                continue;
            }
            if (c < 0x80) {
                if (c != '{' && c != '[') return std::nullopt;
                break;
            }
            // A byte from 0x80 up starts a multi-byte sequence, and it is passed over only if it
            // is valid and is Unicode white space.
            const auto step = model_types::utf8_next(line, i);
            if (!step.valid || !model_types::is_unicode_white_space(step.code_point)) return std::nullopt;
            i += step.length;
        }
        std::string text = text::utf8_lossy(
            std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(line.data()), line.size()));
        // Values are lowercased too, so literals such as NULL or TRUE read as null and true.
        text::ascii_lower_in_place(text);
        return detect_line(text);
    });
}

}  // namespace scanner_core_common_impls
