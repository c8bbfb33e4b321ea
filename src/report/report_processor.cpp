#include "report/report_processor.h"

#include <chrono>
#include <ctime>

#include "platform/format.h"
#include "platform/systemtime.h"
#include "report/detail_text.h"
#include "report/file_output.h"
#include "report/gpx_track.h"
#include "report/log_repair.h"
#include "report/nmea.h"
#include "report/report_time.h"
#include "report/report_values.h"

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

CReportProcessor::ReadReport CReportProcessor::Read(ISensorDataReport* report, const ReportTime& time,
                                                    const OleDateSpan& bias, BOOL onDemand, BOOL sameTime) {
    ReadReport r;
    ReportFix& fix = r.fix;
    fix.report = report;
    fix.onDemand = onDemand != FALSE;
    fix.newFix = !onDemand && !sameTime;
    fix.lat = ReadReportDouble(report, SENSOR_DATA_TYPE_LATITUDE_DEGREES);
    fix.lon = ReadReportDouble(report, SENSOR_DATA_TYPE_LONGITUDE_DEGREES);
    fix.utc = time.utc;
    fix.milliseconds = time.milliseconds;
    fix.isoTime = FormatIsoUtc(time.utc, time.milliseconds);
    fix.values = ReadFixValues(report, m_propList);
    fix.receiverSpeedKnots = fix.values.speedKnots;
    if (!fix.newFix) return r;

    // Following the zone's rules, the record's bias is the one its local
    // time was made with, so its UTC is the report's UTC whatever the zone
    // does meanwhile. With the fixed bias the record reads the zone's
    // standard bias itself.
    CGis& current = r.current;
    current = m_localTimeFromZoneRules ? CGis(bias) : CGis();
    const OleDate local = time.utc - bias;
    current.m_milliseconds = time.milliseconds;
    current.m_utc = m_localTimeFromZoneRules ? time.utc : current.LocalToUtc(local);
    current.m_local = local;
    current.m_lat = fix.lat;
    current.m_lon = fix.lon;
    current.m_valid = TRUE;

    // Speed and course from the previous fix, once per fix, for every
    // output: the receiver's values as the NMEA sentences read them decide
    // what is worked out, so the course kept while standing is the same
    // everywhere.
    r.motion = MotionFromPrevious(m_gis, current, NmeaReceiverSpeed(report, m_propList),
                                  m_propList.TRUE_HEADING_DEGREES != FALSE, m_calcSpeed, m_lastCourse);
    if (fix.values.HasPosition()) {
        if (!fix.values.speedKnots) fix.values.speedKnots = r.motion.speedKnots;
        if (!fix.values.courseDegrees) fix.values.courseDegrees = r.motion.courseDegrees;
    }
    return r;
}

void CReportProcessor::HandleReport(ISensorDataReport* report, BOOL onDemand, BOOL writeNmea,
                                    PositionOutputs positionOutputs) {
    if (!report) return;
    // The fix's writes (NMEA log, GPX track) wake the syncer once, together.
    const BackgroundFileSync::Batch batch(m_fileSync);

    SYSTEMTIME ts{};
    report->GetTimestamp(&ts);
    const BOOL sameTime = ts == m_lastReportTime ? TRUE : FALSE;
    m_lastReportTime = ts;
    const ReportTime time = ReportTimeOf(ts);
    const OleDateSpan bias = BiasAt(time.utc);
    const OleDate local = time.utc - bias;

    ReadReport r = Read(report, time, bias, onDemand, sameTime);
    r.fix.writePosition = positionOutputs == PositionOutputs::Write;
    const bool nmeaLog = writeNmea && IsNmeaLogChecked();
    if (nmeaLog) {
        NameNmeaLog(local);
        r.fix.nmeaLog = &m_nmeaLog;
    }

    if (r.fix.writePosition) WritePositionFile(m_posFilePath, r.fix.lat, r.fix.lon);
    AppendLog(PositionLogLine(local, r.fix.lat, r.fix.lon));
    for (ReportOutput* output : m_outputs) output->Fix(r.fix);

    if (IsDetailWindowOpen()) {
        UpdateDetailText(report, onDemand, sameTime);
        SetSkyModel(m_sky.Model());
        AccuracyUpdated();
    }

    if (nmeaLog) {
        NmeaHost host{m_propList, m_nmeaLog, [this](const std::string& line) { AppendLog(line); }, &m_nmeaWatch,
                      &m_fileSync};
        WriteNmea(host, r.current, report, sameTime, r.motion);
    }

    if (r.fix.newFix) m_gis = r.current;
}

void CReportProcessor::NameNmeaLog(const OleDate& local) {
    if (!m_nmeaLog.Named()) m_nmeaLog.Name(NmeaLogFileName(local));
}

void CReportProcessor::HandleSentences(std::string_view text) {
    if (text.empty()) return;
    m_accuracy.Sentences(text);
    if (!IsNmeaLogChecked()) return;
    if (!m_nmeaLog.Named()) {
        const OleDate utc = ReportTimeOf(UtcNow()).utc;
        NameNmeaLog(utc - BiasAt(utc));
    }
    // Each line ends in CR LF, as NMEA 0183 has it, whatever the line ends
    // the receiver (or a recording gpsd plays) used.
    AppendToNmeaLog(
        m_nmeaLog, NormalizeLineBreaks(text), [this](const std::string& line) { AppendLog(line); }, &m_nmeaWatch,
        &m_fileSync);
}

void CReportProcessor::RepairAfterCut() {
    if (m_posFilePath.empty()) return;
    WritingList list(WritingListPath(m_posFilePath));
    RepairListedFiles(list, [this](const std::string& line) { AppendLog(line); });
}

void CReportProcessor::EndWriting() {
    if (m_posFilePath.empty()) return;
    m_gpx.Stop();  // the track closed, whatever failed on the way
    m_fileSync.FlushSoon();
    // Files whose last writes could not be flushed in time stay listed, and
    // the next start looks at them.
    if (!m_fileSync.WaitFlushed(std::chrono::seconds(2))) return;
    WritingList(WritingListPath(m_posFilePath)).Clear();
}

SYSTEMTIME CReportProcessor::UtcNow() const {
    return SystemTimeFromUnix(std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()), 0);
}

void CReportProcessor::SetPositionFilePath(const std::string& path) {
    m_posFilePath = path;
    // Each NMEA log and GPX track is put on the list of files being written
    // before any of it is flushed, on the syncer's thread: so the next start
    // mends exactly the files a cut left open, and the window never waits
    // for the list to reach the disk.
    m_fileSync.SetBeforeFirstFlush(
        [list = WritingListPath(path)](const std::string& file) { WritingList(list).Add(file); });
    m_livePage.SetPositionFilePath(path);
}

void CReportProcessor::ReadSupportedFields(ISensor* sensor) { QuerySupportedFields(sensor, m_propList); }

void CReportProcessor::UpdateDetailText(ISensorDataReport* report, BOOL onDemand, BOOL sameTime) {
    const OleDateSpan bias = BiasAt(ReportUtc(report, nullptr));
    SetDetailText(BuildDetailText(report, m_propList, bias, onDemand, sameTime, m_sensorNmeaText));
}

void CReportProcessor::PrepareReceiving(const std::string& folderText, const std::string& exeFolder) {
    m_nmeaLog.SetFolder((folderText.empty() ? exeFolder : folderText) + "/");
    m_gis.m_valid = FALSE;
    m_gis.m_milliseconds = 0;
    m_gis.m_lat = 0.0;
    m_gis.m_lon = 0.0;
    m_lastCourse = 0.0;
    for (ReportOutput* output : m_outputs) output->Start();
}

void CReportProcessor::StopReceiving() {
    for (ReportOutput* output : m_outputs) output->Stop();
    m_nmeaWatch.Flush([this](const std::string& line) { AppendLog(line); });
    m_fileSync.FlushSoon();
}
