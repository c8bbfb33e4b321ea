/*
 * Checks the distance, bearing, elapsed time and speed worked out from pairs of CGis records, and
 * the two tables of metres per degree behind them. GeographicLib recomputes the table rows on the
 * GRS80 ellipsoid, apart from the end rows, which follow rules of their own. The later tests then
 * take the tables as given and derive expected distances from them. Fix builds the records, and
 * speed combines the distance with the elapsed time, so a change to the tables or to the time
 * arithmetic reaches the speed tests too.
 */
#include <gtest/gtest.h>

#include <GeographicLib/Geodesic.hpp>

#include <cmath>
#include <limits>

#include "report/gis.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Half a millimetre, the most by which rounding to three decimals can move an expected value in
// metres.
constexpr double kMillimetre = 0.0005;

// Two records built with the default time are simultaneous, so their elapsed time is 0; a speed
// test has to pass its own times.
CGis Fix(double lat, double lon, OleDate utc = OleDate(2016, 10, 2, 12, 0, 0), unsigned ms = 0) {
    CGis g(0);
    g.m_valid = TRUE;
    g.m_utc = utc;
    g.m_local = utc;
    g.m_milliseconds = ms;
    g.m_lat = lat;
    g.m_lon = lon;
    return g;
}

// The value to the millimetre, as the tables hold it.
long long Millimetres(double metres) { return std::llround(metres * 1000.0); }

// Semi-major axis in metres and flattening of GRS80, built once and shared by both table tests.
const GeographicLib::Geodesic& Grs80() {
    static const GeographicLib::Geodesic g(6378137.0, 1.0 / 298.257222101);
    return g;
}

}  // namespace

TEST(GeodesyTables, EveryLongitudeDegreeIsTheGrs80GeodesicToTheMillimetre) {
    const auto& t = LongitudeDegreeTable();
    for (int i = 0; i < 90; ++i) {
        SCOPED_TRACE(i);
        double s = 0.0;
        Grs80().Inverse(i, 0.0, i, 1.0, s);
        EXPECT_EQ(Millimetres(s), Millimetres(t[static_cast<std::size_t>(i)]));
    }
    // At the pole a degree of longitude shrinks to nothing, but the row holds 0.1, so row 90 stays
    // out of the loop.
    EXPECT_EQ(0.1, t[90]);
}

TEST(GeodesyTables, EveryLatitudeDegreeIsTheGrs80MeridianArcToTheMillimetre) {
    const auto& l = LatitudeDegreeTable();
    for (int i = 1; i < 90; ++i) {
        SCOPED_TRACE(i);
        double s = 0.0;
        Grs80().Inverse(i, 0.0, i + 1, 0.0, s);
        EXPECT_EQ(Millimetres(s), Millimetres(l[static_cast<std::size_t>(i)]));
    }
    // Row i covers the arc from i to i + 1 degrees, computed for 1 to 89. The end rows repeat
    // their neighbours.
    EXPECT_EQ(l[1], l[0]);
    EXPECT_EQ(l[89], l[90]);
}

TEST(GeodesyTables, TellingRows) {
    const auto& t = LongitudeDegreeTable();
    const auto& l = LatitudeDegreeTable();
    struct Row {
        std::size_t i;
        double t, l;
    } rows[] = {
        {0, 111319.491, 110575.065}, {1, 111302.649, 110575.065}, {2, 111252.13, 110576.417},
        {35, 91287.788, 110949.769}, {36, 90163.292, 110968.304}, {45, 78846.335, 111141.548},
        {89, 1949.302, 111693.865},  {90, 0.1, 111693.865},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.i);
        // Compared exactly: the table holds the value rounded to three decimals, not the solver's
        // full result.
        EXPECT_EQ(r.t, t[r.i]);
        EXPECT_EQ(r.l, l[r.i]);
    }
}

TEST(Geodesy, MetersPerDegreeLongitudeInterpolatesAndUsesASphereAtThePole) {
    // Halfway between rows 35 and 36: (91287.788 + 90163.292) / 2 = 90725.540.
    EXPECT_NEAR(90725.540, CGis::MetersPerDegreeLongitude(35.5), kMillimetre);
    EXPECT_EQ(CGis::MetersPerDegreeLongitude(35.5), CGis::MetersPerDegreeLongitude(-35.5));
    EXPECT_NEAR(974.701, CGis::MetersPerDegreeLongitude(89.5), kMillimetre);
    EXPECT_EQ(LongitudeDegreeTable()[35], CGis::MetersPerDegreeLongitude(35.0));
    EXPECT_EQ(LongitudeDegreeTable()[0], CGis::MetersPerDegreeLongitude(0.0));
    // From 90 degrees on, the sphere's cosine replaces row 90. The cosine of 90 degrees in doubles
    // is about 6e-17, not 0, which leaves a tiny positive length.
    const double pole = CGis::MetersPerDegreeLongitude(90.0);
    EXPECT_GT(pole, 0.0);
    EXPECT_LT(pole, 1e-9);
    // Past the pole the cosine is negative, so 95 degrees gives about -9702 metres.
    EXPECT_NEAR(std::cos(95.0 * 3.141592653589793 / 180.0) * 6378150.0 * 2.0 * 3.141592653589793 / 360.0,
                CGis::MetersPerDegreeLongitude(95.0), 1e-9);
    EXPECT_TRUE(std::isnan(CGis::MetersPerDegreeLongitude(kNaN)));
}

TEST(Geodesy, DistanceAndBearingFromOnePoint) {
    struct Case {
        double lat, lon;
        double distance;  // negative: not checked
        int bearing;
    } cases[] = {
        {35.001, 139.0, 110.950, 0},  {35.0, 139.001, 91.288, 90},   {34.999, 138.999, 143.678, 219},
        {35.0, 138.999, 91.288, 270}, {34.999, 139.0, 110.950, 180}, {35.0005, 139.0005, 71.839, 39},
    };
    // Row 35 makes 0.001 degrees 110.950 m north and 91.288 m east. Both together to the
    // south-west give sqrt(110.950² + 91.288²) = 143.678 m, at 180 + 39.4 degrees, cut to 219.
    const CGis from = Fix(35.0, 139.0);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lat << "," << c.lon);
        const CGis to = Fix(c.lat, c.lon);
        EXPECT_NEAR(c.distance, CGis::Distance(from, to), kMillimetre);
        EXPECT_EQ(c.bearing, CGis::Bearing(from, to));
    }
}

TEST(Geodesy, SamePositionGivesZeroWhateverTheTimes) {
    const CGis a = Fix(35.0, 139.0, OleDate(2016, 10, 2, 12, 0, 0));
    const CGis b = Fix(35.0, 139.0, OleDate(2016, 10, 2, 12, 5, 0), 300);
    EXPECT_EQ(0.0, CGis::Distance(a, b));
    EXPECT_EQ(0, CGis::Bearing(a, b));
    EXPECT_EQ(0.0, CGis::SpeedKnots(a, b));
}

TEST(Geodesy, SouthernLatitudesUseTheMagnitudesRow) {
    const CGis north = Fix(35.2, 139.0);
    const CGis south = Fix(-35.2, 139.0);
    const CGis northTo = Fix(35.201, 139.001);
    const CGis southTo = Fix(-35.201, 139.001);
    EXPECT_EQ(CGis::Distance(north, northTo), CGis::Distance(south, southTo));
    // The latitude length is the whole row 35, while the longitude length is interpolated at the
    // starting latitude. The differences are written as subtractions because a literal 0.001 would
    // differ from them in the last bits.
    const double dy = LatitudeDegreeTable()[35] * (35.201 - 35.2);
    const double dx = CGis::MetersPerDegreeLongitude(35.2) * (139.001 - 139.0);
    EXPECT_DOUBLE_EQ(std::sqrt(dx * dx + dy * dy), CGis::Distance(north, northTo));
    // Mirroring turns a bearing b into 180 - b, and both are truncated: 39.4 becomes 39 and 140.6
    // becomes 140, hence the extra 1.
    EXPECT_EQ(180 - CGis::Bearing(north, northTo) - 1, CGis::Bearing(south, southTo));
}

// From 179.9 to -179.9 the raw difference is -359.8, which a full turn makes 0.2 east. At exactly
// 180 both ways are equally long and the sign of the difference decides: 180 gives east, -180
// west.
TEST(Geodesy, AcrossTheDateLineTheBearingFollowsTheShorterWay) {
    struct Case {
        double fromLat, fromLon, toLat, toLon;
        int bearing;
    } cases[] = {
        {0.0, 179.9, 0.0, -179.9, 90},    {0.0, -179.9, 0.0, 179.9, 270}, {10.0, 170.0, 10.0, -170.0, 90},
        {10.0, -170.0, 10.0, 170.0, 270}, {0.0, 179.9, 0.1, -179.9, 63},  {0.0, 179.9, -0.1, -179.9, 116},
        {0.0, 0.0, 0.0, 180.0, 90},       {0.0, 0.0, 0.0, -180.0, 270},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fromLon << " -> " << c.toLon);
        EXPECT_EQ(c.bearing, CGis::Bearing(Fix(c.fromLat, c.fromLon), Fix(c.toLat, c.toLon)));
    }
    // The distance is the shorter way and does not depend on the direction.
    const double across = CGis::Distance(Fix(0.0, 179.9), Fix(0.0, -179.9));
    EXPECT_NEAR(LongitudeDegreeTable()[0] * 0.2, across, 1e-6);
    EXPECT_EQ(across, CGis::Distance(Fix(0.0, -179.9), Fix(0.0, 179.9)));
    // -180 and 180 name one point: no distance, no direction.
    EXPECT_EQ(0.0, CGis::Distance(Fix(10.0, -180.0), Fix(10.0, 180.0)));
    EXPECT_EQ(0, CGis::Bearing(Fix(10.0, -180.0), Fix(10.0, 180.0)));
}

TEST(Geodesy, BearingStaysWithin0To359AndSurvivesBadCoordinates) {
    // A hair west of due north: 90 - a rounds to -0 and + 360 to exactly 360.
    EXPECT_EQ(0, CGis::Bearing(Fix(0.0, 0.0), Fix(50.0, -1e-300)));
    const double bad[] = {
        kNaN,  std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(), 1e300, -1e300, 95.0,
        -200.0};
    for (double v : bad) {
        SCOPED_TRACE(v);
        for (const auto& [from, to] : {std::pair{Fix(v, 0.0), Fix(1.0, 1.0)}, std::pair{Fix(1.0, 1.0), Fix(v, v)},
                                       std::pair{Fix(1.0, v), Fix(1.0, 1.0)}}) {
            const int b = CGis::Bearing(from, to);
            EXPECT_GE(b, 0);
            EXPECT_LE(b, 359);
            // The second fix is put 10 s later, since equal times would give 0 whatever the
            // coordinates.
            const double knots = CGis::SpeedKnots(from, Fix(to.m_lat, to.m_lon, OleDate(2016, 10, 2, 12, 0, 10)));
            // Not written as EXPECT_GE, because a NaN speed is accepted here and would fail that
            // comparison.
            EXPECT_FALSE(knots < 0.0);
        }
    }
}

// In the first row one whole second plus (0 - 600) ms gives 0.4 s; an unsigned difference would
// wrap. Around 1899-12-30, day 0 of an OLE date, the time of day counts away from zero: 23:59:59
// the day before is about -1.99999, so plain subtraction would give nearly two days instead of 2
// s.
TEST(Geodesy, ElapsedSecondsRoundsWholeSecondsAndAddsSignedMilliseconds) {
    struct Case {
        OleDate from;
        unsigned fromMs;
        OleDate to;
        unsigned toMs;
        double seconds;
    } cases[] = {
        {OleDate(2016, 10, 2, 12, 0, 0), 600, OleDate(2016, 10, 2, 12, 0, 1), 0, 0.4},
        {OleDate(2016, 10, 2, 12, 0, 0), 0, OleDate(2016, 10, 2, 12, 0, 10), 0, 10.0},
        {OleDate(2016, 10, 2, 12, 0, 10), 0, OleDate(2016, 10, 2, 12, 0, 0), 0, -10.0},
        {OleDate(2016, 10, 2, 12, 0, 0), 250, OleDate(2016, 10, 2, 12, 0, 0), 250, 0.0},
        {OleDate(2016, 12, 31, 23, 59, 59), 0, OleDate(2017, 1, 1, 0, 0, 1), 0, 2.0},
        {OleDate(1899, 12, 29, 23, 59, 59), 0, OleDate(1899, 12, 30, 0, 0, 1), 0, 2.0},
        {OleDate(1899, 12, 30, 0, 0, 1), 0, OleDate(1899, 12, 29, 23, 59, 59), 0, -2.0},
        // Malformed milliseconds are taken as they come.
        {OleDate(2016, 10, 2, 12, 0, 0), 0, OleDate(2016, 10, 2, 12, 0, 0), 5000, 5.0},
        // Far apart: more seconds than an int holds.
        {OleDate(100, 1, 1, 0, 0, 0), 0, OleDate(9999, 12, 31, 0, 0, 0), 0, (2958465.0 + 657434.0) * 86400.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_NEAR(c.seconds, CGis::ElapsedSeconds(Fix(0, 0, c.from, c.fromMs), Fix(0, 0, c.to, c.toMs)), 1e-9);
    }
    // Statuses are not consulted.
    const CGis a = Fix(0, 0, OleDate::FromValue(OleDate(2016, 10, 2, 12, 0, 0).Value(), OleDate::invalid));
    EXPECT_NEAR(10.0, CGis::ElapsedSeconds(a, Fix(0, 0, OleDate(2016, 10, 2, 12, 0, 10))), 1e-9);
}

TEST(Geodesy, SpeedKnotsIsDistanceOverPositiveTime) {
    const CGis from = Fix(35.0, 139.0, OleDate(2016, 10, 2, 12, 0, 0));
    // 91.288 m in 10 s is 9.1288 m/s, and times 3600 / 1852 that makes 17.745 knots.
    EXPECT_NEAR(17.745, CGis::SpeedKnots(from, Fix(35.0, 139.001, OleDate(2016, 10, 2, 12, 0, 10))), 0.0005);
    // Equal times, or going back in time, give 0.
    EXPECT_EQ(0.0, CGis::SpeedKnots(from, Fix(35.0, 139.001, OleDate(2016, 10, 2, 12, 0, 0))));
    EXPECT_EQ(0.0, CGis::SpeedKnots(from, Fix(35.0, 139.001, OleDate(2016, 10, 2, 11, 59, 50))));
    // 0.4 s for one metre-ish step.
    const CGis a = Fix(35.0, 139.0, OleDate(2016, 10, 2, 12, 0, 0), 600);
    const CGis b = Fix(35.001, 139.0, OleDate(2016, 10, 2, 12, 0, 1), 0);
    EXPECT_NEAR(CGis::Distance(a, b) / 1852.0 / 0.4 * 3600.0, CGis::SpeedKnots(a, b), 1e-9);
}
