#pragma once
// The compact JSON form: no whitespace outside strings, keys in declaration order.
//
//   std::expected<void, JsonError> model_types::to_json(const T&, std::string& buffer)
//       appends the JSON text to `buffer`; on failure `buffer` is left exactly as it was.
//   std::expected<std::string, JsonError> model_types::to_json_string(const T&)
//   std::expected<JsonPieces, JsonError> model_types::JsonPieces::of(const T&, std::size_t at)
//       the same text in pieces, its first long list an element at a time (below)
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

// A list whose elements can be written one at a time, later, by their position: any list but one of numbers
// (such as bytes).
template <class T>
concept ListOfValues = SequenceLike<T> && requires(const T& s, std::size_t i) {
    { s.size() } -> std::convertible_to<std::size_t>;
    s[i];
} && !std::is_arithmetic_v<std::remove_cvref_t<decltype(std::declval<const T&>()[0])>>;

// The list a JsonWriter left out of its text: where its elements go, and how to write each.
struct LeftOutList {
    bool taken = false;
    const void* list = nullptr;
    std::size_t count = 0;
    std::size_t at = 0;  // the offset of the elements in the text: just after its "["
    void (*write)(JsonWriter& w, const void* list, std::size_t i) = nullptr;
};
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
    friend class JsonPieces;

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

    template <class L>
    static void write_element(JsonWriter& w, const void* list, std::size_t i) {
        w.value((*static_cast<const L*>(list))[i]);
    }

    std::string& out_;
    bool failed_ = false;
    std::string error_;
    // Set by JsonPieces: the first list of at least `leave_out_at_` elements is left out of the text.
    detail::LeftOutList* left_out_ = nullptr;
    std::size_t leave_out_at_ = 0;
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
        if constexpr (detail::ListOfValues<U>) {
            if (left_out_ != nullptr && !left_out_->taken && v.size() >= leave_out_at_) {
                *left_out_ = {true, &v, static_cast<std::size_t>(v.size()), out_.size() + 1, &write_element<U>};
                raw("[]");
                return;
            }
        }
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

// The JSON text of a value handed out in pieces, so that the text of a long list (a record of a million
// findings) never stands whole in memory: the first list of at least `at` elements is written an element at a
// time, when its turn comes; the rest of the text is made at once. The pieces, one after the other, are the text
// `to_json_string` gives, byte for byte, and its length is known before the first piece. The value must stay
// unchanged while its pieces are taken.
class JsonPieces {
public:
    // Fails as to_json does; every element of the long list is written once here, to learn the whole length.
    template <class T>
    static std::expected<JsonPieces, JsonError> of(const T& v, std::size_t at) {
        JsonPieces pieces;
        {
            JsonWriter w(pieces.text_);
            w.left_out_ = &pieces.list_;
            w.leave_out_at_ = at == 0 ? 1 : at;
            w.value(v);
            if (w.failed()) return std::unexpected(JsonError{w.error()});
        }
        pieces.size_ = pieces.text_.size();
        if (pieces.list_.taken) {
            for (std::size_t i = 0; i < pieces.list_.count; ++i) {
                if (auto failed = pieces.element(i)) return std::unexpected(JsonError{std::move(*failed)});
                pieces.size_ += pieces.piece_.size();
            }
        }
        return pieces;
    }

    // The length of the whole text.
    std::size_t size() const { return size_; }

    // The next piece, valid until the next call; empty once the whole text has been handed out.
    std::string_view next() {
        const std::string_view text = text_;
        switch (stage_) {
            case Stage::Start:
                if (!list_.taken) {
                    stage_ = Stage::Done;
                    return text;
                }
                stage_ = Stage::List;
                return text.substr(0, list_.at);
            case Stage::List:
                if (index_ < list_.count) {
                    // Written once already, when the length was learnt: it is written the same again.
                    element(index_++);
                    return piece_;
                }
                stage_ = Stage::Done;
                return text.substr(list_.at);
            case Stage::Done:
                break;
        }
        return {};
    }

private:
    enum class Stage { Start, List, Done };

    JsonPieces() = default;

    // The list's element `i` into `piece_`, after a comma unless it is the first; why it can't be written.
    std::optional<std::string> element(std::size_t i) {
        piece_.clear();
        if (i > 0) piece_.push_back(',');
        JsonWriter w(piece_);
        list_.write(w, list_.list, i);
        if (w.failed()) return w.error();
        return std::nullopt;
    }

    std::string text_;  // the text, the long list's elements left out
    detail::LeftOutList list_;
    std::size_t size_ = 0;
    std::string piece_;
    Stage stage_ = Stage::Start;
    std::size_t index_ = 0;
};

}  // namespace model_types
