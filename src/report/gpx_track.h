// The GPX 1.1 track written beside the NMEA log: one trkpt per fix, a new
// trkseg after receiving stops and starts again or after a gap in time.
//
// The file is a complete, closed GPX document after every fix: it always ends
// with the closing tags, and each fix is written in one write over them,
// followed by the closing tags again. A program that dies between two fixes
// leaves a file that every GPX reader accepts.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>

#include "report/fix_values.h"
#include "report/report_output.h"

class BackgroundFileSync;

struct GpxPoint {
    double lat = 0.0;
    double lon = 0.0;
    std::string time;                   // FormatIsoUtc text; empty when unknown
    std::optional<double> timeSeconds;  // the same time as a number, for the gap test
    FixValues values;                   // elevation, speed, course, fix, satellites, DOPs
};

// The fix element's value for a fix quality (none, 2d, 3d, dgps, pps);
// empty when it says nothing that GPX can express.
std::string GpxFixType(const FixValues& values);

// One trkpt element and a line end.
std::string GpxTrackPointText(const GpxPoint& point);

// The track's name for a file: its name without folder and extension, with
// the XML specials escaped and control characters left out.
std::string GpxTrackName(const std::string& path);

// The GPX file's path for an NMEA log's path: ".log" becomes ".gpx" (".gpx"
// is added to any other name).
std::string GpxPathForNmeaLog(const std::string& nmeaLogPath);

class GpxTrackWriter {
public:
    // Fixes further apart than this start a new segment.
    static constexpr double kGapSeconds = 60.0;

    // Adds a fix to the track file at path, creating the file when it is
    // missing or empty. A file that exists but does not end the way this
    // writer ends its files is left alone (false). False too when the file
    // cannot be opened or written.
    bool Append(const std::string& path, const GpxPoint& point);

    // The next fix starts a new segment (receiving stopped and started again).
    void BreakSegment() { m_breakSegment = true; }

    // When a write failed part way, cuts the file back to its last whole
    // point and closes it again; true when the file is whole.
    bool Mend();

    // The closing tags every file ends with.
    static const std::string& Tail();
    // Everything before the first point: declaration, gpx, metadata, trk and
    // the first trkseg start tag.
    static std::string Head(const std::string& trackName, const std::string& time);

private:
    bool MendAt(int fd, off_t offset);

    std::string m_path;
    bool m_breakSegment = false;
    std::optional<double> m_lastTime;
    // Where the closing tags belong after a write that failed part way,
    // until the file is closed again there.
    std::optional<off_t> m_mendAt;
};

// The GPX track as an output of report handling: every new fix with a
// position that is written to the NMEA log goes into the track beside it.
// A track that cannot be written is named in the message log once when
// writing starts to fail, not for every fix.
class GpxOutput final : public ReportOutput {
public:
    // sync, when given, flushes the track to the disk after each point.
    explicit GpxOutput(std::function<void(const std::string&)> appendLog, BackgroundFileSync* sync = nullptr)
        : m_appendLog(std::move(appendLog)), m_sync(sync) {}
    // A run that follows another one gets a segment of its own, also when
    // the one before it ended without a stop (a lost connection).
    void Start() override { m_writer.BreakSegment(); }
    void Fix(const ReportFix& fix) override;
    void Stop() override;

private:
    std::function<void(const std::string&)> m_appendLog;
    BackgroundFileSync* m_sync;
    GpxTrackWriter m_writer;
    bool m_failing = false;  // the last write failed (reported once)
};
