/*
 * Checks the conversions between civil dates and day numbers counted from 1970-01-01, together
 * with the weekday, month length and date validity functions. Fixed pairs come first, then a sweep
 * against std::chrono, then impossible and extreme inputs. The round trip through DaysFromCivil
 * and CivilFromDays is the common thread: a real date has to survive it, and an impossible one
 * must come back changed.
 */
#include "platform/calendar.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdint>

namespace {

TEST(Calendar, KnownDaysAndWeekdays) {
    const struct {
        int y, m, d;
        std::int64_t days;
        int weekday;  // 0 Sunday
    } cases[] = {
        {1970, 1, 1, 0, 4},       {1969, 12, 31, -1, 3},      {2000, 2, 29, 11016, 2}, {2000, 3, 1, 11017, 3},
        {2026, 3, 14, 20526, 6},  {1899, 12, 30, -25569, 6},  {1900, 3, 1, -25508, 4}, {1600, 2, 29, -135081, 2},
        {100, 1, 1, -683003, 5},  {9999, 12, 31, 2932896, 5}, {1, 1, 1, -719162, 1},   {0, 3, 1, -719468, 3},
        {-1, 12, 31, -719529, 5}, {2038, 1, 19, 24855, 2},    {2100, 2, 28, 47540, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.days, DaysFromCivil(c.y, c.m, c.d)) << c.y << "-" << c.m << "-" << c.d;
        const CivilDate back = CivilFromDays(c.days);
        EXPECT_EQ(c.y, back.year);
        EXPECT_EQ(c.m, back.month);
        EXPECT_EQ(c.d, back.day);
        EXPECT_EQ(c.weekday, DayOfWeek(c.y, c.m, c.d)) << c.y << "-" << c.m << "-" << c.d;
    }
}

// The conversions agree with the standard library's calendar over chrono's
// whole span of years used by real clocks and then some.
TEST(Calendar, AgreesWithStdChronoOverTenThousandYears) {
    using namespace std::chrono;
    const std::int64_t first = DaysFromCivil(-1000, 1, 1);
    const std::int64_t last = DaysFromCivil(9999, 12, 31);
    // As 3 and 7 share no factor, seven successive samples fall on seven different weekdays.
    // ASSERT ends the test at the first mismatch, which avoids a flood of messages from more than
    // a million samples.
    for (std::int64_t n = first; n <= last; n += 3) {
        const sys_days day{days{n}};
        const year_month_day ymd{day};
        const CivilDate c = CivilFromDays(n);
        ASSERT_EQ(static_cast<int>(ymd.year()), c.year) << n;
        ASSERT_EQ(static_cast<unsigned>(ymd.month()), static_cast<unsigned>(c.month)) << n;
        ASSERT_EQ(static_cast<unsigned>(ymd.day()), static_cast<unsigned>(c.day)) << n;
        ASSERT_EQ(n, DaysFromCivil(c.year, c.month, c.day));
        ASSERT_EQ(weekday{day}.c_encoding(), static_cast<unsigned>(DayOfWeek(c.year, c.month, c.day))) << n;
    }
}

TEST(Calendar, ImpossibleDatesDoNotComeBackUnchanged) {
    // Callers tell a real date by its round trip.
    const struct {
        int y, m, d;
    } cases[] = {{2024, 13, 1}, {2024, 0, 10}, {2024, -3, 1},  {2023, 2, 29},      {2024, 4, 31},
                 {2024, 1, 0},  {2024, 1, 32}, {2024, 99, 99}, {2024, INT_MIN, 1}, {2024, INT_MAX, INT_MAX}};
    // 2023-02-29, for example, runs on to 2023-03-01, so at least one part differs from the input.
    for (const auto& c : cases) {
        const CivilDate back = CivilFromDays(DaysFromCivil(c.y, c.m, c.d));
        EXPECT_FALSE(back.year == c.y && back.month == c.m && back.day == c.d) << c.y << "-" << c.m << "-" << c.d;
        EXPECT_FALSE(IsCivilDate(c.y, c.m, c.d));
    }
    // A day beyond the month runs on into the next.
    EXPECT_EQ(DaysFromCivil(2024, 3, 1), DaysFromCivil(2024, 2, 30));
}

TEST(Calendar, ExtremeInputsStayDefined) {
    // Whatever a receiver's fields hold: no overflow (the sanitizer build
    // checks), and the result is a date.
    for (int y : {INT_MIN, INT_MIN + 1, -32768, 32768, INT_MAX - 1, INT_MAX}) {
        // For years near INT_MAX the day number is about 7.8e11, far beyond 32 bits, so it has to
        // be held in a std::int64_t.
        const std::int64_t days = DaysFromCivil(y, 6, 15);
        const CivilDate back = CivilFromDays(days);
        EXPECT_EQ(y, back.year);
        EXPECT_EQ(6, back.month);
        EXPECT_EQ(15, back.day);
        EXPECT_GE(DayOfWeek(y, 6, 15), 0);
        EXPECT_LE(DayOfWeek(y, 6, 15), 6);
    }
    // Only month and day are checked: the year belonging to 2^63 days is about 2.5e16, which a
    // 32-bit int cannot hold.
    for (std::int64_t days : {INT64_MIN, INT64_MIN / 2, INT64_MAX / 2, INT64_MAX}) {
        const CivilDate d = CivilFromDays(days);
        EXPECT_TRUE(d.month >= 1 && d.month <= 12);
        EXPECT_TRUE(d.day >= 1 && d.day <= 31);
    }
}

TEST(Calendar, MonthLengths) {
    // A month outside 1 to 12 has length 0. The leap rule also holds for years below 1 and at the
    // limits: -4 is a leap year, -100 is not, and INT_MIN is divisible by 4 but not by 100, so its
    // February has 29 days.
    const struct {
        int y, m, days;
    } cases[] = {{2023, 1, 31},    {2023, 2, 28},    {2024, 2, 29},  {1900, 2, 28}, {2000, 2, 29},
                 {2100, 2, 28},    {2023, 4, 30},    {2023, 12, 31}, {-4, 2, 29},   {-100, 2, 28},
                 {INT_MAX, 2, 28}, {INT_MIN, 2, 29}, {2023, 0, 0},   {2023, 13, 0}};
    for (const auto& c : cases) EXPECT_EQ(c.days, DaysInMonth(c.y, c.m)) << c.y << "-" << c.m;
    EXPECT_TRUE(IsCivilDate(2024, 2, 29));
    EXPECT_TRUE(IsCivilDate(2023, 12, 31));
}

}  // namespace
