/*
 * Decides fix by fix whether a receiver stands or moves, with geodesic distances as the measure.
 * Feed first refuses unusable fixes and single jumps, then settles a speed, then runs a two-state
 * machine in which an unbroken run of fast or slow fixes flips m_standing. BaselineSpeed relies on
 * Feed having trimmed m_history just before. Each verdict stays in m_last until the next Feed or
 * Reset.
 */
#include "report/standing.h"

#include <GeographicLib/Geodesic.hpp>

#include <cmath>
#include <limits>

namespace zantrope {

namespace {

// A NaN fails these comparisons too, so it counts as off the globe.
bool onGlobe(double lat, double lon) { return std::fabs(lat) <= 90.0 && std::fabs(lon) <= 180.0; }

}  // namespace

double GeodesicMetres(double lat1, double lon1, double lat2, double lon2) {
    if (!onGlobe(lat1, lon1) || !onGlobe(lat2, lon2)) return std::numeric_limits<double>::quiet_NaN();
    if (lat1 == lat2 && lon1 == lon2) return 0.0;
    double s12 = 0.0;
    GeographicLib::Geodesic::WGS84().Inverse(lat1, lon1, lat2, lon2, s12);
    return s12;
}

void StandingRule::Reset() { *this = StandingRule(); }

// The front of m_history is the baseline fix: with fixes stored at 0 to 5 s and p at 6 s, Feed has
// dropped the one at 0 s, and the distance from the one at 1 s is divided by 5.
std::optional<double> StandingRule::BaselineSpeed(const Point& p) const {
    if (m_history.empty()) return std::nullopt;
    const Point& from = m_history.front();
    const double seconds = p.seconds - from.seconds;
    if (!(seconds >= kBaselineSeconds)) return std::nullopt;
    return GeodesicMetres(from.lat, from.lon, p.lat, p.lon) / seconds;
}

bool StandingRule::Feed(double seconds, double lat, double lon, std::optional<double> speedOverGround) {
    Verdict v;
    v.standing = m_standing;
    const Point p{seconds, lat, lon};
    if (!std::isfinite(seconds) || !std::isfinite(lat) || !std::isfinite(lon) || !onGlobe(lat, lon) ||
        (m_previous && !(seconds > m_previous->seconds))) {
        m_last = v;
        return m_standing;
    }
    if (m_previous) {
        v.stepMetres = GeodesicMetres(m_previous->lat, m_previous->lon, lat, lon);
        v.stepSeconds = seconds - m_previous->seconds;
        // The limit grows with the gap: 1 s allows 300 m, 10 s allows 3000 m. m_previous is left
        // alone on a jump, so the next step is measured from the same fix.
        if (!m_lastWasJump && v.stepMetres > kJumpSpeed * v.stepSeconds) {
            m_lastWasJump = true;
            v.stepMetres = 0.0;
            v.stepSeconds = 0.0;
            m_last = v;
            return m_standing;
        }
    } else {
        m_anchor = p;
    }
    m_lastWasJump = false;
    v.taken = true;

    // The baseline's first fix: the newest one at least kBaselineSeconds
    // before this one.
    while (m_history.size() >= 2 && m_history[1].seconds <= seconds - kBaselineSeconds) m_history.pop_front();
    if (speedOverGround && std::isfinite(*speedOverGround) && *speedOverGround >= 0.0)
        v.speed = *speedOverGround;
    else
        v.speed = BaselineSpeed(p);
    m_history.push_back(p);
    if (m_history.size() > kMaxHistory) m_history.pop_front();

    // An unknown speed makes both false, which breaks a run of either kind.
    const bool fast = v.speed && *v.speed >= kStartSpeed;
    const bool slow = v.speed && *v.speed < kStopSpeed;
    if (m_standing) {
        v.motion = fast && GeodesicMetres(m_anchor.lat, m_anchor.lon, lat, lon) >= kLeaveRadius;
        if (!v.motion) {
            m_motionSince.reset();
        } else {
            if (!m_motionSince) m_motionSince = seconds;
            // With fixes at 10, 11 and 12 s all showing motion, the receiver moves from 12 s.
            if (seconds - *m_motionSince >= kStartSeconds) {
                m_standing = false;
                v.started = true;
                m_motionSince.reset();
                m_stopSince.reset();
            }
        }
    } else {
        v.motion = fast;
        if (!slow) {
            m_stopSince.reset();
        } else {
            if (!m_stopSince) m_stopSince = seconds;
            if (seconds - *m_stopSince >= kStopSeconds) {
                m_standing = true;
                v.stopped = true;
                m_anchor = p;
                m_stopSince.reset();
                m_motionSince.reset();
            }
        }
    }
    m_previous = p;
    v.standing = m_standing;
    m_last = v;
    return m_standing;
}

}  // namespace zantrope
