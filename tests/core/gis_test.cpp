/*
 * Checks how a single CGis record is built, copied, converted to UTC and printed, and how two
 * successive records yield a speed and a course. The printing tests set members directly and
 * compare the text of the position, time and date fields, where digits are cut off and not
 * rounded. MotionFromPrevious takes the last known course by reference, so that state lives with
 * the caller and passes from one fix to the next outside the records.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <string>

#include "report/gis.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The valid flag stays FALSE, so the position tests also show that printing does not depend on it.
CGis Record(double lat, double lon) {
    CGis g(0);
    g.m_lat = lat;
    g.m_lon = lon;
    return g;
}

}  // namespace

TEST(CGis, ConstructionClearsEveryMemberAndTakesTheBias) {
    const CGis g(-540);
    EXPECT_EQ(FALSE, g.m_valid);
    EXPECT_EQ(0.0, g.m_utc.Value());
    EXPECT_TRUE(g.m_utc.IsValid());
    EXPECT_EQ(0.0, g.m_local.Value());
    EXPECT_TRUE(g.m_local.IsValid());
    EXPECT_EQ(0u, g.m_milliseconds);
    // The bias goes in as minutes and is held as days: -540 / 1440 = -0.375. It is the amount
    // added to local time to reach UTC, so zones east of Greenwich are negative.
    EXPECT_DOUBLE_EQ(-0.375, g.m_bias.Days());
    EXPECT_TRUE(g.m_bias.IsValid());
    EXPECT_EQ(0.0, g.m_lat);
    EXPECT_EQ(0.0, g.m_lon);

    EXPECT_DOUBLE_EQ(5.0 / 24 + 30.0 / 1440, CGis(330).m_bias.Days());
    EXPECT_DOUBLE_EQ(-9.0 / 24 - 30.0 / 1440, CGis(-570).m_bias.Days());
}

TEST(CGis, DefaultConstructionReadsTheZonesStandardBias) {
    // Copied into a string because setenv may overwrite the text getenv points to. The optional
    // keeps an unset TZ apart from an empty one, as the two are restored differently.
    std::optional<std::string> old;
    if (const char* v = std::getenv("TZ")) old = v;
    setenv("TZ", "Asia/Tokyo", 1);
    tzset();
    // The zone is read during construction, so each record has to be built between its own tzset
    // and the next change of TZ.
    const CGis tokyo;
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    const CGis berlin;
    if (old) {
        setenv("TZ", old->c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
    EXPECT_DOUBLE_EQ(-0.375, tokyo.m_bias.Days());
    // One hour whatever the season: the standard bias leaves out summer time.
    EXPECT_DOUBLE_EQ(-1.0 / 24, berlin.m_bias.Days());
}

TEST(CGis, CopyingCopiesEveryMember) {
    CGis a(-540);
    a.m_valid = TRUE;
    a.m_utc = OleDate(2009, 7, 5, 3, 4, 5);
    a.m_local = OleDate(2009, 7, 5, 12, 4, 5);
    a.m_milliseconds = 678;
    a.m_lat = 35.5;
    a.m_lon = 139.25;
    // Starts with another bias, so the assignment has to copy that member too.
    CGis b(0);
    b = a;
    const CGis c(a);
    // The cast gives both pointers one type, without which the braced list could not be deduced.
    for (const CGis* g : {static_cast<const CGis*>(&b), &c}) {
        EXPECT_EQ(TRUE, g->m_valid);
        EXPECT_EQ(a.m_utc.Value(), g->m_utc.Value());
        EXPECT_EQ(a.m_local.Value(), g->m_local.Value());
        EXPECT_EQ(678u, g->m_milliseconds);
        EXPECT_EQ(a.m_bias.Days(), g->m_bias.Days());
        EXPECT_EQ(35.5, g->m_lat);
        EXPECT_EQ(139.25, g->m_lon);
    }
}

TEST(CGis, LocalToUtcAddsTheBiasAndKeepsTheLocalStatus) {
    const CGis japan(-540);
    // Half past midnight on 3 October plus -540 minutes is 15:30 on 2 October, so the date has to
    // change along with the hour.
    const OleDate local(2016, 10, 3, 0, 30, 0);
    const OleDate utc = japan.LocalToUtc(local);
    EXPECT_TRUE(utc.IsValid());
    OleDateFields f{};
    ASSERT_TRUE(utc.GetFields(f));
    EXPECT_EQ(2016, f.year);
    EXPECT_EQ(10, f.month);
    EXPECT_EQ(2, f.day);
    EXPECT_EQ(15, f.hour);
    EXPECT_EQ(30, f.minute);

    EXPECT_FALSE(japan.LocalToUtc(OleDate::FromValue(100.0, OleDate::invalid)).IsValid());

    // The bias's own status is not looked at.
    CGis odd(0);
    // A span of 4e6 days is out of range and marked invalid, yet its value is still added.
    odd.m_bias = OleDateSpan(4e6);
    ASSERT_FALSE(odd.m_bias.IsValid());
    const OleDate shifted = odd.LocalToUtc(OleDate::FromValue(1.0));
    EXPECT_TRUE(shifted.IsValid());
    EXPECT_DOUBLE_EQ(4e6 + 1.0, shifted.Value());
}

// Degrees are cut to a whole number, then the rest times 60 is cut to six decimals. For
// 35.9999999999 the minutes are 59.999999994, which rounding would print as 60.000000. The
// hemisphere comes from the value and not from the printed degrees: -0.0001 prints 0 degrees but
// is "S", while -0.0 counts as "N".
TEST(CGis, LatitudeIsTruncatedDegreesAndMinutesWithHemisphere) {
    struct Case {
        double lat;
        const char* text;
        const char* hemisphere;
    } cases[] = {
        {35.681236, "3540.874159", "N"},
        {-33.8688, "3352.128000", "S"},
        {-0.0001, "0000.006000", "S"},
        {0.0, "0000.000000", "N"},
        {-0.0, "0000.000000", "N"},
        {35.9999999999, "3559.999999", "N"},
        {35.0 + 41.0 / 60.0, "3540.999999", "N"},
        {35.0 + 7.0 / 60.0, "3507.000000", "N"},
        {90.0, "9000.000000", "N"},
        {-90.0, "9000.000000", "S"},
        {5.5, "0530.000000", "N"},
        // Not a number: written as 0 on both fields.
        {kNaN, "0000.000000", "N"},
        {kInf, "0000.000000", "N"},
        {-kInf, "0000.000000", "N"},
        // Far out of range: degrees clamp to the int range, nothing overflows.
        {1e300, "214748364700.000000", "N"},
        {-1e300, "214748364700.000000", "S"},
        {3e9, "214748364700.000000", "N"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lat);
        const CGis g = Record(c.lat, 0.0);
        EXPECT_EQ(c.text, g.FormatLatitude());
        EXPECT_EQ(c.hemisphere, g.FormatNorthSouth());
    }
}

// 7.25 gives 007 and 15.000000. The padding to three degree digits is what sets this field apart
// from latitude.
TEST(CGis, LongitudeHasThreeDegreeDigitsWithHemisphere) {
    struct Case {
        double lon;
        const char* text;
        const char* hemisphere;
    } cases[] = {
        {139.767125, "13946.027499", "E"}, {-0.0, "00000.000000", "E"},  {0.0, "00000.000000", "E"},
        {-122.5, "12230.000000", "W"},     {180.0, "18000.000000", "E"}, {-179.9999999999, "17959.999999", "W"},
        {7.25, "00715.000000", "E"},       {kNaN, "00000.000000", "E"},  {-kInf, "00000.000000", "E"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lon);
        const CGis g = Record(0.0, c.lon);
        EXPECT_EQ(c.text, g.FormatLongitude());
        EXPECT_EQ(c.hemisphere, g.FormatEastWest());
    }
}

// Hundredths are the milliseconds divided by 10 and cut: 678 gives 67 and 9 gives 00. Without the
// cap, 5000 would give 500 and widen the field. They do not depend on the calendar split, so an
// unusable time still prints its .67.
TEST(CGis, TimeAndDateComeFromUtcWithTruncatedHundredths) {
    struct Case {
        OleDate utc;
        unsigned ms;
        const char* time;
        const char* date;
    } cases[] = {
        {OleDate(2009, 7, 5, 3, 4, 5), 678, "030405.67", "050709"},
        {OleDate(2009, 7, 5, 3, 4, 5), 0, "030405.00", "050709"},
        {OleDate(2009, 7, 5, 3, 4, 5), 9, "030405.00", "050709"},
        {OleDate(2009, 7, 5, 3, 4, 5), 990, "030405.99", "050709"},
        {OleDate(2009, 7, 5, 3, 4, 5), 998, "030405.99", "050709"},
        {OleDate(2016, 12, 31, 23, 59, 59), 500, "235959.50", "311216"},
        {OleDate(2000, 1, 1, 0, 0, 0), 10, "000000.01", "010100"},
        {OleDate(1899, 12, 29, 6, 0, 0), 0, "060000.00", "291299"},
        // Malformed milliseconds are capped so the field keeps two digits.
        {OleDate(2009, 7, 5, 3, 4, 5), 999, "030405.99", "050709"},
        {OleDate(2009, 7, 5, 3, 4, 5), 5000, "030405.99", "050709"},
        {OleDate(2009, 7, 5, 3, 4, 5), 0xFFFFFFFFu, "030405.99", "050709"},
        // A time that cannot be split prints -1 in every calendar field.
        {OleDate::FromValue(40000.0, OleDate::invalid), 678, "-1-1-1.67", "-1-1-1"},
        {OleDate(0, 0, 0, 0, 0, 0), 0, "-1-1-1.00", "-1-1-1"},
        {OleDate::FromValue(kNaN), 120, "-1-1-1.12", "-1-1-1"},
        {OleDate::FromValue(1e300), 0, "-1-1-1.00", "-1-1-1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.time);
        CGis g(0);
        g.m_utc = c.utc;
        g.m_milliseconds = c.ms;
        EXPECT_EQ(c.time, g.FormatTime());
        EXPECT_EQ(c.date, g.FormatDate());
    }
}

// Converting a double outside the int range is undefined in C++, so the value is clamped first.
// The lower limit is -INT_MAX, which can be negated without overflow; even -2147483648.0, which an
// int could hold, comes out as -2147483647.
TEST(CGis, TruncateToIntIsRangeSafe) {
    struct Case {
        double in;
        int out;
    } cases[] = {
        {0.0, 0},
        {2.9, 2},
        {-2.9, -2},
        {kNaN, 0},
        {kInf, INT_MAX},
        {-kInf, -INT_MAX},
        {1e300, INT_MAX},
        {-1e300, -INT_MAX},
        {2147483646.5, 2147483646},
        {2147483647.5, INT_MAX},
        {-2147483648.0, -INT_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(c.out, TruncateToInt(c.in));
    }
}

namespace {

CGis Timed(double lat, double lon, int second) {
    CGis g = Record(lat, lon);
    g.m_valid = TRUE;
    g.m_utc = OleDate(2016, 10, 2, 12, 0, second);
    return g;
}

}  // namespace

// The one rule for speed and course from the previous fix, step by step
// along a short drive: what is worked out, what the receiver's values leave
// alone, and the course kept while standing.
TEST(MotionFromPrevious, WorksOutWhatTheReceiverDoesNotGiveAndKeepsTheCourseWhileStanding) {
    const CGis start = Timed(35.0, 139.0, 0);
    const CGis east = Timed(35.0, 139.001, 10);     // about 91 m east in 10 s: 17.7 kn, 90 degrees
    const CGis north = Timed(35.001, 139.001, 20);  // then about 111 m north: 21.6 kn
    // The position and time stay usable, so the flag alone has to stop the calculation.
    CGis invalid = start;
    invalid.m_valid = FALSE;
    // Positions off the globe, as a report can carry them (found by fuzzing
    // the report handling: the GPX track got a speed of "-nan").
    const CGis offGlobe = Timed(-7.3849189037815569e307, 139.76, 0);
    const CGis nanLatitude = Timed(std::numeric_limits<double>::quiet_NaN(), 139.0, 0);
    constexpr auto none = std::nullopt;
    struct Case {
        const char* what;
        // The Timed temporaries bound to these references in the braces below live as long as the
        // array.
        const CGis& previous;
        const CGis& current;
        // Empty means the receiver gave no speed, while 0.0 is a reported standstill, which keeps
        // the last course. For the course only its presence is passed, not its value.
        std::optional<double> receiverSpeed;
        bool receiverCourse;
        BOOL workOut;
        double lastCourseBefore;
        // Empty both when nothing can be worked out and when the receiver's own value stands.
        std::optional<double> speed;
        std::optional<double> course;
        double lastCourseAfter;
    } cases[] = {
        {"moving east", start, east, none, false, TRUE, 0.0, 17.7, 90.0, 90.0},
        {"turning north", east, north, none, false, TRUE, 90.0, 21.57, 0.0, 0.0},
        {"standing keeps the last course", east, Timed(35.0, 139.001, 11), none, false, TRUE, 90.0, 0.0, 90.0, 90.0},
        {"standing before any move", start, Timed(35.0, 139.0, 1), none, false, TRUE, 0.0, 0.0, 0.0, 0.0},
        {"the receiver's standstill keeps it too", start, east, 0.0, false, TRUE, 270.0, none, 270.0, 270.0},
        {"the receiver's speed, the course worked out", start, east, 5.0, false, TRUE, 0.0, none, 90.0, 90.0},
        {"the receiver's course, the speed worked out", start, east, none, true, TRUE, 45.0, 17.7, none, 45.0},
        {"no previous fix", invalid, east, none, false, TRUE, 45.0, none, none, 45.0},
        {"switched off", start, east, none, false, FALSE, 45.0, none, none, 45.0},
        {"a previous latitude off the globe", offGlobe, east, none, false, TRUE, 45.0, none, none, 45.0},
        {"a previous latitude that is no number", nanLatitude, east, none, false, TRUE, 45.0, none, none, 45.0},
        {"a current latitude off the globe", start, offGlobe, none, false, TRUE, 45.0, none, none, 45.0},
        {"time going back", east, Timed(35.0, 139.002, 5), none, false, TRUE, 90.0, 0.0, 90.0, 90.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh copy for each case, because the call may change it.
        double lastCourse = c.lastCourseBefore;
        const DerivedMotion m =
            MotionFromPrevious(c.previous, c.current, c.receiverSpeed, c.receiverCourse, c.workOut, lastCourse);
        // Stops here on a mismatch, so the dereference below cannot meet an empty optional.
        ASSERT_EQ(c.speed.has_value(), m.speedKnots.has_value());
        if (c.speed) {
            // The table gives rounded speeds: 17.745 knots stands there as 17.7, just inside the
            // tolerance.
            EXPECT_NEAR(*c.speed, *m.speedKnots, 0.05);
        }
        // Derived courses are whole degrees, so they compare exactly, and an empty course matches
        // only an empty one.
        EXPECT_EQ(c.course, m.courseDegrees);
        // Changes only when a course is worked out from movement. A course from the receiver
        // leaves it at 45, and time going back gives speed 0, which counts as standing and keeps
        // 90.
        EXPECT_EQ(c.lastCourseAfter, lastCourse);
    }
}
