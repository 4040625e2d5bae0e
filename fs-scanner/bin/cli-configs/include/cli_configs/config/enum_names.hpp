#pragma once
// Declares the member names of an enumeration written out by hand (so its members can carry their own
// documentation comments), the way model_types' DM_ENUM_DECLARED does for the enumerations it declares:
// the dump prints a member by its declared name.

#include <span>
#include <string_view>

#include <model_types/reflect.hpp>

#define CLI_CONFIGS_ENUM_NAME_STR_(n) std::string_view(#n),

#define CLI_CONFIGS_ENUM_NAMES(Name, ...)                                                                  \
    [[maybe_unused]] inline std::span<const std::string_view> dm_enum_names(Name) {                        \
        static constexpr std::string_view names[] = {DM_FOR_EACH_(CLI_CONFIGS_ENUM_NAME_STR_, __VA_ARGS__)}; \
        return names;                                                                                      \
    }                                                                                                      \
    [[maybe_unused]] constexpr std::string_view dm_enum_type_name(Name) { return #Name; }                  \
    [[maybe_unused]] constexpr ::model_types::TagStyle dm_enum_tag_style(Name) {                           \
        return ::model_types::TagStyle::Declared;                                                          \
    }                                                                                                      \
    static_assert(true)
