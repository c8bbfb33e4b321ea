// The standing rule as a table of movements: each is a list of fixes made on
// a local east/north plane (turned into latitude and longitude with
// GeographicLib) and the fixes at which the receiver should start and stop
// moving.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "report/standing.h"
#include "support/plane_track.h"

using zantrope::StandingRule;

namespace {

// A change of the verdict: at this fix's time the receiver started (true)
// or stopped (false) moving.
struct Change {
    double seconds;
    bool started;
    bool operator==(const Change&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Change& c) {
    return os << (c.started ? "started at " : "stopped at ") << c.seconds;
}

struct Movement {
    std::string name;
    std::function<std::vector<PlaneFix>()> fixes;
    std::vector<Change> changes;
};

std::ostream& operator<<(std::ostream& os, const Movement& m) { return os << m.name; }

std::vector<Change> FeedAll(StandingRule& rule, const std::vector<PlaneFix>& fixes) {
    std::vector<Change> changes;
    for (const PlaneFix& f : fixes) {
        double lat = 0.0, lon = 0.0;
        PlaneFixToDegrees(f, lat, lon);
        const bool standing = rule.Feed(f.seconds, lat, lon, f.speed);
        EXPECT_EQ(standing, rule.Last().standing);
        if (rule.Last().started) changes.push_back({f.seconds, true});
        if (rule.Last().stopped) changes.push_back({f.seconds, false});
    }
    return changes;
}

class StandingRuleTable : public testing::TestWithParam<Movement> {};

TEST_P(StandingRuleTable, StartsAndStopsWhereTheRuleSays) {
    StandingRule rule;
    EXPECT_EQ(GetParam().changes, FeedAll(rule, GetParam().fixes()));
}

// Times: every track starts at 1000 s, one fix a second.
INSTANTIATE_TEST_SUITE_P(
    Movements, StandingRuleTable,
    testing::Values(
        // At rest under a poor sky: positions within 3 m, the speed up to
        // 0.6 m/s, and two bursts of more (two and four seconds) that stay
        // within the leave radius.
        Movement{"AtRestWithSpeedNoise",
                 [] {
                     return Track(true)
                         .Rest(100, 3.0, 0.6)
                         .ReportedSpeed(2, 1.5, 3.0)
                         .Rest(200, 3.0, 0.6)
                         .ReportedSpeed(4, 1.2, 3.0)
                         .Rest(300, 3.0, 0.6)
                         .Fixes();
                 },
                 {}},
        Movement{"AtRestWithoutSpeed", [] { return Track(false).Rest(600, 3.0).Fixes(); }, {}},
        // 30 s at rest, a walk east at 1.4 m/s for 120 s, 30 s at rest. The
        // walk leaves the 10 m radius at its 8th second (1037), shows motion
        // from there and moves 2 s later; the first still fix (1150) starts
        // the stop, which holds 3 s later.
        Movement{"Walking",
                 [] { return Track(true).Rest(30, 0.0, 0.2).Go(120, 1.4).Rest(30, 0.0, 0.1).Fixes(); },
                 {{1039, true}, {1153, false}}},
        // Without the receiver's speed the baseline speed over 5 s falls
        // below the stop speed only at 1153 (1.4 m in 5 s).
        Movement{"WalkingWithoutSpeed",
                 [] { return Track(false).Rest(30).Go(120, 1.4).Rest(30).Fixes(); },
                 {{1039, true}, {1156, false}}},
        // Walking from the very first fix without the receiver's speed: no
        // speed is known for 5 s, and the 10 m radius is left at 1008.
        Movement{"WalkingFromTheFirstFixWithoutSpeed", [] { return Track(false).Go(60, 1.4).Fixes(); }, {{1010, true}}},
        // A car: 10 s at rest, 60 s at 15 m/s (leaves the radius at 1010,
        // moving at 1012), brakes over 5 s to stand at lights for 30 s with
        // speed noise (standing 3 s after the
        // first still fix, 1074), drives on (moving 2 s after the first fix
        // away, 1104).
        Movement{"CarStoppingAtLights",
                 [] {
                     return Track(true)
                         .Rest(10, 0.0, 0.2)
                         .Go(60, 15.0)
                         .Go(1, 12.0)
                         .Go(1, 9.0)
                         .Go(1, 6.0)
                         .Go(1, 3.0)
                         .Rest(30, 1.0, 0.2)
                         .Go(30, 15.0)
                         .Fixes();
                 },
                 {{1012, true}, {1077, false}, {1106, true}}},
        // Slowing to a crawl for two seconds is not a stop.
        Movement{"CarPausingTwoSeconds",
                 [] { return Track(true).Rest(10).Go(30, 15.0).Rest(2, 0.0, 0.2).Go(30, 15.0).Fixes(); },
                 {{1012, true}}},
        // One fix 200 m away (the receiver's speed near 0; without it the
        // baseline speed is 40 m/s), then back.
        Movement{"JumpFromRest",
                 [] { return Track(true).Rest(30, 1.0, 0.2).Jump(200.0, 0.0, 0.2).Rest(30, 1.0, 0.2).Fixes(); },
                 {}},
        Movement{"JumpFromRestWithoutSpeed",
                 [] { return Track(false).Rest(30, 1.0).Jump(200.0, 0.0, 0.0).Rest(30, 1.0).Fixes(); },
                 {}},
        // One fix far away with the receiver's speed claiming motion: one
        // fix showing motion is not enough.
        Movement{"JumpWithSpeed",
                 [] { return Track(true).Rest(30, 1.0, 0.2).Jump(200.0, 0.0, 20.0).Rest(30, 1.0, 0.2).Fixes(); },
                 {}},
        // A jump of 2 km while driving is left out; the drive goes on.
        Movement{"JumpWhileDriving",
                 [] { return Track(true).Rest(5).Go(20, 15.0).Jump(0.0, 2000.0, 15.0).Go(20, 15.0).Fixes(); },
                 {{1007, true}}}),
    [](const testing::TestParamInfo<Movement>& p) { return p.param.name; });

TEST(StandingRule, FixesThatCannotBeTakenLeaveTheVerdictAlone) {
    StandingRule rule;
    Track t(true);
    t.Rest(5).Go(10, 15.0);
    (void)FeedAll(rule, t.Fixes());
    ASSERT_FALSE(rule.Standing());
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Bad {
        const char* what;
        double seconds, lat, lon;
    };
    for (const Bad& b : {Bad{"time NaN", nan, kLat0, kLon0}, Bad{"latitude NaN", 2000.0, nan, kLon0},
                         Bad{"off the globe", 2000.0, -7e307, kLon0}, Bad{"longitude 200", 2000.0, kLat0, 200.0},
                         Bad{"infinite", 2000.0, kLat0, std::numeric_limits<double>::infinity()},
                         Bad{"time going back", 1005.0, kLat0, kLon0}, Bad{"same time", 1014.0, kLat0, kLon0}}) {
        SCOPED_TRACE(b.what);
        EXPECT_FALSE(rule.Feed(b.seconds, b.lat, b.lon, 0.0));
        EXPECT_FALSE(rule.Last().taken);
        EXPECT_EQ(0.0, rule.Last().stepMetres);
    }
    // A speed that is not a number counts as none.
    rule.Feed(1015.0, kLat0, kLon0, nan);
    EXPECT_TRUE(rule.Last().taken);
    EXPECT_TRUE(rule.Last().speed.has_value());
    EXPECT_TRUE(std::isfinite(*rule.Last().speed));
}

TEST(StandingRule, TwoFarFixesInARowAreTakenAsTheReceiversNewPlace) {
    StandingRule rule;
    rule.Feed(0.0, 35.0, 139.0, 0.0);
    rule.Feed(1.0, 36.0, 139.0, 0.0);  // 111 km in a second
    EXPECT_FALSE(rule.Last().taken);
    rule.Feed(2.0, 36.0, 139.0, 0.0);
    EXPECT_TRUE(rule.Last().taken);
    EXPECT_NEAR(110950.0, rule.Last().stepMetres, 100.0);
    EXPECT_TRUE(rule.Standing());
}

TEST(StandingRule, ResetForgetsTheRun) {
    StandingRule rule;
    Track t(true);
    t.Rest(5).Go(10, 15.0);
    (void)FeedAll(rule, t.Fixes());
    ASSERT_FALSE(rule.Standing());
    rule.Reset();
    EXPECT_TRUE(rule.Standing());
    // The first fix of the new run has no step, even at an earlier time.
    EXPECT_TRUE(rule.Feed(0.0, 10.0, 10.0, 20.0));
    EXPECT_TRUE(rule.Last().taken);
    EXPECT_EQ(0.0, rule.Last().stepMetres);
}

TEST(StandingRule, StepsAreWgs84Geodesics) {
    EXPECT_EQ(0.0, zantrope::GeodesicMetres(35.0, 139.0, 35.0, 139.0));
    // One degree of longitude on the equator: a, times pi / 180.
    EXPECT_NEAR(6378137.0 * M_PI / 180.0, zantrope::GeodesicMetres(0.0, 0.0, 0.0, 1.0), 1e-6);
    EXPECT_NEAR(222.639, zantrope::GeodesicMetres(0.0, 179.999, 0.0, -179.999), 1e-3);
    EXPECT_TRUE(std::isnan(zantrope::GeodesicMetres(91.0, 0.0, 0.0, 0.0)));
}

}  // namespace
