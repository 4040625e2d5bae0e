#pragma once
// Field declarations: one declaration per type drives its JSON form (json.hpp), its
// structure-dump form (dump.hpp) and any generic walk over its fields (for_each_field).
//
// Shapes
//   record        struct with named fields            DM_RECORD(Name, f1, f2, ...) inside the struct
//   empty record  struct without fields               DM_RECORD(Name) inside the struct
//   unit          variant alternative, no payload     DM_UNIT(Name)            (namespace scope)
//   tuple         variant alternative, one payload    DM_TUPLE(Name, Payload)  (namespace scope, member `value`)
//   named fields  variant alternative with fields     an ordinary record (DM_RECORD) used as alternative
//   variant       wrapper around std::variant         DM_VARIANT(Name, Alt1, Alt2, ...) inside the struct
//   enumeration   enum class with named members       DM_ENUM(Name, A, B, C)   (namespace scope)
//
// Departure markers (read by the JSON writer alone; the dump ignores them):
//   DM_JSON_OMIT_IF_NONE(field)   in a record: an absent optional `field` is left out, key and value
//   DM_JSON_FLATTEN(field)        in a record: the members of record `field` are written in its place
//   DM_JSON_DECLARED_TAGS         in a variant: JSON tags are the declared names (default: snake case)
//   DM_JSON_INTERNAL_TAG("$type") in a variant: {"$type":"tag", payload members...}
//   DM_ENUM_DECLARED(Name, ...)   an enumeration whose JSON names are the declared names
//
// Every DM_RECORD, DM_UNIT, DM_TUPLE and DM_VARIANT also declares a defaulted operator==.

#include <concepts>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace model_types {

enum class Shape { Record, Unit, Tuple, Variant };

enum class TagStyle {
    Snake,     // declared name in lower snake case (EdDsa -> "ed_dsa")
    Declared,  // declared name unchanged
};

// ---- detection ------------------------------------------------------------------------------

template <class T>
concept DmShaped = requires {
    { std::remove_cvref_t<T>::dm_shape } -> std::convertible_to<Shape>;
};

template <class T>
inline constexpr bool is_record_v = [] {
    if constexpr (DmShaped<T>) return std::remove_cvref_t<T>::dm_shape == Shape::Record;
    else return false;
}();
template <class T>
inline constexpr bool is_unit_v = [] {
    if constexpr (DmShaped<T>) return std::remove_cvref_t<T>::dm_shape == Shape::Unit;
    else return false;
}();
template <class T>
inline constexpr bool is_tuple_v = [] {
    if constexpr (DmShaped<T>) return std::remove_cvref_t<T>::dm_shape == Shape::Tuple;
    else return false;
}();
template <class T>
inline constexpr bool is_variant_v = [] {
    if constexpr (DmShaped<T>) return std::remove_cvref_t<T>::dm_shape == Shape::Variant;
    else return false;
}();

// An enumeration declared with DM_ENUM.
template <class T>
concept DmEnum = std::is_enum_v<T> && requires(T e) {
    { dm_enum_names(e) } -> std::convertible_to<std::span<const std::string_view>>;
    { dm_enum_type_name(e) } -> std::convertible_to<std::string_view>;
    { dm_enum_tag_style(e) } -> std::convertible_to<TagStyle>;
};
template <class T>
inline constexpr bool is_dm_enum_v = DmEnum<T>;

// ---- generic access -----------------------------------------------------------------------

// Declared type name of a record, unit, tuple or variant ("CertificateMetadata").
template <DmShaped T>
constexpr std::string_view type_name() {
    return std::remove_cvref_t<T>::dm_name;
}

// Calls f(std::string_view field_name, Member& member) for each field of a record, in
// declaration order. Works on const and non-const records (the member reference follows).
template <class T, class F>
    requires is_record_v<T>
void for_each_field(T& record, F&& f) {
    std::remove_cvref_t<T>::dm_fields(record, f);
}

// Number of declared fields of a record.
template <class T>
    requires is_record_v<T>
constexpr std::size_t field_count() {
    return std::remove_cvref_t<T>::dm_field_count;
}

// Names of an enumeration's members in declaration order (the enumerator values are 0..n-1).
template <DmEnum E>
std::span<const std::string_view> enum_names() {
    return dm_enum_names(E{});
}
template <DmEnum E>
std::string_view enum_name(E e) {
    auto names = dm_enum_names(e);
    auto i = static_cast<std::size_t>(e);
    return i < names.size() ? names[i] : std::string_view("?");
}
// The member whose declared name is `name`, if any.
template <DmEnum E>
std::optional<E> enum_from_name(std::string_view name);

// Declared name of the alternative a variant wrapper holds ("Certificate").
template <class V>
    requires is_variant_v<V>
std::string_view alternative_name(const V& value) {
    return std::visit([](const auto& alt) -> std::string_view { return std::remove_cvref_t<decltype(alt)>::dm_name; },
                      value.v);
}

// Lower snake case of a declared name: "_" before every upper-case letter but the first
// character, every letter lower-cased, digits unchanged (SECP224R1 -> "s_e_c_p224_r1").
std::string snake_case(std::string_view declared);

// Tag style of a variant wrapper.
template <class V>
constexpr TagStyle tag_style() {
    if constexpr (requires { V::dm_json_declared_tags; }) return TagStyle::Declared;
    else return TagStyle::Snake;
}

}  // namespace model_types

// ---- macro machinery ------------------------------------------------------------------------

#define DM_PARENS_ ()
#define DM_EXPAND_(...) DM_EXPAND4_(DM_EXPAND4_(DM_EXPAND4_(DM_EXPAND4_(__VA_ARGS__))))
#define DM_EXPAND4_(...) DM_EXPAND3_(DM_EXPAND3_(DM_EXPAND3_(DM_EXPAND3_(__VA_ARGS__))))
#define DM_EXPAND3_(...) DM_EXPAND2_(DM_EXPAND2_(DM_EXPAND2_(DM_EXPAND2_(__VA_ARGS__))))
#define DM_EXPAND2_(...) DM_EXPAND1_(DM_EXPAND1_(DM_EXPAND1_(DM_EXPAND1_(__VA_ARGS__))))
#define DM_EXPAND1_(...) __VA_ARGS__
#define DM_FOR_EACH_(macro, ...) __VA_OPT__(DM_EXPAND_(DM_FOR_EACH_HELPER_(macro, __VA_ARGS__)))
#define DM_FOR_EACH_HELPER_(macro, a1, ...) macro(a1) __VA_OPT__(DM_FOR_EACH_AGAIN_ DM_PARENS_(macro, __VA_ARGS__))
#define DM_FOR_EACH_AGAIN_() DM_FOR_EACH_HELPER_

#define DM_VISIT_FIELD_(f) visitor(std::string_view(#f), self.f);
#define DM_COUNT_ONE_(f) +1
#define DM_NAME_STR_(n) std::string_view(#n),

// Inside a struct, after its members: the declared name and the fields in declaration order.
#define DM_RECORD(Name, ...)                                                                 \
    static constexpr std::string_view dm_name = #Name;                                       \
    static constexpr ::model_types::Shape dm_shape = ::model_types::Shape::Record;           \
    static constexpr std::size_t dm_field_count = 0 DM_FOR_EACH_(DM_COUNT_ONE_, __VA_ARGS__); \
    template <class DmSelf_, class DmVisitor_>                                               \
    static void dm_fields([[maybe_unused]] DmSelf_& self, [[maybe_unused]] DmVisitor_& visitor) { \
        DM_FOR_EACH_(DM_VISIT_FIELD_, __VA_ARGS__)                                          \
    }                                                                                        \
    bool operator==(const Name&) const = default

#define DM_JSON_OMIT_IF_NONE(field) static constexpr std::string_view dm_json_omit_if_none = #field
#define DM_JSON_FLATTEN(field) static constexpr std::string_view dm_json_flatten = #field
#define DM_JSON_DECLARED_TAGS static constexpr bool dm_json_declared_tags = true
#define DM_JSON_INTERNAL_TAG(key) static constexpr std::string_view dm_json_internal_tag = key

// At namespace scope: a variant alternative without payload.
#define DM_UNIT(Name)                                                              \
    struct Name {                                                                  \
        static constexpr std::string_view dm_name = #Name;                         \
        static constexpr ::model_types::Shape dm_shape = ::model_types::Shape::Unit; \
        bool operator==(const Name&) const = default;                              \
    }

// At namespace scope: a variant alternative with one payload, held in `value`.
#define DM_TUPLE(Name, ...)                                                         \
    struct Name {                                                                   \
        __VA_ARGS__ value;                                                          \
        static constexpr std::string_view dm_name = #Name;                          \
        static constexpr ::model_types::Shape dm_shape = ::model_types::Shape::Tuple; \
        bool operator==(const Name&) const = default;                               \
    }

// Inside a struct: the tagged variant over the listed alternative types, held in `v`.
// Constructible from any alternative: `Name x = alt::Foo{...};`
#define DM_VARIANT(Name, ...)                                                                   \
    using dm_variant_type = std::variant<__VA_ARGS__>;                                          \
    dm_variant_type v;                                                                          \
    static constexpr std::string_view dm_name = #Name;                                          \
    static constexpr ::model_types::Shape dm_shape = ::model_types::Shape::Variant;             \
    Name() = default;                                                                           \
    template <class DmAlt_>                                                                     \
        requires(!std::is_same_v<std::remove_cvref_t<DmAlt_>, Name>) &&                         \
                std::is_constructible_v<dm_variant_type, DmAlt_&&>                              \
    Name(DmAlt_&& alt) : v(std::forward<DmAlt_>(alt)) {}                                        \
    template <class DmAlt_>                                                                     \
    bool holds() const { return std::holds_alternative<DmAlt_>(v); }                            \
    template <class DmAlt_>                                                                     \
    const DmAlt_* get_if() const { return std::get_if<DmAlt_>(&v); }                            \
    template <class DmAlt_>                                                                     \
    DmAlt_* get_if() { return std::get_if<DmAlt_>(&v); }                                        \
    bool operator==(const Name&) const = default

// At namespace scope: `enum class Name { A, B, C }` with its member names (no explicit values).
#define DM_ENUM_IMPL_(Name, style, ...)                                                         \
    enum class Name { __VA_ARGS__ };                                                            \
    [[maybe_unused]] inline std::span<const std::string_view> dm_enum_names(Name) {             \
        static constexpr std::string_view names[] = {DM_FOR_EACH_(DM_NAME_STR_, __VA_ARGS__)}; \
        return names;                                                                           \
    }                                                                                           \
    [[maybe_unused]] constexpr std::string_view dm_enum_type_name(Name) { return #Name; }       \
    [[maybe_unused]] constexpr ::model_types::TagStyle dm_enum_tag_style(Name) { return style; }

#define DM_ENUM(Name, ...) DM_ENUM_IMPL_(Name, ::model_types::TagStyle::Snake, __VA_ARGS__)
#define DM_ENUM_DECLARED(Name, ...) DM_ENUM_IMPL_(Name, ::model_types::TagStyle::Declared, __VA_ARGS__)

namespace model_types {
template <DmEnum E>
std::optional<E> enum_from_name(std::string_view name) {
    auto names = dm_enum_names(E{});
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == name) return static_cast<E>(i);
    return std::nullopt;
}
}  // namespace model_types
