/*
 * Pins down how dates are held as a number of days, how that number is split into calendar fields,
 * and how spans and the time zone bias act on it. Values before 1899-12-30 are the difficult part:
 * their fraction still counts forward from midnight, so arithmetic has to go through a linear
 * value and back. Validity is a status kept beside the number, and splitting can fail even when
 * the status is valid. The time zone test changes TZ for the whole process and relies on a scope
 * object to put it back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <string>

#include "platform/oledate.h"

namespace {

void ExpectFields(const OleDate& d, int y, int mo, int day, int h, int mi, int s) {
    OleDateFields f{};
    // A failure here ends only this helper, and the raw value is printed to show which date could
    // not be split.
    ASSERT_TRUE(d.GetFields(f)) << d.Value();
    EXPECT_EQ(y, f.year);
    EXPECT_EQ(mo, f.month);
    EXPECT_EQ(day, f.day);
    EXPECT_EQ(h, f.hour);
    EXPECT_EQ(mi, f.minute);
    EXPECT_EQ(s, f.second);
}

}  // namespace

// The whole part counts days from 1899-12-30 and the size of the fraction is the time of day. So
// -2.75 is two days earlier, 28 December, at 0.75 of a day, 18:00. The last two cases are the
// first and last day that can be held.
TEST(OleDate, CalendarFieldsMapToDaysAndFractionIncludingBeforeTheEpoch) {
    struct Case {
        int y, mo, d, h, mi, s;
        double value;
    } cases[] = {
        {1899, 12, 30, 0, 0, 0, 0.0},
        {1899, 12, 30, 12, 0, 0, 0.5},
        {1899, 12, 31, 6, 0, 0, 1.25},
        // Before the epoch the value is negative but the fraction still
        // counts forward from midnight.
        {1899, 12, 29, 6, 0, 0, -1.25},
        {1899, 12, 29, 0, 0, 0, -1.0},
        {1899, 12, 28, 18, 0, 0, -2.75},
        {1900, 1, 1, 0, 0, 0, 2.0},
        {2000, 1, 1, 0, 0, 0, 36526.0},
        {100, 1, 1, 0, 0, 0, -657434.0},
        {9999, 12, 31, 0, 0, 0, 2958465.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const OleDate d(c.y, c.mo, c.d, c.h, c.mi, c.s);
        EXPECT_TRUE(d.IsValid());
        EXPECT_DOUBLE_EQ(c.value, d.Value());
        ExpectFields(d, c.y, c.mo, c.d, c.h, c.mi, c.s);
    }
}

// Nothing is carried over or guessed: 24:00, second 60 and 29 February of a common year are
// refused, and so is year 99, which is not read as 1999. GetFields reports the failure, while
// FieldsOrMinusOne puts -1 in all six fields for callers that print without asking.
TEST(OleDate, FieldsThatDoNotNameARealDateTimeAreInvalidAndSplitToMinusOne) {
    struct Case {
        int y, mo, d, h, mi, s;
    } cases[] = {
        {2016, 0, 2, 0, 0, 0},  {2016, 13, 2, 0, 0, 0},  {2016, 10, 32, 0, 0, 0}, {2015, 2, 29, 0, 0, 0},
        {2016, 10, 0, 0, 0, 0}, {2016, 10, 2, 24, 0, 0}, {2016, 10, 2, 0, 60, 0}, {2016, 10, 2, 0, 0, 60},
        {0, 0, 0, 0, 0, 0},     {99, 1, 1, 0, 0, 0},     {10000, 1, 1, 0, 0, 0},  {-1, 1, 1, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.y << "-" << c.mo << "-" << c.d << " " << c.h << ":" << c.mi << ":" << c.s);
        const OleDate d(c.y, c.mo, c.d, c.h, c.mi, c.s);
        EXPECT_FALSE(d.IsValid());
        OleDateFields f{};
        EXPECT_FALSE(d.GetFields(f));
        const OleDateFields m = d.FieldsOrMinusOne();
        EXPECT_EQ(-1, m.year);
        EXPECT_EQ(-1, m.month);
        EXPECT_EQ(-1, m.day);
        EXPECT_EQ(-1, m.hour);
        EXPECT_EQ(-1, m.minute);
        EXPECT_EQ(-1, m.second);
    }
    EXPECT_TRUE(OleDate(2016, 2, 29, 23, 59, 59).IsValid());
}

TEST(OleDate, ZeroedTimeStampIsInvalidAndMillisecondsAndWeekdayAreIgnored) {
    const SYSTEMTIME zero{};
    EXPECT_FALSE(OleDate::FromSystemTime(zero).IsValid());

    // SYSTEMTIME has the weekday before the day, so the 0 is the weekday and the 2 the day of the
    // month.
    SYSTEMTIME st{2016, 10, 0, 2, 15, 30, 0, 0};
    const OleDate a = OleDate::FromSystemTime(st);
    st.wMilliseconds = 999;
    st.wDayOfWeek = 6;
    const OleDate b = OleDate::FromSystemTime(st);
    EXPECT_TRUE(a.IsValid());
    EXPECT_EQ(a.Value(), b.Value());
    ExpectFields(b, 2016, 10, 2, 15, 30, 0);
}

TEST(OleDate, SplitRoundsToTheNearestWholeSecondOnBothSidesOfTheEpoch) {
    const double second = 1.0 / 86400.0;
    // 12:00:00.6 rounds up, 12:00:00.4 down.
    ExpectFields(OleDate::FromValue(0.5 + 0.6 * second), 1899, 12, 30, 12, 0, 1);
    ExpectFields(OleDate::FromValue(0.5 + 0.4 * second), 1899, 12, 30, 12, 0, 0);
    // 1899-12-29 23:59:59.7 rounds into the next day.
    ExpectFields(OleDate::FromValue(-1.0 - (86399.7 * second)), 1899, 12, 30, 0, 0, 0);
    // 1899-12-29 06:00:00.6 is -1.25 further from zero.
    ExpectFields(OleDate::FromValue(-1.25 - 0.6 * second), 1899, 12, 29, 6, 0, 1);
}

// The first case has a good number with a bad status, the others a good status with a number that
// cannot be split. The last two range cases lie one day beyond either end.
TEST(OleDate, SplitFailsForStatusInvalidNonFiniteAndOutOfRangeValues) {
    OleDateFields f{};
    EXPECT_FALSE(OleDate::FromValue(36526.0, OleDate::invalid).GetFields(f));
    EXPECT_FALSE(OleDate::FromValue(std::numeric_limits<double>::quiet_NaN()).GetFields(f));
    EXPECT_FALSE(OleDate::FromValue(std::numeric_limits<double>::infinity()).GetFields(f));
    EXPECT_FALSE(OleDate::FromValue(-std::numeric_limits<double>::infinity()).GetFields(f));
    EXPECT_FALSE(OleDate::FromValue(1e300).GetFields(f));
    EXPECT_FALSE(OleDate::FromValue(-1e300).GetFields(f));
    EXPECT_FALSE(OleDate::FromValue(2958466.0).GetFields(f));  // 10000-01-01
    EXPECT_FALSE(OleDate::FromValue(-657435.0).GetFields(f));  // 0099-12-31
    EXPECT_EQ(-1, OleDate::FromValue(1e300).FieldsOrMinusOne().year);
}

TEST(OleDate, LinearValueConvertsBothWays) {
    struct Case {
        double value, linear;
    } cases[] = {
        {0.0, 0.0}, {0.5, 0.5}, {1.25, 1.25}, {-1.25, -0.75}, {-1.0, -1.0}, {-2.75, -1.25}, {-0.5, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // The linear value adds the fraction to the signed day: -1.25 is day -1 plus 0.25, thus
        // -0.75. The way back takes the floor, so -0.75 is day -1 and a fraction of 0.25 again.
        EXPECT_DOUBLE_EQ(c.linear, OleDate::ToLinear(c.value));
        // -0.5 and 0.5 are the same moment; back from linear it reads 0.5.
        const double back = c.value == -0.5 ? 0.5 : c.value;
        EXPECT_DOUBLE_EQ(back, OleDate::FromLinear(c.linear));
    }
}

TEST(OleDate, ArithmeticRunsOnTheLinearValueAcrossTheEpoch) {
    const OleDate early(1899, 12, 30, 3, 0, 0);
    // 03:00 is 0.125, and minus 0.25 that is -0.125 on the linear scale. Its floor is -1 and the
    // rest 0.875, which is written as -1.875, or 21:00 on the day before.
    const OleDate before = early - OleDateSpan(0, 6, 0, 0);
    EXPECT_DOUBLE_EQ(-1.875, before.Value());
    ExpectFields(before, 1899, 12, 29, 21, 0, 0);
    ExpectFields(before + OleDateSpan(0, 6, 0, 0), 1899, 12, 30, 3, 0, 0);

    const OleDate a(1899, 12, 29, 6, 0, 0);
    const OleDate b(1899, 12, 30, 6, 0, 0);
    // Subtracting the raw values 0.25 and -1.25 would give 1.5 days; the linear values 0.25 and
    // -0.75 give the correct 1.0.
    EXPECT_DOUBLE_EQ(1.0, (b - a).Days());
    EXPECT_DOUBLE_EQ(-1.0, (a - b).Days());
    EXPECT_DOUBLE_EQ(2.5, (OleDate(1899, 12, 31, 6, 0, 0) - OleDate(1899, 12, 28, 18, 0, 0)).Days());

    // One second added to 12:00:59 gives the next minute.
    ExpectFields(OleDate(2016, 10, 2, 12, 0, 59) + OleDateSpan::OneSecond(), 2016, 10, 2, 12, 1, 0);
    ExpectFields(OleDate(2016, 12, 31, 23, 59, 59) + OleDateSpan::OneSecond(), 2017, 1, 1, 0, 0, 0);

    // Local = UTC - bias: UTC+9 (bias -540 minutes).
    ExpectFields(OleDate(2016, 10, 2, 15, 30, 0) - BiasToSpan(-540), 2016, 10, 3, 0, 30, 0);
}

TEST(OleDate, DatePlusOrMinusSpanKeepsTheDatesStatus) {
    const OleDate invalid = OleDate::FromValue(100.0, OleDate::invalid);
    EXPECT_FALSE((invalid + OleDateSpan(1.0)).IsValid());
    EXPECT_FALSE((invalid - OleDateSpan(1.0)).IsValid());
    // The span of 5e6 days is itself beyond the limit, yet the sum takes its status from the date
    // alone.
    EXPECT_TRUE((OleDate(2016, 1, 1, 0, 0, 0) + OleDateSpan(5e6)).IsValid());
}

TEST(OleDateSpan, BuiltFromHoursMinutesSecondsWithLimitsAtPlusMinus3615897Days) {
    EXPECT_DOUBLE_EQ(1.0 / 24 + 2.0 / 1440 + 3.0 / 86400, OleDateSpan(0, 1, 2, 3).Days());
    EXPECT_DOUBLE_EQ(-0.375, OleDateSpan(0, -9, 0, 0).Days());
    EXPECT_DOUBLE_EQ(1.0 / 86400, OleDateSpan::OneSecond().Days());

    struct Case {
        double days;
        bool valid;
    } cases[] = {
        {0.0, true},
        {3615897.0, true},
        {-3615897.0, true},
        {3615897.0001, false},
        {-3615897.0001, false},
        {std::numeric_limits<double>::quiet_NaN(), false},
        {std::numeric_limits<double>::infinity(), false},
        {-std::numeric_limits<double>::infinity(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.days);
        EXPECT_EQ(c.valid, OleDateSpan(c.days).IsValid());
    }
}

// Hours and minutes both carry the sign of the bias: -570 is -9 hours and -30 minutes, and -45 is
// 0 hours and -45 minutes. The parts must add up to bias / 1440 days.
TEST(OleDateSpan, BiasInMinutesBecomesTruncatedHoursAndSignedMinutes) {
    struct Case {
        int bias;
        double days;
    } cases[] = {
        {-540, -0.375},
        {330, 5.0 / 24 + 30.0 / 1440},
        {-570, -9.0 / 24 - 30.0 / 1440},
        {-330, -5.0 / 24 - 30.0 / 1440},
        {180, 3.0 / 24},
        {0, 0.0},
        {-45, -45.0 / 1440},
        {-765, -12.0 / 24 - 45.0 / 1440},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bias);
        const OleDateSpan s = BiasToSpan(c.bias);
        EXPECT_TRUE(s.IsValid());
        EXPECT_DOUBLE_EQ(c.days, s.Days());
    }
}

namespace {

// Sets TZ for the scope and puts the previous value back afterwards.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone) {
        // The text is copied at once, because the pointer from getenv may no longer be valid after
        // setenv.
        if (const char* old = std::getenv("TZ")) m_old = old;
        setenv("TZ", zone, 1);
        // Makes the C library take up the new TZ value; the destructor needs the same call after
        // putting the old one back.
        tzset();
    }
    ~ScopedTimeZone() {
        if (m_old) {
            setenv("TZ", m_old->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    // A copy would restore the variable a second time, possibly in the middle of another scope.
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    // Empty means that TZ was not set at all, which differs from being set to an empty text and is
    // restored by unsetenv.
    std::optional<std::string> m_old;
};

}  // namespace

// The bias is UTC minus local time in minutes, positive west of Greenwich: New York gives 300 all
// year, never the 240 of its summer time. The result must therefore not depend on the day the
// tests run.
TEST(TimeZoneBias, IsTheZonesStandardOffsetNeverTheSummerOne) {
    struct Case {
        const char* zone;
        int bias;
    } cases[] = {
        {"Asia/Tokyo", -540},
        {"Asia/Kolkata", -330},
        {"America/Sao_Paulo", 180},
        {"<-03>3", 180},
        {"Europe/Berlin", -60},
        {"America/New_York", 300},
        {"Australia/Sydney", -600},
        {"Australia/Adelaide", -570},
        {"UTC", 0},
        {"EST5EDT,M3.2.0,M11.1.0", 300},
        // Ireland: the zone database flags winter as the exception, but its
        // standard time is GMT, as for London.
        {"Europe/Dublin", 0},
        {"Europe/London", 0},
        // Half-hour daylight saving, and a 45-minute offset.
        {"Australia/Lord_Howe", -630},
        {"Asia/Kathmandu", -345},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zone);
        // Lives for one round of the loop, so the original zone is back before the next one is
        // set.
        ScopedTimeZone tz(c.zone);
        EXPECT_EQ(c.bias, ReadTimeZoneBiasMinutes());
    }
}
