// Whether a receiver stands or moves, decided fix by fix from its speed and
// from how far it has gone. Trip figures count only the steps of a moving
// receiver, and accuracy figures only the fixes of a standing one, so both
// ask this one rule.
//
// The rule, in plain words:
//
// - The speed of a fix is the receiver's own speed over ground when it sends
//   one. Without it, the speed is the geodesic distance from the newest
//   earlier fix that is at least kBaselineSeconds (5 s) older, over the time
//   between the two; the distance between two fixes a second apart is mostly
//   noise for a receiver at rest, over five seconds much less so. Until
//   there is such an earlier fix the speed is unknown.
// - A fix shows motion when its speed is at least kStartSpeed (1.0 m/s,
//   3.6 km/h) and, while the receiver stands, it lies at least kLeaveRadius
//   (10 m) from the place where the receiver stands (the anchor). A fix
//   shows a stop when its speed is below kStopSpeed (0.5 m/s, 1.8 km/h).
//   A fix of unknown speed shows neither. Between the two speeds nothing
//   changes: that gap is the hysteresis.
// - The receiver stands at the first fix of a run; the anchor is that fix.
// - A standing receiver is moving from the fix at which its fixes have
//   shown motion without a break for at least kStartSeconds (2 s): the
//   first of them and this one at least 2 s apart. Any fix in between that
//   does not show motion starts the count again. So the speed noise of a
//   receiver at rest (a few tenths of a metre a second, now and then a
//   second of more) never counts as moving, and neither does a jump: a fix
//   far away and then one back where the receiver stands.
// - A moving receiver stands from the fix at which its fixes have shown a
//   stop without a break for at least kStopSeconds (3 s); that fix becomes
//   the anchor. A car waiting at lights stands after three seconds, a
//   walker who slows down for a moment keeps moving.
// - A fix is not taken at all (the verdict stays what it was) when its time
//   or position is not a finite number, its position lies off the globe,
//   its time is not later than the last fix taken, or it is a jump: its
//   step from the last fix taken implies more than kJumpSpeed (300 m/s,
//   1080 km/h) while the fix before it was taken. A second such fix in a
//   row is taken: then the receiver really is somewhere else (after a gap,
//   or when the first fix of the run was the bad one).
//
// Distances are geodesics on the WGS84 ellipsoid.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>

namespace zantrope {

class StandingRule {
public:
    static constexpr double kStartSpeed = 1.0;       // m/s
    static constexpr double kStopSpeed = 0.5;        // m/s
    static constexpr double kLeaveRadius = 10.0;     // m
    static constexpr double kStartSeconds = 2.0;     // s
    static constexpr double kStopSeconds = 3.0;      // s
    static constexpr double kBaselineSeconds = 5.0;  // s
    static constexpr double kJumpSpeed = 300.0;      // m/s

    // What the rule made of the last fix fed.
    struct Verdict {
        bool standing = true;  // the receiver stands at this fix
        bool taken = false;    // false: the fix was left out (see above)
        bool started = false;  // this fix turned standing into moving
        bool stopped = false;  // this fix turned moving into standing
        bool motion = false;   // the fix shows motion
        // The fix's speed as the rule saw it (m/s): the receiver's, or the
        // one worked out over the baseline; empty when unknown.
        std::optional<double> speed;
        // Geodesic metres and seconds from the last fix taken before this
        // one; 0 for the first fix of a run and for a fix not taken.
        double stepMetres = 0.0;
        double stepSeconds = 0.0;
    };

    // Feeds the next fix: its time in seconds (any fixed origin), latitude
    // and longitude in degrees, and the receiver's speed over ground in m/s
    // when it sends one. Returns whether the receiver stands at this fix.
    bool Feed(double seconds, double lat, double lon, std::optional<double> speedOverGround = std::nullopt);
    const Verdict& Last() const { return m_last; }
    // Whether the receiver stands, as of the last fix taken.
    bool Standing() const { return m_standing; }
    // A new run: everything before is forgotten.
    void Reset();

private:
    struct Point {
        double seconds;
        double lat;
        double lon;
    };
    // Fixes kept to work out a speed over the baseline: the newest one at
    // least kBaselineSeconds old and every one after it, at most this many.
    static constexpr std::size_t kMaxHistory = 4096;

    std::optional<double> BaselineSpeed(const Point& p) const;

    Verdict m_last;
    bool m_standing = true;
    bool m_lastWasJump = false;
    std::optional<Point> m_previous;  // the last fix taken
    Point m_anchor{0.0, 0.0, 0.0};
    std::optional<double> m_motionSince;  // the first fix of an unbroken run showing motion
    std::optional<double> m_stopSince;    // the first fix of an unbroken run showing a stop
    std::deque<Point> m_history;
};

// Geodesic metres between two positions on the WGS84 ellipsoid; NaN when
// either is not on the globe.
double GeodesicMetres(double lat1, double lon1, double lat2, double lon2);

}  // namespace zantrope
