// The figures of a trip since receiving started, for the live page: how far
// the receiver went, for how long it moved, its average and its highest
// speed. Only the steps of a moving receiver count, as the standing rule
// (report/standing.h) decides; a new receiving run starts them again.
//
// - The distance is the sum of the geodesic steps between successive fixes
//   into every fix at which the receiver moves. When a standing receiver
//   starts moving, the steps since it first went at walking pace (the fixes
//   just before, whose speed was already at least the rule's start speed)
//   count too, so the way out of the place it stood is not lost to the
//   rule's delay; steps of a receiver that then stays standing never count.
//   In the same way the steps of a moving receiver that has slowed below the
//   rule's stop speed wait: they count when it goes on, and not when it
//   comes to stand, so a stop at lights adds no time moving.
// - The time moving is the sum of the same steps' durations.
// - The average speed is the distance over the time moving.
// - The highest speed is the highest speed of those fixes as the standing
//   rule sees it: the receiver's own speed over ground where it sends one,
//   else the speed over the rule's five-second baseline. Not the speed of
//   single steps, which at ten fixes a second is mostly position noise.
// - Fixes the rule does not take (a jump, a time going back, a position off
//   the globe, a number that is not finite) add nothing.
#pragma once

#include <optional>

#include "report/standing.h"

namespace zantrope {

class TripFigures {
public:
    // Feeds the next fix: seconds on any fixed clock, degrees, and the
    // receiver's speed over ground in m/s when it sends one.
    void Add(double seconds, double lat, double lon, std::optional<double> speedOverGround);
    void Reset();

    // Whether the receiver has moved at all since the start.
    bool Exists() const { return m_movingSeconds > 0.0; }
    double DistanceMetres() const { return m_distance; }
    double MovingSeconds() const { return m_movingSeconds; }
    // km/h; 0 before the trip exists.
    double AverageKmh() const;
    double HighestKmh() const { return m_highest * 3.6; }

    const StandingRule& Rule() const { return m_rule; }

private:
    StandingRule m_rule;
    double m_distance = 0.0;
    double m_movingSeconds = 0.0;
    double m_highest = 0.0;  // m/s
    // Steps of a standing receiver already going at walking pace, counted
    // once it moves.
    double m_pendingDistance = 0.0;
    double m_pendingSeconds = 0.0;
    double m_pendingHighest = 0.0;
    // Steps of a moving receiver slower than the stop speed, counted when it
    // goes on.
    double m_slowDistance = 0.0;
    double m_slowSeconds = 0.0;
};

}  // namespace zantrope
