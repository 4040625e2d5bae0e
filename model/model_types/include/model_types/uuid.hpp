#pragma once
// A 128-bit UUID. Text form: 36 characters, lower-case hex in groups 8-4-4-4-12.
// JSON: a string; dump: the text unquoted.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "model_types/fwd.hpp"

namespace model_types {

class Uuid {
public:
    // The nil UUID (all zero).
    Uuid() = default;
    explicit Uuid(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}

    // A random version-4 UUID (random bytes from the system, version and variant bits set).
    static Uuid new_v4();
    // The 36-character hyphenated form (either case) or the 32-digit simple form.
    static std::optional<Uuid> parse(std::string_view text);

    const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }
    bool is_nil() const;
    // The version nibble (4 for new_v4()).
    unsigned version() const { return bytes_[6] >> 4; }

    std::string to_string() const;

    bool operator==(const Uuid&) const = default;
    auto operator<=>(const Uuid&) const = default;

private:
    std::array<std::uint8_t, 16> bytes_{};
};

void dm_dump(DumpWriter& w, const Uuid& u);
void dm_json(JsonWriter& w, const Uuid& u);

}  // namespace model_types
