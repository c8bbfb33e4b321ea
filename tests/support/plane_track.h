// Fixes of a receiver made on a local east/north plane around Tokyo, one a
// second, for the tests of the standing rule and the trip figures.
#pragma once

#include <GeographicLib/LocalCartesian.hpp>

#include <optional>
#include <random>
#include <utility>
#include <vector>

constexpr double kLat0 = 35.681;
constexpr double kLon0 = 139.767;

struct PlaneFix {
    double seconds;
    double east;                  // metres
    double north;                 // metres
    std::optional<double> speed;  // m/s, the receiver's
    // Latitude and longitude given as they are, instead of the plane's.
    std::optional<std::pair<double, double>> degrees = std::nullopt;
};

// The fix's latitude and longitude.
inline void PlaneFixToDegrees(const PlaneFix& f, double& lat, double& lon) {
    static const GeographicLib::LocalCartesian plane(kLat0, kLon0, 0.0);
    if (f.degrees) {
        lat = f.degrees->first;
        lon = f.degrees->second;
        return;
    }
    double h = 0.0;
    plane.Reverse(f.east, f.north, 0.0, lat, lon, h);
}

// A track that builds fixes one second apart.
class Track {
public:
    explicit Track(bool withSpeed) : m_withSpeed(withSpeed) {}
    // Standing still for n seconds, with position noise of up to `noise`
    // metres and speed noise up to `speedNoise` m/s.
    Track& Rest(int n, double noise = 0.0, double speedNoise = 0.0) {
        std::uniform_real_distribution<double> offset(-noise, noise), speed(0.0, speedNoise);
        for (int i = 0; i < n; ++i) Add(m_e + offset(m_random), m_n + offset(m_random), speed(m_random));
        return *this;
    }
    // Going east at a speed for n seconds.
    Track& Go(int n, double speed) {
        for (int i = 0; i < n; ++i) {
            m_e += speed;
            Add(m_e, m_n, speed);
        }
        return *this;
    }
    // One fix away by the given offset (not moving the track), speed as given.
    Track& Jump(double east, double north, double speed) {
        Add(m_e + east, m_n + north, speed);
        return *this;
    }
    // The next fixes with the receiver's speed given as this instead.
    Track& ReportedSpeed(int n, double speed, double noise) {
        std::uniform_real_distribution<double> offset(-noise, noise);
        for (int i = 0; i < n; ++i) Add(m_e + offset(m_random), m_n + offset(m_random), speed);
        return *this;
    }
    // A fix given in degrees (not a number, off the globe), `back` seconds
    // before the next one's time, so that it does not take that time.
    Track& Raw(double lat, double lon, double back = 0.5) {
        m_fixes.push_back({m_t - back, 0.0, 0.0, m_withSpeed ? std::optional<double>(1.0) : std::nullopt,
                           std::pair<double, double>(lat, lon)});
        return *this;
    }
    std::vector<PlaneFix> Fixes() const { return m_fixes; }

private:
    void Add(double e, double n, double speed) {
        m_fixes.push_back({m_t, e, n, m_withSpeed ? std::optional<double>(speed) : std::nullopt});
        m_t += 1.0;
    }
    bool m_withSpeed;
    double m_t = 1000.0;
    double m_e = 0.0;
    double m_n = 0.0;
    std::mt19937 m_random{31};
    std::vector<PlaneFix> m_fixes;
};
