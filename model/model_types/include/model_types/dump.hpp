#pragma once
// The structure-dump text form (a readable, Rust-Debug-like form), compact or pretty.
//
//   std::string model_types::dump(const T&)          compact, one line
//   std::string model_types::dump_pretty(const T&)   one item per line, 4 spaces per level
//   void model_types::dump_to(std::string& out, const T&, bool pretty)   appends
//
// Any type declared with reflect.hpp's macros prints by its declaration. Other types print
// through a free function found by argument-dependent lookup:
//   void dm_dump(model_types::DumpWriter& w, const MyType& value);
// which writes with the builders below (never punctuation of its own), e.g.
//   w.debug_struct("Os").field("code", code).field("kind", kind).finish();
// Built in: bool, integers, std::string / string_view / const char* (quoted, escaped),
// std::filesystem::path (quoted, invalid bytes as \xHH), std::optional (Some/None),
// std::expected (Ok/Err), Box / unique_ptr / shared_ptr (the value itself, None when null),
// sequences (lists), maps (maps), std::pair (a tuple without name).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>

#include "model_types/box.hpp"
#include "model_types/reflect.hpp"
#include "model_types/text.hpp"

namespace model_types {

class DumpWriter;

namespace detail {
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_expected : std::false_type {};
template <class T, class E>
struct is_expected<std::expected<T, E>> : std::true_type {};
template <class T>
struct is_pointer_like : std::false_type {};
template <class T>
struct is_pointer_like<Box<T>> : std::true_type {};
template <class T, class D>
struct is_pointer_like<std::unique_ptr<T, D>> : std::true_type {};
template <class T>
struct is_pointer_like<std::shared_ptr<T>> : std::true_type {};
template <class T>
struct is_pair : std::false_type {};
template <class A, class B>
struct is_pair<std::pair<A, B>> : std::true_type {};

template <class T>
concept StringLike = std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view> ||
                     std::is_same_v<T, const char*> || std::is_same_v<T, char*>;
template <class T>
concept MapLike = requires { typename T::key_type; typename T::mapped_type; } && requires(const T& m) {
    m.begin();
    m.end();
};
template <class T>
concept SequenceLike = !StringLike<T> && !MapLike<T> && requires(const T& s) {
    s.begin();
    s.end();
};
// Hooks are called through ExactRef so that a hook for another type, reachable only through
// an implicit conversion, is never chosen (that would recurse or print the wrong form).
template <class T>
struct ExactRef {
    const T& ref;
    operator const T&() const { return ref; }  // NOLINT: implicit on purpose
};
template <class T>
concept HasDumpHook = requires(DumpWriter& w, const T& v) { dm_dump(w, ExactRef<T>{v}); };
}  // namespace detail

// Takes what a DumpWriter has gathered so far (see DumpWriter::spill_to), and empties it.
class DumpSpill {
public:
    virtual void spill(std::string& out) = 0;

protected:
    ~DumpSpill() = default;
};

class DumpWriter {
public:
    explicit DumpWriter(std::string& out, bool pretty = false) : out_(out), pretty_(pretty) {}
    // After each entry of a list, once the text gathered is `at` bytes or more, it is handed to `spill`, so that
    // the text of a long list never stands whole in memory.
    DumpWriter(std::string& out, bool pretty, DumpSpill& spill, std::size_t at)
        : out_(out), pretty_(pretty), spill_(&spill), spill_at_(at) {}
    DumpWriter(const DumpWriter&) = delete;
    DumpWriter& operator=(const DumpWriter&) = delete;

    bool pretty() const { return pretty_; }
    std::string& out() { return out_; }

    void raw(std::string_view s) { out_.append(s); }
    void text(std::string_view s) {
        out_.push_back('"');
        dump_escape_into(out_, s);
        out_.push_back('"');
    }
    void path_text(std::string_view bytes) {
        out_.push_back('"');
        dump_escape_path_into(out_, bytes);
        out_.push_back('"');
    }

    template <class T>
    void value(const T& v);

    // Name { a: 1, b: 2 }; a structure without fields prints its bare name.
    class StructBuilder {
    public:
        template <class T>
        StructBuilder& field(std::string_view name, const T& v) {
            w_.open_item(any_, " { ", " {", ", ");
            w_.raw(name);
            w_.raw(": ");
            w_.value(v);
            w_.close_item();
            any_ = true;
            return *this;
        }
        void finish() {
            if (any_) w_.close_container(" }", "}");
        }

    private:
        friend class DumpWriter;
        explicit StructBuilder(DumpWriter& w) : w_(w) {}
        DumpWriter& w_;
        bool any_ = false;
    };

    // Name(v1, v2); a tuple without values prints its bare name.
    class TupleBuilder {
    public:
        template <class T>
        TupleBuilder& field(const T& v) {
            w_.open_item(any_, "(", "(", ", ");
            w_.value(v);
            w_.close_item();
            any_ = true;
            return *this;
        }
        void finish() {
            if (any_) w_.close_container(")", ")");
            else if (empty_parens_) w_.raw("()");
        }

    private:
        friend class DumpWriter;
        TupleBuilder(DumpWriter& w, bool empty_parens) : w_(w), empty_parens_(empty_parens) {}
        DumpWriter& w_;
        bool any_ = false;
        bool empty_parens_;
    };

    // [a, b]; empty [].
    class ListBuilder {
    public:
        template <class T>
        ListBuilder& entry(const T& v) {
            w_.open_item(any_, "[", "[", ", ");
            w_.value(v);
            w_.close_item();
            any_ = true;
            if (w_.spill_ != nullptr && w_.out_.size() >= w_.spill_at_) w_.spill_->spill(w_.out_);
            return *this;
        }
        void finish() {
            if (any_) w_.close_container("]", "]");
            else w_.raw("[]");
        }

    private:
        friend class DumpWriter;
        explicit ListBuilder(DumpWriter& w) : w_(w) {}
        DumpWriter& w_;
        bool any_ = false;
    };

    // {k: v, k2: v2}; empty {}.
    class MapBuilder {
    public:
        template <class K, class V>
        MapBuilder& entry(const K& k, const V& v) {
            w_.open_item(any_, "{", "{", ", ");
            w_.value(k);
            w_.raw(": ");
            w_.value(v);
            w_.close_item();
            any_ = true;
            return *this;
        }
        void finish() {
            if (any_) w_.close_container("}", "}");
            else w_.raw("{}");
        }

    private:
        friend class DumpWriter;
        explicit MapBuilder(DumpWriter& w) : w_(w) {}
        DumpWriter& w_;
        bool any_ = false;
    };

    StructBuilder debug_struct(std::string_view name) {
        raw(name);
        return StructBuilder(*this);
    }
    TupleBuilder debug_tuple(std::string_view name) {
        raw(name);
        return TupleBuilder(*this, name.empty());
    }
    ListBuilder debug_list() { return ListBuilder(*this); }
    MapBuilder debug_map() { return MapBuilder(*this); }

private:
    // Before an item: the opening bracket for the first one, the separator for later ones;
    // in the pretty form a line break and the indentation of the item's depth.
    void open_item(bool any, std::string_view compact_open, std::string_view pretty_open,
                   std::string_view separator) {
        if (!any) {
            raw(pretty_ ? pretty_open : compact_open);
            ++depth_;
        } else if (!pretty_) {
            raw(separator);
        }
        if (pretty_) {
            out_.push_back('\n');
            out_.append(static_cast<std::size_t>(depth_) * 4, ' ');
        }
    }
    void close_item() {
        if (pretty_) out_.push_back(',');
    }
    void close_container(std::string_view compact_close, std::string_view pretty_close) {
        --depth_;
        if (pretty_) {
            out_.push_back('\n');
            out_.append(static_cast<std::size_t>(depth_) * 4, ' ');
            raw(pretty_close);
        } else {
            raw(compact_close);
        }
    }

    template <class Alt>
    void alternative(const Alt& alt);

    std::string& out_;
    bool pretty_;
    int depth_ = 0;
    DumpSpill* spill_ = nullptr;
    std::size_t spill_at_ = 0;
};

template <class Alt>
void DumpWriter::alternative(const Alt& alt) {
    if constexpr (is_unit_v<Alt>) {
        raw(Alt::dm_name);
    } else if constexpr (is_tuple_v<Alt>) {
        debug_tuple(Alt::dm_name).field(alt.value).finish();
    } else {
        value(alt);
    }
}

template <class T>
void DumpWriter::value(const T& v) {
    using U = std::remove_cvref_t<T>;
    if constexpr (detail::HasDumpHook<U>) {
        dm_dump(*this, detail::ExactRef<U>{v});
    } else if constexpr (std::is_same_v<U, bool>) {
        raw(v ? "true" : "false");
    } else if constexpr (std::is_same_v<U, char>) {
        text(std::string_view(&v, 1));
    } else if constexpr (std::is_integral_v<U>) {
        out_.append(std::to_string(v));
    } else if constexpr (detail::StringLike<U>) {
        text(std::string_view(v));
    } else if constexpr (std::is_array_v<U> && std::is_same_v<std::remove_extent_t<U>, char>) {
        text(std::string_view(v));
    } else if constexpr (std::is_same_v<U, std::filesystem::path>) {
        path_text(v.native());
    } else if constexpr (detail::is_optional<U>::value) {
        if (v) debug_tuple("Some").field(*v).finish();
        else raw("None");
    } else if constexpr (detail::is_expected<U>::value) {
        if (v) {
            if constexpr (std::is_void_v<typename U::value_type>) raw("Ok(())");
            else debug_tuple("Ok").field(*v).finish();
        } else {
            debug_tuple("Err").field(v.error()).finish();
        }
    } else if constexpr (detail::is_pointer_like<U>::value) {
        if (v) value(*v);
        else raw("None");
    } else if constexpr (detail::is_pair<U>::value) {
        debug_tuple("").field(v.first).field(v.second).finish();
    } else if constexpr (is_record_v<U>) {
        auto b = debug_struct(U::dm_name);
        for_each_field(v, [&b](std::string_view name, const auto& member) { b.field(name, member); });
        b.finish();
    } else if constexpr (is_unit_v<U> || is_tuple_v<U>) {
        alternative(v);
    } else if constexpr (is_variant_v<U>) {
        std::visit([this](const auto& alt) { alternative(alt); }, v.v);
    } else if constexpr (DmEnum<U>) {
        raw(enum_name(v));
    } else if constexpr (detail::MapLike<U>) {
        auto b = debug_map();
        for (const auto& [k, val] : v) b.entry(k, val);
        b.finish();
    } else if constexpr (detail::SequenceLike<U>) {
        auto b = debug_list();
        for (const auto& e : v) b.entry(e);
        b.finish();
    } else if constexpr (std::is_same_v<U, std::monostate>) {
        raw("()");
    } else {
        static_assert(sizeof(U) == 0, "no structure-dump form for this type: declare it or add dm_dump");
    }
}

template <class T>
void dump_to(std::string& out, const T& v, bool pretty = false) {
    DumpWriter w(out, pretty);
    w.value(v);
}

template <class T>
std::string dump(const T& v) {
    std::string out;
    dump_to(out, v, false);
    return out;
}

template <class T>
std::string dump_pretty(const T& v) {
    std::string out;
    dump_to(out, v, true);
    return out;
}

}  // namespace model_types
