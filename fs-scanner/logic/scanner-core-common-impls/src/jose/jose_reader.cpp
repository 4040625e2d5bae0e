#include "scanner_core_common_impls/jose/jose_reader.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>
#include <vector>

#include "scanner_core_common_impls/json/strict_json_reader.hpp"
#include "scanner_core_common_impls/pem/base64.hpp"

namespace scanner_core_common_impls::jose {

using Json = nlohmann::json;

namespace {

// Empties `value` from its leaves up, so that no container of it is destroyed with elements in it: nlohmann's
// destructor copies a container's elements to a list of its own first (to destroy deep trees without
// recursion), and an allocation that fails in a destructor ends the process. The trees here are no deeper than
// kMaxJsonDepth (the strict reader refuses deeper ones before anything is built), which bounds the recursion.
void take_apart(Json& value) noexcept {
    if (value.is_array()) {
        auto& elements = value.get_ref<Json::array_t&>();
        while (!elements.empty()) {
            take_apart(elements.back());
            elements.pop_back();
        }
    } else if (value.is_object()) {
        auto& members = value.get_ref<Json::object_t&>();
        while (!members.empty()) {
            const auto last = std::prev(members.end());
            take_apart(last->second);
            members.erase(last);
        }
    }
}

// A JSON tree that is taken apart, not destroyed whole.
struct Tree {
    Json value;
    Tree() = default;
    Tree(Tree&& other) noexcept : value(std::move(other.value)) {}
    Tree& operator=(Tree&&) = delete;
    ~Tree() { take_apart(value); }
};

// Builds the tree of a JSON text as nlohmann's own parse does (a later member of the same name replaces an
// earlier one), but into a Tree: what is built before memory runs out is taken apart, not destroyed by nlohmann,
// and so is the value a member named again replaces.
class TreeBuilder final : public nlohmann::json_sax<Json> {
public:
    explicit TreeBuilder(Json& root) : root_(root) {}

    bool null() override { return add(nullptr) != nullptr; }
    bool boolean(bool v) override { return add(v) != nullptr; }
    bool number_integer(number_integer_t v) override { return add(v) != nullptr; }
    bool number_unsigned(number_unsigned_t v) override { return add(v) != nullptr; }
    bool number_float(number_float_t v, const string_t&) override { return add(v) != nullptr; }
    bool string(string_t& v) override { return add(std::move(v)) != nullptr; }
    bool binary(binary_t& v) override { return add(Json::binary(std::move(v))) != nullptr; }
    bool start_object(std::size_t) override {
        open_.push_back(add(Json::value_t::object));
        return true;
    }
    bool key(string_t& name) override {
        member_ = &open_.back()->get_ref<Json::object_t&>()[name];
        take_apart(*member_);  // what an earlier member of the name holds
        return true;
    }
    bool end_object() override {
        open_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override {
        open_.push_back(add(Json::value_t::array));
        return true;
    }
    bool end_array() override {
        open_.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    // Puts `value` in its place (the root, the open array's end, the member just named) and answers where.
    Json* add(Json&& value) {
        if (open_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        if (open_.back()->is_array()) {
            auto& elements = open_.back()->get_ref<Json::array_t&>();
            elements.push_back(std::move(value));
            return &elements.back();
        }
        *member_ = std::move(value);
        return member_;
    }

    Json& root_;
    std::vector<Json*> open_;  // the arrays and objects being filled, innermost last
    Json* member_ = nullptr;   // the member of the innermost object named last
};

}  // namespace

struct JoseHeader::Object {
    Json value;
    ~Object() { take_apart(value); }
};

namespace {

std::string_view as_text(ByteSpan bytes) { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }

// The tree of a JSON text the strict reader has passed: nlohmann refuses ill-formed UTF-8 and lone
// surrogate escapes, which the strict reader leaves to its callers.
std::expected<Tree, JoseError> build_object(std::string_view text) {
    Tree tree;
    TreeBuilder builder(tree.value);
    if (!Json::sax_parse(text.begin(), text.end(), &builder)) return std::unexpected(JoseError::NotJson);
    if (!tree.value.is_object()) return std::unexpected(JoseError::NotAnObject);
    return tree;
}

// One JSON object. The strict reader goes first: it refuses a byte-order mark (nlohmann would skip
// it) and nesting deeper than kMaxJsonDepth before the parser builds anything.
std::expected<Tree, JoseError> parse_object(std::string_view text) {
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
    return jwk_of(object->value);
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
    // The tree is moved into the header's object, never copied (a copy that ran out of memory would destroy
    // what it had copied whole).
    auto header = std::make_unique<JoseHeader::Object>();
    header->value = std::move(object->value);
    return CompactSerialization{JoseHeader(kind, std::move(header)),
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
