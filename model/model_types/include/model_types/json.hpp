#pragma once
// The compact JSON form: no whitespace outside strings, keys in declaration order.
//
//   std::expected<void, JsonError> model_types::to_json(const T&, std::string& buffer)
//       appends the JSON text to `buffer`; on failure `buffer` is left exactly as it was.
//   std::expected<std::string, JsonError> model_types::to_json_string(const T&)
//
// Types declared with reflect.hpp's macros write by their declaration:
//   record                      {"field":value,...}            (empty record: {})
//   unit alternative            "tag"
//   tuple alternative           {"tag":value}
//   record alternative          {"tag":{"field":value,...}}
//   enumeration member          "tag"
// with tag = snake case of the declared name unless the type asks for declared names, and
// the departure markers DM_JSON_OMIT_IF_NONE / DM_JSON_FLATTEN / DM_JSON_INTERNAL_TAG.
// Other types write through a free function found by argument-dependent lookup:
//   void dm_json(model_types::JsonWriter& w, const MyType& value);
// A hook that cannot write its value calls w.fail("why") (and may write anything or nothing);
// the whole write then fails with that message and the caller's buffer is restored.
// Built in: bool, integers (decimal), strings (escaped), std::filesystem::path (lossy text),
// std::optional (value or null), Box / unique_ptr / shared_ptr (value or null), sequences
// (arrays; bytes as arrays of numbers), maps with text keys (objects).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "model_types/dump.hpp"
#include "model_types/reflect.hpp"
#include "model_types/text.hpp"

namespace model_types {

// The failure of a JSON write (a value that has no JSON text).
struct JsonError {
    std::string message;
    DM_RECORD(JsonError, message);
};

class JsonWriter;

namespace detail {
template <class T>
concept HasJsonHook = requires(JsonWriter& w, const T& v) { dm_json(w, ExactRef<T>{v}); };
}  // namespace detail

class JsonWriter {
public:
    explicit JsonWriter(std::string& out) : out_(out) {}
    JsonWriter(const JsonWriter&) = delete;
    JsonWriter& operator=(const JsonWriter&) = delete;

    std::string& out() { return out_; }
    void raw(std::string_view s) { out_.append(s); }
    void string(std::string_view s) {
        out_.push_back('"');
        json_escape_into(out_, s);
        out_.push_back('"');
    }
    void null() { raw("null"); }

    // Marks the write as failed; the first message is kept.
    void fail(std::string message) {
        if (!failed_) {
            failed_ = true;
            error_ = std::move(message);
        }
    }
    bool failed() const { return failed_; }
    const std::string& error() const { return error_; }

    template <class T>
    void value(const T& v);

    class ObjectBuilder {
    public:
        template <class T>
        ObjectBuilder& member(std::string_view key, const T& v) {
            w_.key(first_, key);
            w_.value(v);
            return *this;
        }
        void finish() { w_.out_.push_back('}'); }

    private:
        friend class JsonWriter;
        explicit ObjectBuilder(JsonWriter& w) : w_(w) {}
        JsonWriter& w_;
        bool first_ = true;
    };
    class ArrayBuilder {
    public:
        template <class T>
        ArrayBuilder& element(const T& v) {
            if (!first_) w_.out_.push_back(',');
            first_ = false;
            w_.value(v);
            return *this;
        }
        void finish() { w_.out_.push_back(']'); }

    private:
        friend class JsonWriter;
        explicit ArrayBuilder(JsonWriter& w) : w_(w) {}
        JsonWriter& w_;
        bool first_ = true;
    };

    ObjectBuilder object() {
        out_.push_back('{');
        return ObjectBuilder(*this);
    }
    ArrayBuilder array() {
        out_.push_back('[');
        return ArrayBuilder(*this);
    }

    // Writes a JSON tag: the declared name, or its snake case.
    void tag(std::string_view declared, TagStyle style) {
        out_.push_back('"');
        if (style == TagStyle::Declared) json_escape_into(out_, declared);
        else out_.append(snake_case(declared));
        out_.push_back('"');
    }

private:
    void key(bool& first, std::string_view k) {
        if (!first) out_.push_back(',');
        first = false;
        string(k);
        out_.push_back(':');
    }

    // The members of a record, continuing an open object.
    template <class R>
    void members(const R& record, bool& first) {
        using U = std::remove_cvref_t<R>;
        for_each_field(record, [&](std::string_view name, const auto& member) {
            using M = std::remove_cvref_t<decltype(member)>;
            if constexpr (requires { U::dm_json_flatten; }) {
                if (name == U::dm_json_flatten) {
                    if constexpr (is_record_v<M>) {
                        members(member, first);
                        return;
                    }
                }
            }
            if constexpr (requires { U::dm_json_omit_if_none; } && detail::is_optional<M>::value) {
                if (name == U::dm_json_omit_if_none && !member.has_value()) return;
            }
            key(first, name);
            value(member);
        });
    }

    template <class V, class Alt>
    void alternative(const Alt& alt) {
        constexpr TagStyle style = tag_style<V>();
        if constexpr (requires { V::dm_json_internal_tag; }) {
            out_.push_back('{');
            bool first = true;
            key(first, V::dm_json_internal_tag);
            tag(Alt::dm_name, style);
            if constexpr (is_tuple_v<Alt>) {
                static_assert(is_record_v<decltype(alt.value)>, "an internally tagged payload must be a record");
                members(alt.value, first);
            } else if constexpr (is_record_v<Alt>) {
                members(alt, first);
            }
            out_.push_back('}');
        } else if constexpr (is_unit_v<Alt>) {
            tag(Alt::dm_name, style);
        } else {
            out_.push_back('{');
            tag(Alt::dm_name, style);
            out_.push_back(':');
            if constexpr (is_tuple_v<Alt>) value(alt.value);
            else value(alt);
            out_.push_back('}');
        }
    }

    std::string& out_;
    bool failed_ = false;
    std::string error_;
};

template <class T>
void JsonWriter::value(const T& v) {
    using U = std::remove_cvref_t<T>;
    if constexpr (detail::HasJsonHook<U>) {
        dm_json(*this, detail::ExactRef<U>{v});
    } else if constexpr (std::is_same_v<U, bool>) {
        raw(v ? "true" : "false");
    } else if constexpr (std::is_same_v<U, char>) {
        string(std::string_view(&v, 1));
    } else if constexpr (std::is_integral_v<U>) {
        out_.append(std::to_string(v));
    } else if constexpr (detail::StringLike<U>) {
        string(std::string_view(v));
    } else if constexpr (std::is_array_v<U> && std::is_same_v<std::remove_extent_t<U>, char>) {
        string(std::string_view(v));
    } else if constexpr (std::is_same_v<U, std::filesystem::path>) {
        string(path_to_text(v));
    } else if constexpr (detail::is_optional<U>::value) {
        if (v) value(*v);
        else null();
    } else if constexpr (detail::is_pointer_like<U>::value) {
        if (v) value(*v);
        else null();
    } else if constexpr (is_record_v<U>) {
        out_.push_back('{');
        bool first = true;
        members(v, first);
        out_.push_back('}');
    } else if constexpr (is_unit_v<U> || is_tuple_v<U>) {
        struct Plain {};
        alternative<Plain>(v);
    } else if constexpr (is_variant_v<U>) {
        std::visit([this](const auto& alt) { alternative<U>(alt); }, v.v);
    } else if constexpr (DmEnum<U>) {
        tag(enum_name(v), dm_enum_tag_style(v));
    } else if constexpr (detail::MapLike<U>) {
        auto b = object();
        for (const auto& [k, val] : v) b.member(std::string_view(k), val);
        b.finish();
    } else if constexpr (detail::SequenceLike<U>) {
        auto b = array();
        for (const auto& e : v) b.element(e);
        b.finish();
    } else {
        static_assert(sizeof(U) == 0, "no JSON form for this type: declare it or add dm_json");
    }
}

template <class T>
std::expected<void, JsonError> to_json(const T& v, std::string& buffer) {
    const std::size_t original = buffer.size();
    JsonWriter w(buffer);
    w.value(v);
    if (w.failed()) {
        buffer.resize(original);
        return std::unexpected(JsonError{w.error()});
    }
    return {};
}

template <class T>
std::expected<std::string, JsonError> to_json_string(const T& v) {
    std::string out;
    auto r = to_json(v, out);
    if (!r) return std::unexpected(r.error());
    return out;
}

}  // namespace model_types
