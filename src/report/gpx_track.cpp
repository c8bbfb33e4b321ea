#include "report/gpx_track.h"

#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_sync.h"
#include "platform/file_write.h"
#include "platform/format.h"

namespace {

constexpr double kMetresPerSecondPerKnot = 1852.0 / 3600.0;

// Repeats a positioned read or write until all of the text is done; false on
// an error or when the file ends first.
template <typename Io, typename Buffer>
bool TransferAll(Io io, int fd, Buffer* data, std::size_t size, off_t offset) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = io(fd, data + done, size - done, offset + static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Writes through the file writers' write function (platform/file_write.h),
// so that a full disk can be played in tests.
bool pwriteAll(int fd, const std::string& text, off_t offset) {
    return ::lseek(fd, offset, SEEK_SET) == offset && WriteAll(fd, text);
}

bool preadAll(int fd, std::string& out, off_t offset) {
    return TransferAll(::pread, fd, out.data(), out.size(), offset);
}

}  // namespace

std::string GpxTrackName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    std::string out;
    for (char c : name) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default:
            // Control characters are not allowed in XML 1.0 at all.
            if (static_cast<unsigned char>(c) >= 0x20) out += c;
        }
    }
    return out;
}

std::string GpxFixType(const FixValues& v) {
    if (!v.fixQuality) return {};
    switch (*v.fixQuality) {
    case 0: return "none";
    case 2: return "dgps";
    case 3: return "pps";
    case 6:  // dead reckoning
    case 7:  // entered by hand
    case 8:  // simulated
        return {};
    default: return v.elevation ? "3d" : "2d";
    }
}

std::string GpxTrackPointText(const GpxPoint& p) {
    const FixValues& v = p.values;
    std::string out = Format("<trkpt lat=\"%.9f\" lon=\"%.9f\">", p.lat, p.lon);
    if (v.elevation) AppendFormat(out, "<ele>%.3f</ele>", *v.elevation);
    if (!p.time.empty()) out += "<time>" + p.time + "</time>";
    if (const std::string fix = GpxFixType(v); !fix.empty()) out += "<fix>" + fix + "</fix>";
    if (v.satellitesUsed) AppendFormat(out, "<sat>%d</sat>", *v.satellitesUsed);
    if (v.hdop) AppendFormat(out, "<hdop>%.2f</hdop>", *v.hdop);
    if (v.vdop) AppendFormat(out, "<vdop>%.2f</vdop>", *v.vdop);
    if (v.pdop) AppendFormat(out, "<pdop>%.2f</pdop>", *v.pdop);
    if (v.speedKnots || v.courseDegrees) {
        // GPX 1.1 has no speed or course of its own; Garmin's track point
        // extension is the one map tools read (speed in metres a second).
        out += "<extensions><gpxtpx:TrackPointExtension>";
        if (v.speedKnots)
            AppendFormat(out, "<gpxtpx:speed>%.3f</gpxtpx:speed>", *v.speedKnots * kMetresPerSecondPerKnot);
        if (v.courseDegrees) AppendFormat(out, "<gpxtpx:course>%.2f</gpxtpx:course>", *v.courseDegrees);
        out += "</gpxtpx:TrackPointExtension></extensions>";
    }
    out += "</trkpt>\n";
    return out;
}

std::string GpxPathForNmeaLog(const std::string& nmeaLogPath) {
    const std::string ext = ".log";
    if (nmeaLogPath.size() > ext.size() && nmeaLogPath.compare(nmeaLogPath.size() - ext.size(), ext.size(), ext) == 0)
        return nmeaLogPath.substr(0, nmeaLogPath.size() - ext.size()) + ".gpx";
    return nmeaLogPath + ".gpx";
}

const std::string& GpxTrackWriter::Tail() {
    static const std::string tail = "</trkseg>\n</trk>\n</gpx>\n";
    return tail;
}

std::string GpxTrackWriter::Head(const std::string& trackName, const std::string& time) {
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<gpx version=\"1.1\" creator=\"Zantrope\" xmlns=\"http://www.topografix.com/GPX/1/1\""
        " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
        " xmlns:gpxtpx=\"http://www.garmin.com/xmlschemas/TrackPointExtension/v2\""
        " xsi:schemaLocation=\"http://www.topografix.com/GPX/1/1 http://www.topografix.com/GPX/1/1/gpx.xsd"
        " http://www.garmin.com/xmlschemas/TrackPointExtension/v2"
        " http://www8.garmin.com/xmlschemas/TrackPointExtensionv2.xsd\">\n";
    if (!time.empty()) out += "<metadata><time>" + time + "</time></metadata>\n";
    out += "<trk>\n<name>" + trackName + "</name>\n<trkseg>\n";
    return out;
}

bool GpxTrackWriter::Append(const std::string& path, const GpxPoint& point) {
    if (path != m_path) {
        // Another file: if it already holds a track, this run's fixes go
        // into a segment of their own.
        m_path = path;
        m_breakSegment = true;
        m_lastTime.reset();
        m_mendAt.reset();
    }
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    // A write that failed part way left the file open-ended: it is closed
    // again before anything else goes in.
    bool ok = !m_mendAt || MendAt(fd, *m_mendAt);
    struct stat st {};
    ok = ok && ::fstat(fd, &st) == 0;
    const std::string& tail = Tail();
    std::string text;
    off_t offset = 0;
    if (ok && st.st_size == 0) {
        text = Head(GpxTrackName(path), point.time);
    } else if (ok) {
        // The closing tags at the end are where the next point goes. The
        // offset is found afresh each time, so a file that was moved, copied
        // back or written by an earlier run of the program continues cleanly.
        std::string end(tail.size(), '\0');
        const off_t at = st.st_size - static_cast<off_t>(tail.size());
        ok = at > 0 && preadAll(fd, end, at) && end == tail;
        offset = at;
        bool gap = m_breakSegment;
        if (point.timeSeconds && m_lastTime) {
            const double step = *point.timeSeconds - *m_lastTime;
            gap = gap || step > kGapSeconds || step < 0.0;
        }
        if (gap) text = "</trkseg>\n<trkseg>\n";
    }
    if (ok) {
        text += GpxTrackPointText(point);
        text += tail;
        // One write replaces the closing tags with the point and the closing
        // tags again; the file only grows, so nothing needs truncating.
        ok = pwriteAll(fd, text, offset);
        if (!ok && offset > 0) {
            // Part of the point may have gone over the closing tags (a full
            // disk): the file is cut back to the last whole point and closed
            // again, now if the disk allows it, else before the next point.
            m_mendAt = offset;
            if (MendAt(fd, offset)) m_mendAt.reset();
        }
    }
    ok = (::close(fd) == 0) && ok;
    if (ok) {
        m_breakSegment = false;
        if (point.timeSeconds) m_lastTime = point.timeSeconds;
    }
    return ok;
}

bool GpxTrackWriter::MendAt(int fd, off_t offset) {
    if (::ftruncate(fd, offset) != 0 || !pwriteAll(fd, Tail(), offset)) return false;
    m_mendAt.reset();
    return true;
}

bool GpxTrackWriter::Mend() {
    if (!m_mendAt) return true;
    const int fd = ::open(m_path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = MendAt(fd, *m_mendAt);
    return (::close(fd) == 0) && ok;
}

namespace {

// The message-log line for a GPX track that cannot be written.
const char kGpxWriteErrorLine[] = "GPXファイル出力エラー\r\n";

}  // namespace

void GpxOutput::Fix(const ReportFix& fix) {
    // Once per fix, and only when there is a position to put on a map.
    if (!fix.nmeaLog || !fix.newFix || !fix.values.HasPosition()) return;
    GpxPoint point;
    point.lat = fix.lat;
    point.lon = fix.lon;
    point.time = fix.isoTime;
    if (!fix.isoTime.empty()) point.timeSeconds = fix.utc.Value() * 86400.0 + fix.milliseconds / 1000.0;
    point.values = fix.values;
    // The track is written only under a name taken for the log, so it
    // never goes into another writer's track.
    int error = 0;
    const bool taken = fix.nmeaLog->Take(&error);
    const std::string path = GpxPathForNmeaLog(fix.nmeaLog->Path());
    const bool written = taken && m_writer.Append(path, point);
    if (!written && !m_failing && m_appendLog) m_appendLog(kGpxWriteErrorLine);
    m_failing = !written;
    if (written && m_sync) m_sync->Written(path);
}

void GpxOutput::Stop() {
    // The track ends the run closed, whatever failed on the way, as far as
    // the disk lets it.
    m_writer.Mend();
    m_writer.BreakSegment();
}
