/*
 * Turns a count of milliseconds since 1970-01-01 UTC into a calendar date and time of day, and
 * that date into compact text for the JSON writer. MilliTime::now reads the system clock.
 * to_datetime splits the count into whole days, which civil_from_days maps to year, month and day,
 * plus the time within the day. to_text formats that result, and dm_json either writes the text or
 * reports that there is none.
 */
#include "model_types/time.hpp"

#include <chrono>
#include <cstdio>

#include "model_types/dump.hpp"
#include "model_types/json.hpp"

namespace model_types {

namespace {

constexpr std::uint64_t kMsPerDay = 86'400'000ULL;
// Beyond this the day number would not fit a signed 32-bit day count.
constexpr std::uint64_t kMaxDayCountMs = 185'480'451'503'999'999ULL;
constexpr std::int64_t kMaxYear = 262'143;

// Proleptic Gregorian date of the day `z` days after 1970-01-01, in 64-bit arithmetic.
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    // Worked example: z = 0 becomes 719468, so era is 4, doe 135080, yoe 369, doy 306 and mp 10;
    // this gives d = 1, m = 1 and y = 1969 + 1 = 1970, which is 1970-01-01.
    z += 719'468;
    const std::int64_t era = (z >= 0 ? z : z - 146'096) / 146'097;
    const std::int64_t doe = z - era * 146'097;
    const std::int64_t yoe = (doe - doe / 1'460 + doe / 36'524 - doe / 146'096) / 365;
    y = yoe + era * 400;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    if (m <= 2) ++y;
}

}  // namespace

MilliTime MilliTime::now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    // A clock set before the epoch gives 0, because the count is unsigned.
    return MilliTime{ms < 0 ? 0 : static_cast<std::uint64_t>(ms)};
}

std::optional<UtcDateTime> MilliTime::to_datetime() const {
    if (ms > kMaxDayCountMs) return std::nullopt;
    const auto days = static_cast<std::int64_t>(ms / kMsPerDay);
    UtcDateTime dt{};
    civil_from_days(days, dt.year, dt.month, dt.day);
    // A year past kMaxYear is refused here too, so every date that is returned can also be
    // formatted.
    if (dt.year > kMaxYear) return std::nullopt;
    dt.seconds = static_cast<std::uint32_t>((ms / 1000) % 86'400);
    dt.nanoseconds = static_cast<std::uint32_t>((ms % 1000) * 1'000'000);
    return dt;
}

std::optional<std::string> MilliTime::to_text() const {
    auto dt = to_datetime();
    if (!dt) return std::nullopt;
    char buf[48];
    const unsigned h = dt->seconds / 3600, mi = (dt->seconds / 60) % 60, s = dt->seconds % 60;
    const unsigned millis = dt->nanoseconds / 1'000'000;
    const char* sign = dt->year >= 10'000 ? "+" : "";
    // ms = 0 gives 19700101T000000.000Z; a year of five or more digits gets a leading plus sign.
    std::snprintf(buf, sizeof buf, "%s%04lld%02u%02uT%02u%02u%02u.%03uZ", sign,
                  static_cast<long long>(dt->year), dt->month, dt->day, h, mi, s, millis);
    return std::string(buf);
}

void dm_dump(DumpWriter& w, const MilliTime& t) { w.debug_tuple("MilliTime").field(t.ms).finish(); }

void dm_json(JsonWriter& w, const MilliTime& t) {
    auto text = t.to_text();
    if (!text) {
        // The writer is told of the failure and still gets a value, null, in this place.
        w.fail("MilliTime(" + std::to_string(t.ms) + ") has no UTC date-time text");
        w.null();
        return;
    }
    w.string(*text);
}

}  // namespace model_types
