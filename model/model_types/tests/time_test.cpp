// MilliTime: the UTC text at the calendar's edges, and the failure of the JSON write.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "model_types/model_types.hpp"

namespace {
using model_types::MilliTime;

// The rows walk the calendar's edges. 253'402'300'800'000 ms is the first instant of year 10000,
// where the text gains a leading "+" and a five-digit year. 8'210'298'412'799'999 is the last
// value with text (year 262143), and each larger row has none.
TEST(MilliTime, TextAtCalendarEdges) {
    const std::pair<std::uint64_t, std::optional<std::string>> rows[] = {
        {0, "19700101T000000.000Z"},
        {999, "19700101T000000.999Z"},
        {86'399'999, "19700101T235959.999Z"},
        {951'782'400'000, "20000229T000000.000Z"},
        {951'868'800'000, "20000301T000000.000Z"},
        {1'700'000'000'123, "20231114T221320.123Z"},
        {253'402'300'799'999, "99991231T235959.999Z"},
        {253'402'300'800'000, "+100000101T000000.000Z"},
        {971'890'963'199'999, "+327671231T235959.999Z"},
        {971'890'963'200'000, "+327680101T000000.000Z"},
        {3'093'527'980'800'000, "+1000000101T000000.000Z"},
        {8'210'298'412'799'999, "+2621431231T235959.999Z"},
        {8'210'298'412'800'000, std::nullopt},
        {185'480'451'503'999'999, std::nullopt},
        {185'480'451'504'000'000, std::nullopt},
        {std::numeric_limits<std::uint64_t>::max(), std::nullopt},
    };
    // Each row checks that to_text and to_datetime agree on which values convert: a nullopt text
    // means no UtcDateTime either.
    for (const auto& [ms, text] : rows) {
        EXPECT_EQ(MilliTime{ms}.to_text(), text) << ms;
        EXPECT_EQ(MilliTime{ms}.to_datetime().has_value(), text.has_value()) << ms;
    }
    // max_convertible equals the last row above that has text; one millisecond more has none.
    EXPECT_EQ(MilliTime::max_convertible, 8'210'298'412'799'999ULL);
}

TEST(MilliTime, DateTimeParts) {
    auto dt = MilliTime{1'700'000'000'123}.to_datetime();
    ASSERT_TRUE(dt);
    // The fourth field is seconds since midnight, 22*3600 + 13*60 + 20 = 80000, and the fifth is
    // nanoseconds, so the input's 123 ms become 123'000'000.
    EXPECT_EQ(*dt, (model_types::UtcDateTime{2023, 11, 14, 22 * 3600 + 13 * 60 + 20, 123'000'000}));
}

TEST(MilliTime, DumpIsTheNumberWhateverItsSize) {
    EXPECT_EQ(model_types::dump(MilliTime{0}), "MilliTime(0)");
    // The dump is the raw count, so even the uint64 maximum, which has no text, dumps.
    EXPECT_EQ(model_types::dump(MilliTime{std::numeric_limits<std::uint64_t>::max()}),
              "MilliTime(18446744073709551615)");
    EXPECT_EQ(model_types::dump_pretty(MilliTime{512}), "MilliTime(\n    512,\n)");
}

// The MilliTime sits in a record field, so the JSON write reaches it through the record's writer.
struct Stamped {
    std::string name;
    MilliTime ts;
    DM_RECORD(Stamped, name, ts);
};

TEST(MilliTime, JsonWriteWithoutTextFailsAndLeavesTheBufferAlone) {
    std::string buffer = "prefix";
    // The JSON is appended after what the buffer already holds.
    ASSERT_TRUE(model_types::to_json(Stamped{"a", MilliTime{0}}, buffer).has_value());
    EXPECT_EQ(buffer, R"(prefix{"name":"a","ts":"19700101T000000.000Z"})");

    buffer = "prefix";
    // 8'210'298'412'800'000 is max_convertible + 1, so the write fails and the buffer keeps only
    // "prefix", with no partial record.
    auto r = model_types::to_json(Stamped{"a", MilliTime{8'210'298'412'800'000}}, buffer);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(buffer, "prefix");
    EXPECT_NE(r.error().message.find("8210298412800000"), std::string::npos);
    // One element without text, ~0ULL, fails the whole vector's write.
    EXPECT_FALSE(model_types::to_json_string(std::vector<MilliTime>{MilliTime{1}, MilliTime{~0ULL}}).has_value());
}

}  // namespace
