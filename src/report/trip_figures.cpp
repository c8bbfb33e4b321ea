/*
 * Adds up distance, moving time and highest speed from the standing rule's verdicts. Add feeds the
 * rule first, then either counts the step at once or parks it in the pending or slow sums until a
 * later fix decides.
 */
#include "report/trip_figures.h"

#include <algorithm>

namespace zantrope {

void TripFigures::Reset() { *this = TripFigures(); }

double TripFigures::AverageKmh() const { return Exists() ? m_distance / m_movingSeconds * 3.6 : 0.0; }

void TripFigures::Add(double seconds, double lat, double lon, std::optional<double> speedOverGround) {
    m_rule.Feed(seconds, lat, lon, speedOverGround);
    const StandingRule::Verdict& v = m_rule.Last();
    if (!v.taken) return;
    // An unknown speed becomes 0: at rest it clears the pending sums, while moving it waits with
    // the slow steps.
    const double speed = v.speed.value_or(0.0);
    if (v.standing) {
        m_slowDistance = m_slowSeconds = 0.0;
        if (speed >= StandingRule::kStartSpeed) {
            m_pendingDistance += v.stepMetres;
            m_pendingSeconds += v.stepSeconds;
            m_pendingHighest = std::max(m_pendingHighest, speed);
        } else {
            m_pendingDistance = m_pendingSeconds = m_pendingHighest = 0.0;
        }
        return;
    }
    if (!v.started && speed < StandingRule::kStopSpeed) {
        m_slowDistance += v.stepMetres;
        m_slowSeconds += v.stepSeconds;
        return;
    }
    m_distance += m_slowDistance + v.stepMetres;
    m_movingSeconds += m_slowSeconds + v.stepSeconds;
    m_slowDistance = m_slowSeconds = 0.0;
    m_highest = std::max(m_highest, speed);
    if (v.started) {
        // At a steady 1.5 m/s and 1 Hz the anchor is 10 m behind at 7 s and motion starts at 9 s:
        // eight pending steps add 12 m.
        m_distance += m_pendingDistance;
        m_movingSeconds += m_pendingSeconds;
        m_highest = std::max(m_highest, m_pendingHighest);
        m_pendingDistance = m_pendingSeconds = m_pendingHighest = 0.0;
    }
}

}  // namespace zantrope
