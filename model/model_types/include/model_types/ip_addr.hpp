#pragma once
// An IPv4 or IPv6 address with its standard text form: dotted decimal for IPv4; for IPv6 the
// RFC 5952 form (lower-case hex, the first longest run of two or more zero groups as "::"),
// IPv4-mapped addresses as "::ffff:a.b.c.d". JSON: a string; dump: the text unquoted.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "model_types/fwd.hpp"

namespace model_types {

class IpAddr {
public:
    // 0.0.0.0
    IpAddr() = default;
    static IpAddr v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d);
    static IpAddr v4_from_bytes(const std::array<std::uint8_t, 4>& bytes);
    static IpAddr v6_from_bytes(const std::array<std::uint8_t, 16>& bytes);
    // Dotted decimal IPv4 or any textual IPv6 form (inet_pton rules); nothing when invalid.
    static std::optional<IpAddr> parse(std::string_view text);

    bool is_v4() const { return !v6_; }
    bool is_v6() const { return v6_; }
    // IPv4: the first 4 bytes hold the address; IPv6: all 16.
    const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }

    std::string to_string() const;

    bool operator==(const IpAddr&) const = default;

private:
    bool v6_ = false;
    std::array<std::uint8_t, 16> bytes_{};
};

void dm_dump(DumpWriter& w, const IpAddr& ip);
void dm_json(JsonWriter& w, const IpAddr& ip);

}  // namespace model_types
