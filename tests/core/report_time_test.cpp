/*
 * Checks how ReportTimeOf splits a SYSTEMTIME stamp into a UTC date and a separate millisecond
 * count. A count of 999 is carried into the next second and leaves 0, other counts come through as
 * they are, and a zeroed stamp gives an invalid date.
 */
#include "report/report_time.h"

#include <gtest/gtest.h>

#include "support/test_time.h"

namespace {

TEST(ReportTime, NineHundredNinetyNineMillisecondsCountAsTheNextSecond) {
    const struct {
        SYSTEMTIME stamp;
        OleDateFields utc;
        std::uint32_t ms;
    } cases[] = {
        {MakeStamp(2024, 5, 6, 7, 8, 9, 0), {2024, 5, 6, 7, 8, 9}, 0},
        {MakeStamp(2024, 5, 6, 7, 8, 9, 1), {2024, 5, 6, 7, 8, 9}, 1},
        {MakeStamp(2024, 5, 6, 7, 8, 9, 500), {2024, 5, 6, 7, 8, 9}, 500},
        {MakeStamp(2024, 5, 6, 7, 8, 9, 998), {2024, 5, 6, 7, 8, 9}, 998},
        {MakeStamp(2024, 5, 6, 7, 8, 9, 999), {2024, 5, 6, 7, 8, 10}, 0},
        // The carry runs through minute, hour, day, month and year.
        {MakeStamp(2024, 12, 31, 23, 59, 59, 999), {2025, 1, 1, 0, 0, 0}, 0},
        {MakeStamp(2024, 2, 28, 23, 59, 59, 999), {2024, 2, 29, 0, 0, 0}, 0},
        // Beyond a second is no time stamp a source makes; it is passed on
        // (the outputs cap it where they print it).
        {MakeStamp(2024, 5, 6, 7, 8, 9, 1000), {2024, 5, 6, 7, 8, 9}, 1000},
        {MakeStamp(2024, 5, 6, 7, 8, 9, 65535), {2024, 5, 6, 7, 8, 9}, 65535},
    };
    for (const auto& c : cases) {
        const ReportTime t = ReportTimeOf(c.stamp);
        // An invalid date would give -1 in every part here, so a stamp that failed to convert
        // shows up as six wrong fields.
        const OleDateFields f = t.utc.FieldsOrMinusOne();
        EXPECT_EQ(c.utc.year, f.year);
        EXPECT_EQ(c.utc.month, f.month);
        EXPECT_EQ(c.utc.day, f.day);
        EXPECT_EQ(c.utc.hour, f.hour);
        EXPECT_EQ(c.utc.minute, f.minute);
        EXPECT_EQ(c.utc.second, f.second) << c.stamp.wMilliseconds;
        EXPECT_EQ(c.ms, t.milliseconds);
    }
}

TEST(ReportTime, AZeroedTimeStampStaysInvalid) {
    const ReportTime t = ReportTimeOf(SYSTEMTIME{});
    EXPECT_FALSE(t.utc.IsValid());
    EXPECT_EQ(0u, t.milliseconds);
    // The carry must not turn an invalid date into a valid one: with 999 ms on a zeroed stamp the
    // date stays invalid, yet the milliseconds still come back as 0.
    SYSTEMTIME late{};
    late.wMilliseconds = 999;
    const ReportTime u = ReportTimeOf(late);
    EXPECT_FALSE(u.utc.IsValid());
    EXPECT_EQ(0u, u.milliseconds);
}

}  // namespace
