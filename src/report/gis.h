// The position record of one fix: when it was taken (UTC and local time to
// the whole second, milliseconds apart), the zone's bias between the two
// clocks, and where it lies. It formats the time, date and coordinate fields
// of NMEA 0183 sentences and measures distance, bearing and speed between two
// records on a local flat approximation of the GRS80 ellipsoid.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/com.h"
#include "platform/oledate.h"
#include "platform/sensor_api.h"

class CGis {
public:
    // A cleared record holding the local zone's current standard bias.
    CGis();
    // A cleared record with the given bias in minutes (UTC minus local time),
    // independent of the machine's zone.
    explicit CGis(int biasMinutes);
    // A cleared record with the given bias as a span.
    explicit CGis(const OleDateSpan& bias);
    virtual ~CGis() = default;
    CGis(const CGis&) = default;
    CGis& operator=(const CGis&) = default;

    // local + m_bias, with the status of local.
    OleDate LocalToUtc(const OleDate& local) const;

    // hhmmss.ss of m_utc and m_milliseconds (hundredths truncated).
    std::string FormatTime() const;
    // ddmmyy of m_utc.
    std::string FormatDate() const;
    // ddmm.mmmmmm of m_lat without sign, minutes truncated to six decimals.
    std::string FormatLatitude() const;
    std::string FormatNorthSouth() const;
    // dddmm.mmmmmm of m_lon without sign.
    std::string FormatLongitude() const;
    std::string FormatEastWest() const;

    // Metres per degree of longitude at a latitude, interpolated from the
    // longitude degree table.
    static double MetersPerDegreeLongitude(double lat);
    // Metres from one record's position to another's, 0 or more.
    static double Distance(const CGis& from, const CGis& to);
    // Whole degrees 0..359 clockwise from north; 0 for equal positions.
    static int Bearing(const CGis& from, const CGis& to);
    // Seconds from one record's time to another's, negative when to is
    // earlier.
    static double ElapsedSeconds(const CGis& from, const CGis& to);
    // Knots over ground between two records; 0 unless time went forward.
    static double SpeedKnots(const CGis& from, const CGis& to);

    BOOL m_valid = FALSE;
    OleDate m_utc;
    OleDate m_local;
    std::uint32_t m_milliseconds = 0;
    OleDateSpan m_bias;
    double m_lat = 0.0;
    double m_lon = 0.0;
};

// Speed and course of a fix worked out from the previous fix, for what the
// receiver does not give itself; nothing where the receiver gives a value or
// where none can be worked out.
struct DerivedMotion {
    std::optional<double> speedKnots;
    std::optional<double> courseDegrees;
};

// The one rule for speed and course from the previous fix, which the live
// page, the GPX track and the synthesised NMEA sentences all follow:
// - nothing is worked out unless workOut is set and previous is valid;
// - the speed, when the receiver gives none (receiverSpeed empty), is the
//   distance from previous over the time between them;
// - the course, when the receiver gives none, is the bearing from previous,
//   except while standing (the speed, the receiver's or the worked-out one,
//   is 0): then the last course worked out (lastCourse, 0 before any) is
//   kept, so a stop does not turn the course to north. A course worked out
//   from a move is stored in lastCourse.
// Call it once per fix, in order, with the same lastCourse.
DerivedMotion MotionFromPrevious(const CGis& previous, const CGis& current, std::optional<double> receiverSpeed,
                                 bool receiverGivesCourse, BOOL workOut, double& lastCourse);

// The two GRS80 tables, indexed by whole degrees of latitude 0..90: metres of
// the geodesic spanning one degree of longitude, and metres of the meridian
// arc from one degree of latitude to the next.
const std::array<double, 91>& LongitudeDegreeTable();
const std::array<double, 91>& LatitudeDegreeTable();

// A double truncated toward zero into an int without undefined behaviour:
// NaN gives 0, and values beyond the range clamp to -INT_MAX or INT_MAX
// (symmetric, so the magnitude of the result is always an int too).
int TruncateToInt(double value);
