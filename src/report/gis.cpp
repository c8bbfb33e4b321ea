#include "report/gis.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>

#include "platform/format.h"
#include "report/report_time.h"

namespace {

constexpr double kPi = 3.141592653589793;
// Metres per degree of latitude beyond the table (index above 90).
constexpr double kFallbackMetersPerDegreeLatitude = 110926.2;
// Radius of the sphere used for the longitude degree at 90 degrees and beyond.
constexpr double kSphereRadius = 6378150.0;
constexpr double kMetersPerNauticalMile = 1852.0;
constexpr double kSecondsPerHour = 3600.0;
constexpr double kSecondsPerDay = 86400.0;
constexpr double kMillisecondsPerSecond = 1000.0;

// GRS80 (a = 6378137 m, 1/f = 298.257222101), rounded to the millimetre.
// Entry i is the geodesic between (i, 0) and (i, 1) degrees; entry 90 is
// 0.1, not 0.
constexpr std::array<double, 91> kLongitudeDegree = {
    111319.491, 111302.649, 111252.130, 111167.947, 111050.124, 110898.696, 110713.705, 110495.205, 110243.258,
    109957.936, 109639.322, 109287.507, 108902.591, 108484.686, 108033.912, 107550.397, 107034.282, 106485.715,
    105904.854, 105291.867, 104646.931, 103970.232, 103261.965, 102522.337, 101751.561, 100949.861, 100117.471,
    99254.631,  98361.593,  97438.618,  96485.974,  95503.941,  94492.805,  93452.863,  92384.419,  91287.788,
    90163.292,  89011.263,  87832.038,  86625.968,  85393.409,  84134.725,  82850.291,  81540.486,  80205.702,
    78846.335,  77462.790,  76055.482,  74624.830,  73171.264,  71695.220,  70197.140,  68677.475,  67136.683,
    65575.229,  63993.584,  62392.227,  60771.643,  59132.322,  57474.764,  55799.470,  54106.953,  52397.727,
    50672.313,  48931.240,  47175.039,  45404.248,  43619.411,  41821.073,  40009.788,  38186.113,  36350.609,
    34503.841,  32646.378,  30778.793,  28901.664,  27015.569,  25121.092,  23218.820,  21309.341,  19393.247,
    17471.131,  15543.590,  13611.221,  11674.624,  9734.400,   7791.152,   5845.483,   3897.998,   1949.302,
    0.1,
};

// Entry i (1..89) is the meridian arc from latitude i to i + 1 degrees.
// Entry 0 repeats entry 1 and entry 90 repeats entry 89.
constexpr std::array<double, 91> kLatitudeDegree = {
    110575.065, 110575.065, 110576.417, 110578.442, 110581.139, 110584.504, 110588.534, 110593.223, 110598.566,
    110604.556, 110611.187, 110618.450, 110626.337, 110634.838, 110643.944, 110653.644, 110663.925, 110674.776,
    110686.184, 110698.135, 110710.615, 110723.609, 110737.101, 110751.075, 110765.515, 110780.403, 110795.722,
    110811.453, 110827.576, 110844.074, 110860.926, 110878.111, 110895.609, 110913.399, 110931.460, 110949.769,
    110968.304, 110987.044, 111005.966, 111025.046, 111044.261, 111063.588, 111083.004, 111102.486, 111122.008,
    111141.548, 111161.083, 111180.587, 111200.037, 111219.409, 111238.681, 111257.827, 111276.826, 111295.653,
    111314.285, 111332.699, 111350.874, 111368.786, 111386.413, 111403.734, 111420.728, 111437.373, 111453.649,
    111469.535, 111485.013, 111500.063, 111514.666, 111528.804, 111542.460, 111555.617, 111568.259, 111580.369,
    111591.932, 111602.936, 111613.364, 111623.206, 111632.448, 111641.079, 111649.088, 111656.465, 111663.201,
    111669.288, 111674.717, 111679.483, 111683.579, 111687.001, 111689.743, 111691.803, 111693.177, 111693.865,
    111693.865,
};

// A coordinate as degrees, whole minutes and millionths of a minute, all
// truncated (never rounded, so no carry reaches the degrees), without sign.
// A coordinate that is not a finite number is written as 0.
std::string formatCoordinate(const char* format, double value) {
    if (!std::isfinite(value)) value = 0.0;
    const double degrees = std::trunc(value);
    const double minutes = (value - degrees) * 60.0;
    const double wholeMinutes = std::trunc(minutes);
    const double millionths = std::trunc((minutes - wholeMinutes) * 1000000.0);
    return Format(format, std::abs(TruncateToInt(degrees)), std::abs(TruncateToInt(wholeMinutes)),
                  std::abs(TruncateToInt(millionths)));
}

// The non-finite coordinates the formatters write as 0 also count as 0 for
// the hemisphere, so the two fields always agree.
bool isNonNegative(double value) { return !std::isfinite(value) || value >= 0.0; }

// Metres north and east from one position to another. The east-west
// difference takes the shorter way round: across the 180-degree meridian its
// sign is that of the shorter way (179.9 to -179.9 is 0.2 degrees east).
struct Offsets {
    bool samePosition;
    double dx;
    double dy;
};

Offsets offsetsBetween(const CGis& from, const CGis& to) {
    if (from.m_lat == to.m_lat && from.m_lon == to.m_lon) return {true, 0.0, 0.0};
    const double index = std::fabs(std::trunc(from.m_lat));
    const double scale =
        index <= 90.0 ? kLatitudeDegree[static_cast<std::size_t>(index)] : kFallbackMetersPerDegreeLatitude;
    const double dy = scale * (to.m_lat - from.m_lat);
    const double delta = to.m_lon - from.m_lon;
    // remainder() is exact and, for 180 < |delta| <= 360, gives delta -+ 360:
    // magnitude 360 - |delta| with the shorter way's sign.
    const double d = (delta >= -180.0 && delta <= 180.0) ? delta : std::remainder(delta, 360.0);
    const double dx = CGis::MetersPerDegreeLongitude(from.m_lat) * d;
    return {false, dx, dy};
}

}  // namespace

int TruncateToInt(double value) {
    if (std::isnan(value)) return 0;
    if (value >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (value <= -static_cast<double>(INT_MAX)) return -INT_MAX;
    return static_cast<int>(value);
}

const std::array<double, 91>& LongitudeDegreeTable() { return kLongitudeDegree; }
const std::array<double, 91>& LatitudeDegreeTable() { return kLatitudeDegree; }

CGis::CGis() : CGis(ReadTimeZoneBiasMinutes()) {}

CGis::CGis(int biasMinutes) : m_bias(BiasToSpan(biasMinutes)) {}

CGis::CGis(const OleDateSpan& bias) : m_bias(bias) {}

OleDate CGis::LocalToUtc(const OleDate& local) const { return local + m_bias; }

std::string CGis::FormatTime() const {
    const OleDateFields f = m_utc.FieldsOrMinusOne();
    // A well-formed time stamp has at most 998 ms here (ReportTimeOf);
    // anything larger is capped so the field keeps its two digits of hundredths.
    const unsigned hundredths = std::min(m_milliseconds, kMaxReportMilliseconds) / 10;
    return Format("%02d%02d%02d.%02u", f.hour, f.minute, f.second, hundredths);
}

std::string CGis::FormatDate() const {
    const OleDateFields f = m_utc.FieldsOrMinusOne();
    return Format("%02d%02d%02d", f.day, f.month, f.year % 100);
}

std::string CGis::FormatLatitude() const { return formatCoordinate("%02d%02d.%06d", m_lat); }

std::string CGis::FormatNorthSouth() const { return isNonNegative(m_lat) ? "N" : "S"; }

std::string CGis::FormatLongitude() const { return formatCoordinate("%03d%02d.%06d", m_lon); }

std::string CGis::FormatEastWest() const { return isNonNegative(m_lon) ? "E" : "W"; }

double CGis::MetersPerDegreeLongitude(double lat) {
    const double index = std::fabs(std::trunc(lat));
    if (!(index < 90.0)) return std::cos(lat * kPi / 180.0) * kSphereRadius * 2.0 * kPi / 360.0;
    const auto i = static_cast<std::size_t>(index);
    const double f = std::fabs(lat) - index;
    return kLongitudeDegree[i] - f * (kLongitudeDegree[i] - kLongitudeDegree[i + 1]);
}

double CGis::Distance(const CGis& from, const CGis& to) {
    const Offsets o = offsetsBetween(from, to);
    if (o.samePosition) return 0.0;
    return std::sqrt(o.dx * o.dx + o.dy * o.dy);
}

int CGis::Bearing(const CGis& from, const CGis& to) {
    const Offsets o = offsetsBetween(from, to);
    // Equal positions, or two spellings of one point (longitudes -180 and
    // 180), have no direction.
    if (o.samePosition || (o.dx == 0.0 && o.dy == 0.0)) return 0;
    const double a = std::atan2(o.dy, o.dx) * 180.0 / kPi;
    double b = 90.0 - a;
    if (b < 0.0) b += 360.0;
    // b + 360 can round up to exactly 360 for a hair west of north.
    const int degrees = TruncateToInt(b);
    return degrees >= 360 ? 0 : degrees;
}

double CGis::ElapsedSeconds(const CGis& from, const CGis& to) {
    const double s = (to.m_utc - from.m_utc).Days();
    const double h = (s >= 0.0 ? 0.5 : -0.5) / kSecondsPerDay;
    // Whole seconds, rounded half away from zero; kept as a double so that
    // no span is too long for the integer it would otherwise land in.
    const double n = std::trunc((s + h) * kSecondsPerDay);
    const double ms = static_cast<double>(to.m_milliseconds) - static_cast<double>(from.m_milliseconds);
    return n + ms / kMillisecondsPerSecond;
}

double CGis::SpeedKnots(const CGis& from, const CGis& to) {
    const double miles = Distance(from, to) / kMetersPerNauticalMile;
    const double t = ElapsedSeconds(from, to);
    if (t > 0.0) return miles / t * kSecondsPerHour;
    return 0.0;
}

DerivedMotion MotionFromPrevious(const CGis& previous, const CGis& current, std::optional<double> receiverSpeed,
                                 bool receiverGivesCourse, BOOL workOut, double& lastCourse) {
    DerivedMotion motion;
    if (!workOut || !previous.m_valid) return motion;
    // A position off the globe (a report's latitude of -7e307 kept as the
    // previous fix) gives no distance: no speed and no course, rather than
    // NaN in every output.
    for (const CGis* g : {&previous, &current}) {
        if (!(std::fabs(g->m_lat) <= 90.0 && std::fabs(g->m_lon) <= 180.0)) return motion;
    }
    if (!receiverSpeed) motion.speedKnots = CGis::SpeedKnots(previous, current);
    if (receiverGivesCourse) return motion;
    const double speed = receiverSpeed ? *receiverSpeed : *motion.speedKnots;
    if (speed != 0.0) lastCourse = CGis::Bearing(previous, current);
    motion.courseDegrees = lastCourse;
    return motion;
}
