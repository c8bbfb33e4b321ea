/*
 * Turns each fix into a script text that calls zantropePosition with one object: the latest
 * values, the track line and the trip figures. LivePageOutput::Fix first feeds new fixes with a
 * position to the track and the trip, then builds the whole text and replaces the script file with
 * it. The track and trip grow from fix to fix, so fixes must arrive in order, and they go on
 * growing while nothing is written. Values that are unknown or not finite become null.
 */
#include "report/live_page.h"

#include <chrono>
#include <cmath>
#include <ctime>

#include "platform/file_write.h"
#include "platform/format.h"

const char kLivePageScriptName[] = "~pos.js";

namespace {

// One knot, a nautical mile (1852 m) an hour.
constexpr double kMetresPerSecondPerKnot = 1852.0 / 3600.0;

}  // namespace

LiveTrack::LiveTrack(std::size_t capacity) : m_capacity(capacity < 2 ? 2 : capacity) {}

namespace {

// The comma depends on out being empty, so out must hold nothing but points: an opening bracket
// already in it would put a comma before the first one.
void appendPoint(std::string& out, const LiveTrack::Point& p) {
    if (!out.empty()) out += ',';
    AppendFormat(out, "[%.7f,%.7f]", p.lat, p.lon);
}

}  // namespace

// The stride goes back to 1, so a new track stores every fix again until it first fills up.
void LiveTrack::Clear() {
    m_points.clear();
    m_text.clear();
    m_stride = 1;
    m_skipped = 0;
    m_latest.reset();
}

void LiveTrack::Add(double lat, double lon) {
    if (!std::isfinite(lat) || !std::isfinite(lon)) return;
    // With a stride of 2, the first fix after a stored one is passed over and the second is
    // stored. An empty track stores its first fix whatever the stride.
    if (!m_points.empty() && ++m_skipped < m_stride) {
        // Passed over, but the line still ends at the newest fix.
        m_latest = Point{lat, lon};
        return;
    }
    m_skipped = 0;
    m_latest.reset();
    if (m_points.size() == m_capacity) {
        // Thin out: keep the points at even positions and the last one.
        const Point last = m_points.back();
        std::size_t kept = 0;
        for (std::size_t i = 0; i < m_points.size(); i += 2) m_points[kept++] = m_points[i];
        m_points.resize(kept);
        // With six points 0 to 5, positions 0, 2 and 4 are kept and 5 is put back; with five, 4 is
        // kept already and must not appear twice.
        if (m_points.back().lat != last.lat || m_points.back().lon != last.lon) m_points.push_back(last);
        // The kept points now lie about twice as far apart, so later fixes are stored half as
        // often to match.
        m_stride *= 2;
        // The text mirrors m_points and must be rebuilt whenever points are removed; otherwise it
        // only grows by one point at a time.
        m_text.clear();
        for (const Point& p : m_points) appendPoint(m_text, p);
    }
    m_points.push_back({lat, lon});
    appendPoint(m_text, m_points.back());
}

void LiveTrack::AppendJson(std::string& out) const {
    out += '[';
    out += m_text;
    if (m_latest) {
        // Built apart from out, which already holds the bracket that appendPoint would take for a
        // point.
        std::string latest;
        appendPoint(latest, *m_latest);
        if (!m_text.empty()) out += ',';
        out += latest;
    }
    out += ']';
}

std::vector<LiveTrack::Point> LiveTrack::Points() const {
    std::vector<Point> out = m_points;
    if (m_latest) out.push_back(*m_latest);
    return out;
}

namespace {

// NaN and infinity have no JSON form, so they are written as null like a missing value.
void appendNumber(std::string& out, const char* format, const std::optional<double>& v) {
    if (v && std::isfinite(*v))
        AppendFormat(out, format, *v);
    else
        out += "null";
}

// Texts the program made itself (times); quoted, or null when empty. They
// hold only digits, '-', ':', '.', 'T' and 'Z', so nothing needs escaping,
// but anything else is dropped all the same.
void appendTime(std::string& out, const std::string& text) {
    if (text.empty()) {
        out += "null";
        return;
    }
    out += '"';
    for (char c : text) {
        if ((c >= '0' && c <= '9') || c == '-' || c == ':' || c == '.' || c == 'T' || c == 'Z') out += c;
    }
    out += '"';
}

}  // namespace

std::string LivePageScriptText(const LivePosition& p, const LiveTrack& track) {
    std::string out = "zantropePosition({\"lat\":";
    appendNumber(out, "%.9f", p.lat);
    out += ",\"lon\":";
    appendNumber(out, "%.9f", p.lon);
    out += p.hasFix ? ",\"fix\":true" : ",\"fix\":false";
    out += ",\"time\":";
    appendTime(out, p.time);
    out += ",\"written\":";
    appendTime(out, p.written);
    out += ",\"speedKnots\":";
    appendNumber(out, "%.3f", p.speedKnots);
    out += ",\"course\":";
    appendNumber(out, "%.2f", p.courseDegrees);
    out += ",\"elevation\":";
    appendNumber(out, "%.2f", p.elevation);
    out += ",\"satellites\":";
    if (p.satellites)
        AppendFormat(out, "%d", *p.satellites);
    else
        out += "null";
    out += ",\"track\":";
    track.AppendJson(out);
    out += ",\"trip\":";
    // One figure that is not finite turns the whole trip into null, so the page never gets part of
    // a trip.
    const bool tripFinite = p.trip && std::isfinite(p.trip->distance) && std::isfinite(p.trip->moving) &&
                            std::isfinite(p.trip->average) && std::isfinite(p.trip->highest);
    if (tripFinite)
        AppendFormat(out, "{\"distance\":%.2f,\"moving\":%.3f,\"average\":%.2f,\"highest\":%.2f}", p.trip->distance,
                     p.trip->moving, p.trip->average, p.trip->highest);
    else
        out += "null";
    out += "});\n";
    return out;
}

// "/a/pos.txt" gives the script name in "/a/"; a path without a slash gives the bare name.
std::string LivePageScriptPath(const std::string& posFilePath) {
    const std::size_t slash = posFilePath.rfind('/');
    return posFilePath.substr(0, slash == std::string::npos ? 0 : slash + 1) + kLivePageScriptName;
}

std::string IsoUtcNow() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    if (!gmtime_r(&seconds, &tm)) return {};
    return Format("%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                  tm.tm_min, tm.tm_sec, static_cast<int>(ms));
}

std::optional<LiveTrip> LiveTripOf(const zantrope::TripFigures& trip) {
    if (!trip.Exists()) return std::nullopt;
    return LiveTrip{trip.DistanceMetres(), trip.MovingSeconds(), trip.AverageKmh(), trip.HighestKmh()};
}

void LivePageOutput::SetPositionFilePath(const std::string& posFilePath) {
    m_scriptPath = posFilePath.empty() ? std::string() : LivePageScriptPath(posFilePath);
}

void LivePageOutput::Fix(const ReportFix& fix) {
    LivePosition live;
    live.lat = fix.lat;
    live.lon = fix.lon;
    live.hasFix = fix.values.HasPosition();
    live.time = fix.isoTime;
    live.speedKnots = fix.values.speedKnots;
    live.courseDegrees = fix.values.courseDegrees;
    live.elevation = fix.values.elevation;
    live.satellites = fix.values.satellitesUsed;
    // A repeated report still refreshes the page's values but adds no second point or trip step.
    if (fix.newFix && live.hasFix) {
        m_track.Add(fix.lat, fix.lon);
        if (fix.utc.IsValid()) {
            // Seconds on one clock for the whole run: the UTC date-time is
            // to the whole second, the milliseconds apart.
            const double seconds = std::round(OleDate::ToLinear(fix.utc.Value()) * 86400.0) +
                                   static_cast<double>(fix.milliseconds) / 1000.0;
            // Stays empty when the receiver gives no speed; 10 knots become about 5.14 metres a
            // second.
            std::optional<double> speed;
            if (fix.receiverSpeedKnots) speed = *fix.receiverSpeedKnots * kMetresPerSecondPerKnot;
            m_trip.Add(seconds, fix.lat, fix.lon, speed);
        }
    }
    live.trip = LiveTripOf(m_trip);
    // Tested only after the track and trip are updated, so both are complete once writing starts.
    if (!fix.writePosition || m_scriptPath.empty()) return;
    live.written = IsoUtcNow();
    ReplaceFileAtomically(m_scriptPath, LivePageScriptText(live, m_track), FileSync::Volatile);
}
