#pragma once
// MilliTime: milliseconds since 1970-01-01T00:00:00 UTC, with its UTC date-time text.
// JSON: the text "%Y%m%dT%H%M%S%.3fZ" (e.g. "20231114T221320.123Z"; years from 10000 on as
// "+" and all digits); a value beyond +262143-12-31T23:59:59.999 has no text and makes the
// JSON write fail. Dump: MilliTime(n), whatever n.

#include <cstdint>
#include <optional>
#include <string>

#include "model_types/fwd.hpp"

namespace model_types {

// A proleptic Gregorian UTC date and the time within it.
struct UtcDateTime {
    std::int64_t year;
    unsigned month;           // 1..12
    unsigned day;             // 1..31
    std::uint32_t seconds;    // since midnight, 0..86399
    std::uint32_t nanoseconds;  // within the second, whole milliseconds
    bool operator==(const UtcDateTime&) const = default;
};

struct MilliTime {
    std::uint64_t ms = 0;

    // The largest value that has a date-time (+262143-12-31T23:59:59.999).
    static constexpr std::uint64_t max_convertible = 8'210'298'412'799'999ULL;

    static MilliTime now();

    std::optional<UtcDateTime> to_datetime() const;
    // The JSON text of the value, or nothing when it has no date-time.
    std::optional<std::string> to_text() const;

    bool operator==(const MilliTime&) const = default;
    auto operator<=>(const MilliTime&) const = default;
};

void dm_dump(DumpWriter& w, const MilliTime& t);
void dm_json(JsonWriter& w, const MilliTime& t);

}  // namespace model_types
