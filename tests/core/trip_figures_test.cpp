// The trip figures as a table of movements (fixes on a local plane, one a
// second), and carried by the live page's script file through report
// handling.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "report/trip_figures.h"
#include "support/plane_track.h"

using zantrope::TripFigures;

namespace {

struct TripCase {
    std::string name;
    std::function<std::vector<PlaneFix>()> fixes;
    bool exists;
    double distance;  // m
    double moving;    // s
    double highest;   // km/h
};

std::ostream& operator<<(std::ostream& os, const TripCase& c) { return os << c.name; }

class TripFiguresTable : public testing::TestWithParam<TripCase> {};

TEST_P(TripFiguresTable, AddsTheStepsOfAMovingReceiver) {
    const TripCase& c = GetParam();
    TripFigures trip;
    for (const PlaneFix& f : c.fixes()) {
        double lat = 0.0, lon = 0.0;
        PlaneFixToDegrees(f, lat, lon);
        trip.Add(f.seconds, lat, lon, f.speed);
    }
    EXPECT_EQ(c.exists, trip.Exists());
    EXPECT_NEAR(c.distance, trip.DistanceMetres(), 0.01);  // the plane's steps are geodesics within a centimetre
    EXPECT_NEAR(c.moving, trip.MovingSeconds(), 1e-6);
    EXPECT_NEAR(c.highest, trip.HighestKmh(), 1e-6);
    EXPECT_NEAR(c.moving > 0.0 ? c.distance / c.moving * 3.6 : 0.0, trip.AverageKmh(), 1e-3);
    EXPECT_TRUE(std::isfinite(trip.AverageKmh()));
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Movements, TripFiguresTable,
    testing::Values(
        TripCase{"AtRestWithSpeedNoise",
                 [] { return Track(true).Rest(100, 3.0, 0.6).ReportedSpeed(4, 1.2, 3.0).Rest(100, 3.0, 0.6).Fixes(); },
                 false, 0.0, 0.0, 0.0},
        // The whole walk counts, also its first 10 m before the rule saw it
        // moving; the three slow seconds before it stood do not.
        TripCase{"Walking", [] { return Track(true).Rest(30, 0.0, 0.2).Go(120, 1.4).Rest(30, 0.0, 0.1).Fixes(); }, true,
                 168.0, 120.0, 1.4 * 3.6},
        // Fixes that are not numbers, off the globe or back in time, between
        // the fixes of the same walk, change nothing.
        TripCase{"WalkingWithBadFixes",
                 [] {
                     return Track(true)
                         .Rest(30, 0.0, 0.2)
                         .Go(40, 1.4)
                         .Raw(kNaN, kLon0)
                         .Go(40, 1.4)
                         .Raw(-7e307, kLon0)
                         .Raw(kLat0, kLon0, 50.0)
                         .Go(40, 1.4)
                         .Rest(30, 0.0, 0.1)
                         .Fixes();
                 },
                 true, 168.0, 120.0, 1.4 * 3.6},
        // Without the receiver's speed the baseline speed reaches 1 m/s at
        // the walk's 4th fix (5.6 m over 5 s): the three steps before are
        // not counted, and the three still seconds before the baseline
        // speed falls below 0.5 m/s are. The highest speed is the
        // baseline's, 7 m over 5 s.
        TripCase{"WalkingWithoutSpeed", [] { return Track(false).Rest(30).Go(120, 1.4).Rest(30).Fixes(); }, true,
                 168.0 - 3 * 1.4, 120.0, 1.4 * 3.6},
        // 900 m at 15 m/s, 30 m braking, 30 s at the lights (no time moving),
        // 450 m on.
        TripCase{"CarStoppingAtLights",
                 [] {
                     return Track(true)
                         .Rest(10, 0.0, 0.2)
                         .Go(60, 15.0)
                         .Go(1, 12.0)
                         .Go(1, 9.0)
                         .Go(1, 6.0)
                         .Go(1, 3.0)
                         .Rest(30, 0.0, 0.2)
                         .Go(30, 15.0)
                         .Fixes();
                 },
                 true, 1380.0, 94.0, 54.0},
        TripCase{"JumpFromRest",
                 [] { return Track(true).Rest(30, 1.0, 0.2).Jump(200.0, 0.0, 20.0).Rest(30, 1.0, 0.2).Fixes(); }, false,
                 0.0, 0.0, 0.0},
        TripCase{"JumpFromRestWithoutSpeed",
                 [] { return Track(false).Rest(30, 1.0).Jump(200.0, 0.0, 0.0).Rest(30, 1.0).Fixes(); }, false, 0.0, 0.0,
                 0.0},
        // The 2 km jump is left out: the step over it is 15 m in 2 s.
        TripCase{"JumpWhileDriving",
                 [] { return Track(true).Rest(5).Go(20, 15.0).Jump(0.0, 2000.0, 15.0).Go(20, 15.0).Fixes(); }, true,
                 600.0, 41.0, 54.0}),
    [](const testing::TestParamInfo<TripCase>& p) { return p.param.name; });

TEST(TripFigures, ResetStartsAgain) {
    TripFigures trip;
    for (const PlaneFix& f : Track(true).Rest(5).Go(20, 15.0).Fixes()) {
        double lat = 0.0, lon = 0.0;
        PlaneFixToDegrees(f, lat, lon);
        trip.Add(f.seconds, lat, lon, f.speed);
    }
    ASSERT_TRUE(trip.Exists());
    trip.Reset();
    EXPECT_FALSE(trip.Exists());
    EXPECT_EQ(0.0, trip.DistanceMetres());
    EXPECT_EQ(0.0, trip.HighestKmh());
    EXPECT_EQ(0.0, trip.AverageKmh());
    EXPECT_TRUE(trip.Rule().Standing());
}

}  // namespace
