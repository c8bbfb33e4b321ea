#include "report/report_processor.h"

#include <chrono>
#include <ctime>

#include "platform/format.h"
#include "platform/systemtime.h"
#include "report/detail_text.h"
#include "report/file_output.h"
#include "report/nmea.h"
#include "report/report_time.h"
#include "report/report_values.h"

// The message-log line for a GPX track that cannot be written; given once
// when writing starts to fail, not for every fix.
static const char kGpxWriteErrorLine[] = "GPXファイル出力エラー\r\n";

std::string CReportProcessor::PositionLogLine(const OleDate& local, double lat, double lon) {
    const OleDateFields f = local.FieldsOrMinusOne();
    return Format("%04d/%02d/%02d %02d:%02d:%02d %.6f %.6f\r\n", f.year, f.month, f.day, f.hour, f.minute, f.second,
                  lat, lon);
}

std::string CReportProcessor::NmeaLogFileName(const OleDate& local) {
    const OleDateFields f = local.FieldsOrMinusOne();
    return Format("nmea_%04d%02d%02d_%02d%02d%02d.log", f.year, f.month, f.day, f.hour, f.minute, f.second);
}

OleDateSpan CReportProcessor::BiasAt(const OleDate& utc) const {
    return m_localTimeFromZoneRules ? BiasToSpan(TimeZoneBiasMinutesAt(utc)) : m_timeZoneBias;
}

namespace {

// The report's UTC date-time to the whole second and its milliseconds.
OleDate ReportUtc(ISensorDataReport* report, std::uint32_t* milliseconds) {
    SYSTEMTIME ts{};
    if (report) report->GetTimestamp(&ts);
    const ReportTime time = ReportTimeOf(ts);
    if (milliseconds) *milliseconds = time.milliseconds;
    return time.utc;
}

}  // namespace

void CReportProcessor::HandleReport(ISensorDataReport* report, BOOL onDemand, BOOL writeNmea,
                                    PositionOutputs positionOutputs) {
    if (!report) return;

    SYSTEMTIME ts{};
    report->GetTimestamp(&ts);
    const BOOL sameTime = ts == m_lastReportTime ? TRUE : FALSE;
    m_lastReportTime = ts;

    // UTC to the whole second, milliseconds apart.
    const ReportTime time = ReportTimeOf(ts);
    const OleDate utc = time.utc;
    const std::uint32_t ms = time.milliseconds;
    const OleDateSpan bias = BiasAt(utc);
    const OleDate local = utc - bias;

    const double lat = ReadReportDouble(report, SENSOR_DATA_TYPE_LATITUDE_DEGREES);
    const double lon = ReadReportDouble(report, SENSOR_DATA_TYPE_LONGITUDE_DEGREES);

    // Following the zone's rules, the record's bias is the one its local
    // time was made with, so its UTC is the report's UTC whatever the zone
    // does meanwhile. With the fixed bias the record reads the zone's
    // standard bias itself.
    CGis current = m_localTimeFromZoneRules ? CGis(bias) : CGis();
    if (!onDemand) {
        current.m_milliseconds = ms;
        current.m_utc = m_localTimeFromZoneRules ? utc : current.LocalToUtc(local);
        current.m_local = local;
        current.m_lat = lat;
        current.m_lon = lon;
        current.m_valid = TRUE;
    }

    const FixValues fix = ReadFixValues(report, m_propList);
    const std::string isoTime = FormatIsoUtc(utc, ms);

    // Speed and course for the page: the sensor's own, else worked out from
    // the previous fix as the NMEA sentences do.
    LivePosition live;
    live.lat = lat;
    live.lon = lon;
    live.hasFix = fix.HasPosition();
    live.time = isoTime;
    live.speedKnots = fix.speedKnots;
    live.courseDegrees = fix.courseDegrees;
    live.elevation = fix.elevation;
    live.satellites = fix.satellitesUsed;
    if (!onDemand && !sameTime && m_gis.m_valid && live.hasFix) {
        if (!live.speedKnots) live.speedKnots = CGis::SpeedKnots(m_gis, current);
        if (!live.courseDegrees && live.speedKnots && *live.speedKnots > 0.0)
            live.courseDegrees = CGis::Bearing(m_gis, current);
    }
    if (!onDemand && !sameTime && live.hasFix) m_liveTrack.Add(lat, lon);
    if (positionOutputs == PositionOutputs::Write) WritePositionOutputs(lat, lon, live);
    AppendLog(PositionLogLine(local, lat, lon));

    // The sky model follows every report, so the window shows the whole
    // history when it is opened; a report fetched on demand adds no sample.
    const double now = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    m_sky.Update(report, now, !onDemand);

    if (IsDetailWindowOpen()) {
        UpdateDetailText(report, onDemand, sameTime);
        SetSkyModel(m_sky);
    }

    if (writeNmea && IsNmeaLogChecked()) {
        NameNmeaLog(local);
        NmeaHost host{m_propList,   m_calcSpeed,   m_gis,
                      m_lastCourse, m_nmeaLogPath, [this](const std::string& line) { AppendLog(line); },
                      &m_nmeaWatch};
        current.WriteNmea(host, report, sameTime);

        // The same fix in the GPX track beside the log: once per fix, and
        // only when there is a position to put on a map.
        if (!sameTime && fix.HasPosition()) {
            GpxPoint point;
            point.lat = lat;
            point.lon = lon;
            point.time = isoTime;
            if (!isoTime.empty()) point.timeSeconds = utc.Value() * 86400.0 + ms / 1000.0;
            point.values = fix;
            const bool written = m_gpxTrack.Append(GpxPathForNmeaLog(m_nmeaLogPath), point);
            if (!written && !m_gpxFailing) AppendLog(kGpxWriteErrorLine);
            m_gpxFailing = !written;
        }
    }

    if (!onDemand && !sameTime) m_gis = current;
}

void CReportProcessor::NameNmeaLog(const OleDate& local) {
    if (!m_nmeaLogName.empty()) return;
    m_nmeaLogName = NmeaLogFileName(local);
    m_nmeaLogPath += m_nmeaLogName;
}

void CReportProcessor::HandleSentences(std::string_view text) {
    if (text.empty() || !IsNmeaLogChecked()) return;
    if (m_nmeaLogName.empty()) {
        const OleDate utc = ReportTimeOf(UtcNow()).utc;
        NameNmeaLog(utc - BiasAt(utc));
    }
    // Each line ends in CR LF, as NMEA 0183 has it, whatever the line ends
    // the receiver (or a recording gpsd plays) used.
    AppendToNmeaLog(
        m_nmeaLogPath, NormalizeLineBreaks(text), [this](const std::string& line) { AppendLog(line); }, &m_nmeaWatch);
}

SYSTEMTIME CReportProcessor::UtcNow() const {
    return SystemTimeFromUnix(std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()), 0);
}

void CReportProcessor::WritePositionOutputs(double lat, double lon, const LivePosition& live) {
    WritePositionFile(m_posFilePath, lat, lon);
    if (m_posFilePath.empty()) return;
    LivePosition stamped = live;
    stamped.written = IsoUtcNow();
    ReplaceFileAtomically(LivePageScriptPath(m_posFilePath), LivePageScriptText(stamped, m_liveTrack),
                          FileSync::Volatile);
}

void CReportProcessor::UpdateDetailText(ISensorDataReport* report, BOOL onDemand, BOOL sameTime) {
    const OleDateSpan bias = BiasAt(ReportUtc(report, nullptr));
    SetDetailText(BuildDetailText(report, m_propList, bias, onDemand, sameTime, m_sensorNmeaText));
}

void CReportProcessor::PrepareReceiving(const std::string& folderText, const std::string& exeFolder) {
    m_nmeaLogPath = (folderText.empty() ? exeFolder : folderText) + "/";
    if (!m_nmeaLogName.empty()) m_nmeaLogPath += m_nmeaLogName;
    m_gis.m_valid = FALSE;
    m_gis.m_milliseconds = 0;
    m_gis.m_lat = 0.0;
    m_gis.m_lon = 0.0;
    m_lastCourse = 0.0;
    m_sky.Clear();
    m_liveTrack.Clear();
    m_gpxTrack.BreakSegment();
}
