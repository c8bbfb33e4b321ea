// The script file beside the position file. Browsers refuse a page opened
// from file:// to read ~pos.txt with a request, but let it load a script from
// its own folder; so every time the position file is rewritten, this file is
// rewritten too with the same position, the report's time and what else the
// page shows, as one call: zantropePosition({...});
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "report/report_output.h"
#include "report/trip_figures.h"

// The name of the script file, beside the position file.
extern const char kLivePageScriptName[];

// The session's track for the page's map, bounded in size however long the
// session runs: every fix is kept until the track is full, then every other
// point is dropped and only every second fix is added from then on, and so
// on, so the whole session stays on the map at an even, coarser spacing.
class LiveTrack {
public:
    explicit LiveTrack(std::size_t capacity = 2000);
    void Clear();
    void Add(double lat, double lon);

    struct Point {
        double lat;
        double lon;
    };
    // The kept points and, after them, the latest fix when it was not kept.
    std::vector<Point> Points() const;
    // The same points as a JSON array of [lat, lon] pairs. The text of the
    // kept points is built as they are added, so writing the track for
    // every fix costs a copy, not a formatting of every point.
    void AppendJson(std::string& out) const;

private:
    std::size_t m_capacity;
    std::size_t m_stride = 1;   // one fix in m_stride is kept
    std::size_t m_skipped = 0;  // fixes passed over since the last one kept
    std::vector<Point> m_points;
    std::string m_text;             // m_points as JSON, without the brackets
    std::optional<Point> m_latest;  // the newest fix, when it was passed over
};

// The trip figures as the page shows them (see report/trip_figures.h).
struct LiveTrip {
    double distance = 0.0;  // metres
    double moving = 0.0;    // seconds
    double average = 0.0;   // km/h
    double highest = 0.0;   // km/h
};

struct LivePosition {
    double lat = 0.0;  // as written to the position file
    double lon = 0.0;
    bool hasFix = false;  // false: the receiver reports no usable position
    std::string time;     // the report's UTC time (FormatIsoUtc); empty when unknown
    std::string written;  // when the file was written, UTC
    std::optional<double> speedKnots;
    std::optional<double> courseDegrees;
    std::optional<double> elevation;
    std::optional<int> satellites;
    std::optional<LiveTrip> trip;  // none before the receiver first moved
};

// The whole text of the script file. Numbers are written in the C locale;
// anything not finite or unknown is null. The trip comes last, as
// "trip":{"distance":m,"moving":s,"average":km/h,"highest":km/h} with 2, 3,
// 2 and 2 decimals, or "trip":null before the receiver first moved.
std::string LivePageScriptText(const LivePosition& position, const LiveTrack& track);

// The script file's path for a position file's path: the same folder.
std::string LivePageScriptPath(const std::string& posFilePath);

// The current UTC time in the form of FormatIsoUtc.
std::string IsoUtcNow();

// The live page as an output of report handling: this receiving run's track
// and trip figures, and the script file rewritten beside the position file for every report
// that writes the position files.
class LivePageOutput final : public ReportOutput {
public:
    // Nothing is written while the position file's path is empty.
    void SetPositionFilePath(const std::string& posFilePath);
    void Start() override {
        m_track.Clear();
        m_trip.Reset();
    }
    void Fix(const ReportFix& fix) override;
    void Stop() override {}

private:
    std::string m_scriptPath;
    LiveTrack m_track;
    zantrope::TripFigures m_trip;
};

// The trip figures as the script file carries them; none before the trip
// exists.
std::optional<LiveTrip> LiveTripOf(const zantrope::TripFigures& trip);
