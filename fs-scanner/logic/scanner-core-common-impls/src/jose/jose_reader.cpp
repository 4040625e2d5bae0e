#include "scanner_core_common_impls/jose/jose_reader.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>

#include "scanner_core_common_impls/json/strict_json_reader.hpp"
#include "scanner_core_common_impls/pem/base64.hpp"

namespace scanner_core_common_impls::jose {

using Json = nlohmann::json;

struct JoseHeader::Object {
    Json value;
};

namespace {

std::string_view as_text(ByteSpan bytes) { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }

// The tree of a JSON text the strict reader has passed: nlohmann refuses ill-formed UTF-8 and lone
// surrogate escapes, which the strict reader leaves to its callers.
std::expected<Json, JoseError> build_object(std::string_view text) {
    Json value = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return std::unexpected(JoseError::NotJson);
    if (!value.is_object()) return std::unexpected(JoseError::NotAnObject);
    return value;
}

// One JSON object. The strict reader goes first: it refuses a byte-order mark (nlohmann would skip
// it) and nesting deeper than kMaxJsonDepth before the parser builds anything.
std::expected<Json, JoseError> parse_object(std::string_view text) {
    json::StrictJsonReader strict(text, kMaxJsonDepth);
    if (!strict.skip_value() || !strict.finish()) return std::unexpected(JoseError::NotJson);
    return build_object(text);
}

// Whether the JSON object `text` has a member that may be "kty" (so named, or with a name written with
// escapes), taken with the strict reader alone: nothing is built. It makes parse_object's strict pass, with
// the same errors.
std::expected<bool, JoseError> may_have_key_type(std::string_view text) {
    json::StrictJsonReader r(text, kMaxJsonDepth);
    auto kind = r.peek_kind();
    if (!kind) return std::unexpected(JoseError::NotJson);
    if (*kind != json::ValueKind::Object) {
        if (!r.skip_value() || !r.finish()) return std::unexpected(JoseError::NotJson);
        return std::unexpected(JoseError::NotAnObject);
    }
    if (!r.begin_object()) return std::unexpected(JoseError::NotJson);
    bool named = false;
    for (;;) {
        auto key = r.next_key_token();
        if (!key) return std::unexpected(JoseError::NotJson);
        if (!*key) break;
        if ((*key)->has_escapes || (*key)->raw == "kty") named = true;
        if (!r.skip_value()) return std::unexpected(JoseError::NotJson);
    }
    if (!r.finish()) return std::unexpected(JoseError::NotJson);
    return named;
}

const Json* member_of(const Json& object, std::string_view name) {
    const auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

bool is_array_of_strings(const Json& value) {
    return value.is_array() && std::all_of(value.begin(), value.end(), [](const Json& e) { return e.is_string(); });
}

std::vector<std::string> strings_of(const Json& array) {
    std::vector<std::string> out;
    out.reserve(array.size());
    for (const Json& e : array) out.push_back(e.get<std::string>());
    return out;
}

std::expected<Jwk, JoseError> jwk_of(const Json& value) {
    if (!value.is_object()) return std::unexpected(JoseError::NotAnObject);
    const Json* kty = member_of(value, "kty");
    if (kty == nullptr || !kty->is_string()) return std::unexpected(JoseError::NotAJwk);
    for (const char* name : {"use", "alg", "kid", "x5u", "x5t", "x5t#S256"}) {
        const Json* m = member_of(value, name);
        if (m != nullptr && !m->is_string()) return std::unexpected(JoseError::NotAJwk);
    }
    for (const char* name : {"key_ops", "x5c"}) {
        const Json* m = member_of(value, name);
        if (m != nullptr && !is_array_of_strings(*m)) return std::unexpected(JoseError::NotAJwk);
    }
    Jwk jwk;
    if (const Json* alg = member_of(value, "alg")) jwk.algorithm = alg->get<std::string>();
    return jwk;
}

std::optional<Bytes> decode_base64url(std::string_view text) {
    return base64::decode(text, base64::Alphabet::UrlSafe, base64::Padding::Forbidden);
}

// The number of "." in `input`, counting no further than `limit`.
std::size_t count_dots(ByteSpan input, std::size_t limit) {
    std::size_t n = 0;
    const auto* p = input.data();
    const auto* end = p + input.size();
    while (p != end && n < limit) {
        const void* hit = std::memchr(p, '.', static_cast<std::size_t>(end - p));
        if (hit == nullptr) break;
        ++n;
        p = static_cast<const std::uint8_t*>(hit) + 1;
    }
    return n;
}

}  // namespace

std::expected<Jwk, JoseError> read_jwk(ByteSpan bytes) {
    // Most JSON files are no JWK: one without a "kty" member is refused before a tree of it is built.
    const auto may_be_jwk = may_have_key_type(as_text(bytes));
    if (!may_be_jwk) return std::unexpected(may_be_jwk.error());
    if (!*may_be_jwk) return std::unexpected(JoseError::NotAJwk);
    auto object = build_object(as_text(bytes));
    if (!object) return std::unexpected(object.error());
    return jwk_of(*object);
}

std::expected<CompactSerialization, JoseError> read_compact(ByteSpan input) {
    const std::size_t dots = count_dots(input, 5);
    if (dots != 2 && dots != 4) return std::unexpected(JoseError::PartCount);
    const auto first_dot = std::find(input.begin(), input.end(), '.');
    const auto last_dot = std::find(input.rbegin(), input.rend(), '.').base();  // just past the last "."
    const auto header_bytes = decode_base64url(as_text(input.first(static_cast<std::size_t>(first_dot - input.begin()))));
    if (!header_bytes) return std::unexpected(JoseError::HeaderNotBase64);
    auto object = parse_object(as_text(*header_bytes));
    if (!object) return std::unexpected(object.error());
    const HeaderKind kind = dots == 2 ? HeaderKind::Jws : HeaderKind::Jwe;
    return CompactSerialization{
        JoseHeader(kind, std::make_unique<const JoseHeader::Object>(JoseHeader::Object{std::move(*object)})),
        input.subspan(static_cast<std::size_t>(last_dot - input.begin()))};
}

JoseHeader::JoseHeader(HeaderKind kind, std::unique_ptr<const Object> object)
    : kind_(kind), object_(std::move(object)) {}
JoseHeader::JoseHeader(JoseHeader&&) noexcept = default;
JoseHeader& JoseHeader::operator=(JoseHeader&&) noexcept = default;
JoseHeader::~JoseHeader() = default;

std::optional<std::string> JoseHeader::text(std::string_view member) const {
    const Json* m = member_of(object_->value, member);
    if (m == nullptr || !m->is_string()) return std::nullopt;
    return m->get<std::string>();
}

std::optional<std::vector<std::string>> JoseHeader::texts(std::string_view member) const {
    const Json* m = member_of(object_->value, member);
    if (m == nullptr || !is_array_of_strings(*m)) return std::nullopt;
    return strings_of(*m);
}

std::optional<std::vector<std::string>> JoseHeader::text_or_texts(std::string_view member) const {
    const Json* m = member_of(object_->value, member);
    if (m != nullptr && m->is_string()) return std::vector<std::string>{m->get<std::string>()};
    return texts(member);
}

std::optional<Jwk> JoseHeader::jwk(std::string_view member) const {
    const Json* m = member_of(object_->value, member);
    if (m == nullptr) return std::nullopt;
    auto jwk = jwk_of(*m);
    if (!jwk) return std::nullopt;
    return std::move(*jwk);
}

std::optional<Bytes> JoseHeader::base64url_bytes(std::string_view member) const {
    auto text = this->text(member);
    if (!text) return std::nullopt;
    return decode_base64url(*text);
}

std::optional<std::vector<Bytes>> JoseHeader::base64_list(std::string_view member) const {
    auto entries = texts(member);
    if (!entries) return std::nullopt;
    std::vector<Bytes> out;
    out.reserve(entries->size());
    for (const std::string& e : *entries) {
        auto decoded = base64::decode(e, base64::Alphabet::Standard, base64::Padding::Required);
        if (!decoded) return std::nullopt;
        out.push_back(std::move(*decoded));
    }
    return out;
}

}  // namespace scanner_core_common_impls::jose
