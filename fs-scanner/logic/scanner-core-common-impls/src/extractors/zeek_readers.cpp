#include "scanner_core_common_impls/extractors/zeek_readers.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <span>
#include <variant>
#include <vector>

namespace scanner_core_common_impls::extractors::network_log {

namespace {

using fs_scan_models::CountList;
using fs_scan_models::RawDnsMetadata;
using fs_scan_models::RawHttpMetadata;
using fs_scan_models::RawTlsMetadata;
using fs_scan_models::RawX509Metadata;
using fs_scan_models::TextList;
using json::JsonError;
using json::StrictJsonReader;
using json::ValueKind;
using model_types::IpAddr;
using model_types::MilliTime;

using Status = std::expected<void, JsonError>;

std::unexpected<JsonError> fail(const StrictJsonReader& r, std::string message) {
    return std::unexpected(JsonError{r.offset(), std::move(message)});
}

const char* describe(ValueKind kind) {
    switch (kind) {
        case ValueKind::Object: return "map";
        case ValueKind::Array: return "sequence";
        case ValueKind::String: return "string";
        case ValueKind::Number: return "number";
        case ValueKind::Bool: return "boolean";
        case ValueKind::Null: return "null";
    }
    return "value";
}

std::unexpected<JsonError> invalid_type(const StrictJsonReader& r, ValueKind found, std::string_view expected) {
    return fail(r, std::string("invalid type: ") + describe(found) + ", expected " + std::string(expected));
}

// The value's kind, or the failure when the value must be of kind `wanted`.
std::expected<ValueKind, JsonError> expect_kind(StrictJsonReader& r, ValueKind wanted, std::string_view expected) {
    auto kind = r.peek_kind();
    if (!kind) return std::unexpected(std::move(kind.error()));
    if (*kind != wanted) return invalid_type(r, *kind, expected);
    return *kind;
}

// A null at the reader's position is taken and answers true.
std::expected<bool, JsonError> take_null(StrictJsonReader& r) {
    auto kind = r.peek_kind();
    if (!kind) return std::unexpected(std::move(kind.error()));
    if (*kind != ValueKind::Null) return false;
    if (auto n = r.read_null(); !n) return std::unexpected(std::move(n.error()));
    return true;
}

bool is_integer_text(std::string_view number) { return number.find_first_of(".eE") == std::string_view::npos; }

// The digits of a JSON integer (sign removed) as a 64-bit value; nothing when it does not fit.
std::optional<std::uint64_t> integer_value(std::string_view digits) {
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

// A JSON integer from 0 to `max` (-0 is 0). A number with a fraction or an exponent, or one too large for
// 64 bits (which is read as a floating-point number), is of the wrong type; a negative one or one above
// `max` has the wrong value.
Status read_unsigned(StrictJsonReader& r, std::uint64_t max, std::string_view expected, std::uint64_t& out) {
    if (auto k = expect_kind(r, ValueKind::Number, expected); !k) return std::unexpected(std::move(k.error()));
    auto number = r.read_number();
    if (!number) return std::unexpected(std::move(number.error()));
    const std::string_view text = *number;
    const bool negative = text.front() == '-';
    const auto value = is_integer_text(text) ? integer_value(negative ? text.substr(1) : text) : std::nullopt;
    if (!value)
        return fail(r, "invalid type: floating point `" + std::string(text) + "`, expected " + std::string(expected));
    if ((negative && *value != 0) || *value > max)
        return fail(r, "invalid value: integer `" + std::string(text) + "`, expected " + std::string(expected));
    out = *value;
    return {};
}

// A JSON number as a double. A number beyond the doubles' range is refused; one too small for them is 0.
std::optional<double> number_as_double(std::string_view text) {
    double v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec == std::errc() && end == text.data() + text.size()) return v;
    if (ec != std::errc::result_out_of_range) return std::nullopt;
    // Out of range: overflow or underflow, told apart by the decimal exponent of the first significant
    // digit.
    const bool negative = text.front() == '-';
    std::string_view rest = negative ? text.substr(1) : text;
    const std::size_t e_at = rest.find_first_of("eE");
    const std::string_view mantissa = rest.substr(0, e_at);
    const std::size_t dot = mantissa.find('.');
    const std::string_view int_part = mantissa.substr(0, dot);
    const std::string_view frac_part = dot == std::string_view::npos ? std::string_view() : mantissa.substr(dot + 1);
    std::int64_t lead = 0;
    if (const std::size_t nz = int_part.find_first_not_of('0'); nz != std::string_view::npos) {
        lead = static_cast<std::int64_t>(int_part.size() - nz);
    } else if (const std::size_t fz = frac_part.find_first_not_of('0'); fz != std::string_view::npos) {
        lead = -static_cast<std::int64_t>(fz);
    }
    std::int64_t exponent = 0;
    if (e_at != std::string_view::npos) {
        std::string_view e = rest.substr(e_at + 1);
        const bool e_negative = !e.empty() && e.front() == '-';
        if (!e.empty() && (e.front() == '-' || e.front() == '+')) e.remove_prefix(1);
        for (char c : e) {
            exponent = exponent * 10 + (c - '0');
            if (exponent > 1'000'000) break;  // far beyond either bound
        }
        if (e_negative) exponent = -exponent;
    }
    if (lead + exponent > 0) return std::nullopt;
    return negative ? -0.0 : 0.0;
}

bool is_text_digit_form(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    return !text.empty();
}

// Rust's u64 text parser: one optional leading "+", then digits, at most 2^64 - 1; the first bad
// character or the first digit that overflows decides the failure.
std::expected<std::uint64_t, std::string> parse_u64_text(std::string_view text) {
    if (!is_text_digit_form(text)) return std::unexpected(std::string("invalid digit found in string"));
    if (text.front() == '+') text.remove_prefix(1);
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::unexpected(std::string("invalid digit found in string"));
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            return std::unexpected(std::string("number too large to fit in target type"));
        value = value * 10 + digit;
    }
    return value;
}

// ---- the field kinds --------------------------------------------------------------------------

Status read_text(StrictJsonReader& r, std::string& out) {
    if (auto k = expect_kind(r, ValueKind::String, "a string"); !k) return std::unexpected(std::move(k.error()));
    auto token = r.read_string();
    if (!token) return std::unexpected(std::move(token.error()));
    out = token->decoded();
    return {};
}

Status read_kind(StrictJsonReader& r, MilliTime& out, bool) {
    auto t = de_zeek_timestamp(r);
    if (!t) return std::unexpected(std::move(t.error()));
    out = *t;
    return {};
}

Status read_kind(StrictJsonReader& r, std::string& out, bool) { return read_text(r, out); }

Status read_kind(StrictJsonReader& r, std::optional<std::string>& out, bool) {
    auto null = take_null(r);
    if (!null) return std::unexpected(std::move(null.error()));
    if (*null) return {};
    return read_text(r, out.emplace());
}

Status read_kind(StrictJsonReader& r, IpAddr& out, bool) {
    if (auto k = expect_kind(r, ValueKind::String, "IP address"); !k) return std::unexpected(std::move(k.error()));
    auto token = r.read_string();
    if (!token) return std::unexpected(std::move(token.error()));
    auto ip = IpAddr::parse(token->decoded());
    if (!ip) return fail(r, "invalid IP address syntax");
    out = *ip;
    return {};
}

Status read_kind(StrictJsonReader& r, std::uint16_t& out, bool) {
    std::uint64_t v = 0;
    if (auto s = read_unsigned(r, 65535, "u16", v); !s) return s;
    out = static_cast<std::uint16_t>(v);
    return {};
}

Status read_kind(StrictJsonReader& r, std::optional<std::uint64_t>& out, bool flexible) {
    if (flexible) {
        auto v = de_u64_flexible(r);
        if (!v) return std::unexpected(std::move(v.error()));
        out = *v;
        return {};
    }
    auto null = take_null(r);
    if (!null) return std::unexpected(std::move(null.error()));
    if (*null) return {};
    return read_unsigned(r, std::numeric_limits<std::uint64_t>::max(), "u64", out.emplace());
}

Status read_kind(StrictJsonReader& r, std::optional<bool>& out, bool) {
    auto null = take_null(r);
    if (!null) return std::unexpected(std::move(null.error()));
    if (*null) return {};
    if (auto k = expect_kind(r, ValueKind::Bool, "a boolean"); !k) return std::unexpected(std::move(k.error()));
    auto b = r.read_bool();
    if (!b) return std::unexpected(std::move(b.error()));
    out = *b;
    return {};
}

template <class List, class ReadElement>
Status read_list(StrictJsonReader& r, std::optional<List>& out, ReadElement read_element) {
    auto null = take_null(r);
    if (!null) return std::unexpected(std::move(null.error()));
    if (*null) return {};
    if (auto k = expect_kind(r, ValueKind::Array, "a sequence"); !k) return std::unexpected(std::move(k.error()));
    if (auto s = r.begin_array(); !s) return s;
    List& list = out.emplace();
    while (true) {
        auto more = r.next_element();
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) return {};
        if (auto s = read_element(r, list.emplace_back()); !s) return s;
    }
}

Status read_kind(StrictJsonReader& r, std::optional<TextList>& out, bool) { return read_list(r, out, read_text); }

Status read_kind(StrictJsonReader& r, std::optional<CountList>& out, bool) {
    return read_list(r, out, [](StrictJsonReader& reader, std::uint64_t& v) {
        return read_unsigned(reader, std::numeric_limits<std::uint64_t>::max(), "u64", v);
    });
}

// ---- the records ------------------------------------------------------------------------------

template <class R>
using Target = std::variant<MilliTime R::*, std::string R::*, IpAddr R::*, std::uint16_t R::*,
                            std::optional<std::string> R::*, std::optional<std::uint64_t> R::*,
                            std::optional<bool> R::*, std::optional<TextList> R::*, std::optional<CountList> R::*>;
// The alternatives before this index are the required kinds.
constexpr std::size_t kFirstOptionalTarget = 4;

template <class R>
struct Field {
    std::string_view key;
    Target<R> target;
    bool flexible = false;        // an optional count given as a number, a string or null
    bool may_end_before = false;  // the array form may close before this field
    bool required() const { return target.index() < kFirstOptionalTarget; }
};

template <class R>
struct RecordSpec {
    std::string_view name;  // "struct RawHttpMetadata"
    std::vector<Field<R>> fields;
};

// The six connection fields, then `rest`, before each of which the array may end.
template <class R>
std::vector<Field<R>> connection_fields(std::vector<Field<R>> rest) {
    std::vector<Field<R>> fields = {{"ts", &R::ts},          {"uid", &R::uid},
                                    {"id.orig_h", &R::id_orig_h}, {"id.resp_h", &R::id_resp_h},
                                    {"id.orig_p", &R::id_orig_p}, {"id.resp_p", &R::id_resp_p}};
    for (Field<R>& f : rest) {
        f.may_end_before = true;
        fields.push_back(f);
    }
    return fields;
}

const RecordSpec<RawHttpMetadata>& http_spec() {
    using R = RawHttpMetadata;
    static const RecordSpec<R> spec{
        "struct RawHttpMetadata",
        connection_fields<R>({{"trans_depth", &R::trans_depth},
                              {"method", &R::method},
                              {"host", &R::host},
                              {"uri", &R::uri},
                              {"referrer", &R::referrer},
                              {"version", &R::version},
                              {"user_agent", &R::user_agent},
                              {"origin", &R::origin},
                              {"request_body_len", &R::request_body_len},
                              {"response_body_len", &R::response_body_len},
                              {"status_code", &R::status_code},
                              {"status_msg", &R::status_msg},
                              {"info_code", &R::info_code},
                              {"info_msg", &R::info_msg},
                              {"tags", &R::tags},
                              {"username", &R::username},
                              {"password", &R::password},
                              {"proxied", &R::proxied},
                              {"orig_fuids", &R::orig_fuids},
                              {"orig_filenames", &R::orig_filenames},
                              {"orig_mime_types", &R::orig_mime_types},
                              {"resp_fuids", &R::resp_fuids},
                              {"resp_filenames", &R::resp_filenames},
                              {"resp_mime_types", &R::resp_mime_types}})};
    return spec;
}

const RecordSpec<RawDnsMetadata>& dns_spec() {
    using R = RawDnsMetadata;
    static const RecordSpec<R> spec{"struct RawDnsMetadata",
                                    connection_fields<R>({{"proto", &R::proto},
                                                          {"query", &R::query},
                                                          {"qtype_name", &R::qtype_name},
                                                          {"rcode_name", &R::rcode_name},
                                                          {"answers", &R::answers},
                                                          {"ttl", &R::ttl}})};
    return spec;
}

const RecordSpec<RawTlsMetadata>& tls_spec() {
    using R = RawTlsMetadata;
    static const RecordSpec<R> spec{"struct RawTlsMetadata",
                                    connection_fields<R>({{"version", &R::version},
                                                          {"cipher", &R::cipher},
                                                          {"curve", &R::curve},
                                                          {"server_name", &R::server_name},
                                                          {"next_protocol", &R::next_protocol},
                                                          {"established", &R::established},
                                                          {"cert_chain_fuids", &R::cert_chain_fuids},
                                                          {"client_cert_chain_fuids", &R::client_cert_chain_fuids},
                                                          {"subject", &R::subject},
                                                          {"issuer", &R::issuer},
                                                          {"validation_status", &R::validation_status}})};
    return spec;
}

const RecordSpec<RawX509Metadata>& x509_spec() {
    using R = RawX509Metadata;
    static const RecordSpec<R> spec{"struct RawX509Metadata",
                                    {{"ts", &R::ts},
                                     {"fingerprint", &R::fingerprint},
                                     {"certificate.version", &R::certificate_version},
                                     {"certificate.serial", &R::certificate_serial},
                                     {"certificate.subject", &R::certificate_subject},
                                     {"certificate.issuer", &R::certificate_issuer},
                                     {"certificate.not_valid_before", &R::certificate_not_valid_before},
                                     {"certificate.not_valid_after", &R::certificate_not_valid_after},
                                     {"certificate.key_alg", &R::certificate_key_alg},
                                     {"certificate.sig_alg", &R::certificate_sig_alg},
                                     {"certificate.key_type", &R::certificate_key_type},
                                     {"certificate.key_length", &R::certificate_key_length, true, true},
                                     {"certificate.exponent", &R::certificate_exponent, true, true},
                                     {"san.dns", &R::san_dns},
                                     {"basic_constraints.ca", &R::basic_constraints_ca},
                                     {"host_cert", &R::host_cert, false, true},
                                     {"client_cert", &R::client_cert, false, true}}};
    return spec;
}

template <class R>
Status read_field(StrictJsonReader& r, const Field<R>& field, R& record) {
    return std::visit([&](auto member) { return read_kind(r, record.*member, field.flexible); }, field.target);
}

template <class R>
Status read_object(StrictJsonReader& r, const RecordSpec<R>& spec, R& record) {
    if (auto s = r.begin_object(); !s) return s;
    std::uint64_t seen = 0;
    std::string decoded;
    while (true) {
        auto token = r.next_key_token();
        if (!token) return std::unexpected(std::move(token.error()));
        if (!*token) break;
        std::string_view key = (*token)->raw;
        if ((*token)->has_escapes) {
            decoded = (*token)->decoded();
            key = decoded;
        }
        std::size_t at = 0;
        while (at < spec.fields.size() && spec.fields[at].key != key) ++at;
        if (at == spec.fields.size()) {
            if (auto s = r.skip_value_any_depth(); !s) return s;
            continue;
        }
        const std::uint64_t bit = std::uint64_t{1} << at;
        if (seen & bit) return fail(r, "duplicate field `" + std::string(key) + "`");
        seen |= bit;
        if (auto s = read_field(r, spec.fields[at], record); !s) return s;
    }
    for (std::size_t i = 0; i < spec.fields.size(); ++i)
        if (spec.fields[i].required() && !(seen & (std::uint64_t{1} << i)))
            return fail(r, "missing field `" + std::string(spec.fields[i].key) + "`");
    return {};
}

template <class R>
Status read_array(StrictJsonReader& r, const RecordSpec<R>& spec, R& record) {
    if (auto s = r.begin_array(); !s) return s;
    const std::string expected =
        std::string(spec.name) + " with " + std::to_string(spec.fields.size()) + " elements";
    bool closed = false;
    for (std::size_t i = 0; i < spec.fields.size(); ++i) {
        if (!closed) {
            auto more = r.next_element();
            if (!more) return std::unexpected(std::move(more.error()));
            closed = !*more;
        }
        if (closed) {
            if (spec.fields[i].may_end_before) continue;
            return fail(r, "invalid length " + std::to_string(i) + ", expected " + expected);
        }
        if (auto s = read_field(r, spec.fields[i], record); !s) return s;
    }
    if (closed) return {};
    auto more = r.next_element();
    if (!more) return std::unexpected(std::move(more.error()));
    if (*more) return fail(r, "trailing elements in array, expected " + expected);
    return {};
}

template <class R>
std::expected<R, ZeekReadError> read_record(std::string_view line, const RecordSpec<R>& spec) {
    static_assert(sizeof(std::uint64_t) * 8 >= 30, "one presence bit per field");
    StrictJsonReader r(line);
    R record{};
    auto run = [&]() -> Status {
        auto kind = r.peek_kind();
        if (!kind) return std::unexpected(std::move(kind.error()));
        if (*kind == ValueKind::Object) {
            if (auto s = read_object(r, spec, record); !s) return s;
        } else if (*kind == ValueKind::Array) {
            if (auto s = read_array(r, spec, record); !s) return s;
        } else {
            return invalid_type(r, *kind, spec.name);
        }
        return r.finish();
    };
    if (auto s = run(); !s) return std::unexpected(ZeekReadError{std::move(s.error().message), 1, s.error().offset + 1});
    return record;
}

}  // namespace

std::expected<std::uint64_t, std::string> zeek_timestamp_millis(double v) {
    // NaN compares false: it is no JSON number, but it must not reach a conversion either.
    if (!(v >= 0.0)) return std::unexpected(std::string("timestamp before Unix epoch"));
    if (!std::isfinite(v)) return std::unexpected(std::string("timestamp too large"));
    constexpr double kTwoTo64 = 18446744073709551616.0;
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    const double whole = std::trunc(v);
    std::uint64_t seconds = whole >= kTwoTo64 ? kMax : static_cast<std::uint64_t>(whole);
    // (v - whole) lies in [0, 1): its rounded thousandths lie in 0..1000.
    auto millis = static_cast<std::uint64_t>(std::round((v - whole) * 1000.0));
    if (millis == 1000) {
        if (seconds == kMax) return std::unexpected(std::string("timestamp too large"));
        ++seconds;
        millis = 0;
    }
    if (seconds > (kMax - millis) / 1000) return std::unexpected(std::string("timestamp too large"));
    return seconds * 1000 + millis;
}

std::expected<MilliTime, JsonError> de_zeek_timestamp(StrictJsonReader& r) {
    if (auto k = expect_kind(r, ValueKind::Number, "a timestamp in seconds"); !k)
        return std::unexpected(std::move(k.error()));
    auto number = r.read_number();
    if (!number) return std::unexpected(std::move(number.error()));
    const auto v = number_as_double(*number);
    if (!v) return fail(r, "number out of range");
    auto ms = zeek_timestamp_millis(*v);
    if (!ms) return fail(r, std::move(ms.error()));
    return MilliTime{*ms};
}

std::expected<std::optional<std::uint64_t>, JsonError> de_u64_flexible(StrictJsonReader& r) {
    constexpr const char* kNoVariant = "data did not match any variant of untagged enum U64OrString";
    auto kind = r.peek_kind();
    if (!kind) return std::unexpected(std::move(kind.error()));
    switch (*kind) {
        case ValueKind::Number: {
            auto number = r.read_number();
            if (!number) return std::unexpected(std::move(number.error()));
            const std::string_view text = *number;
            const bool negative = text.front() == '-';
            const auto value = is_integer_text(text) ? integer_value(negative ? text.substr(1) : text) : std::nullopt;
            if (!value || (negative && *value != 0)) return fail(r, kNoVariant);
            return std::optional<std::uint64_t>(*value);
        }
        case ValueKind::String: {
            auto token = r.read_string();
            if (!token) return std::unexpected(std::move(token.error()));
            const std::string text = token->decoded();
            if (text.empty() || text == "-") return std::optional<std::uint64_t>{};
            auto value = parse_u64_text(text);
            if (!value) return fail(r, std::move(value.error()));
            return std::optional<std::uint64_t>(*value);
        }
        case ValueKind::Null:
            if (auto n = r.read_null(); !n) return std::unexpected(std::move(n.error()));
            return std::optional<std::uint64_t>{};
        default:
            // The value is taken whole (it must be well-formed) before no form fits it.
            if (auto s = r.skip_value_any_depth(); !s) return std::unexpected(std::move(s.error()));
            return fail(r, kNoVariant);
    }
}

std::expected<RawHttpMetadata, ZeekReadError> read_raw_http(std::string_view line) {
    return read_record(line, http_spec());
}
std::expected<RawDnsMetadata, ZeekReadError> read_raw_dns(std::string_view line) {
    return read_record(line, dns_spec());
}
std::expected<RawTlsMetadata, ZeekReadError> read_raw_tls(std::string_view line) {
    return read_record(line, tls_spec());
}
std::expected<RawX509Metadata, ZeekReadError> read_raw_x509(std::string_view line) {
    return read_record(line, x509_spec());
}

}  // namespace scanner_core_common_impls::extractors::network_log
