#include "report/report_processor.h"

#include <chrono>

#include "platform/format.h"
#include "report/detail_text.h"
#include "report/file_output.h"
#include "report/nmea.h"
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

void CReportProcessor::HandleReport(ISensorDataReport* report, BOOL onDemand, BOOL writeNmea) {
    if (!report) return;

    SYSTEMTIME ts{};
    report->GetTimestamp(&ts);
    const BOOL sameTime = ts == m_lastReportTime ? TRUE : FALSE;
    m_lastReportTime = ts;

    // UTC to the whole second, milliseconds apart; 999 ms counts as the
    // next whole second.
    OleDate utc = OleDate::FromSystemTime(ts);
    std::uint32_t ms = ts.wMilliseconds;
    if (ms == 999) {
        ms = 0;
        utc = utc + OleDateSpan::OneSecond();
    }
    const OleDate local = utc - m_timeZoneBias;

    const double lat = ReadReportDouble(report, SENSOR_DATA_TYPE_LATITUDE_DEGREES);
    const double lon = ReadReportDouble(report, SENSOR_DATA_TYPE_LONGITUDE_DEGREES);

    CGis current;
    if (!onDemand) {
        current.m_milliseconds = ms;
        current.m_utc = current.LocalToUtc(local);
        current.m_local = local;
        current.m_lat = lat;
        current.m_lon = lon;
        current.m_valid = TRUE;
    }

    WritePositionFile(m_posFilePath, lat, lon);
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
        if (m_nmeaLogName.empty()) {
            m_nmeaLogName = NmeaLogFileName(local);
            m_nmeaLogPath += m_nmeaLogName;
        }
        NmeaHost host{m_propList, m_calcSpeed, m_gis, m_lastCourse, m_nmeaLogPath,
                      [this](const std::string& line) { AppendLog(line); }};
        current.WriteNmea(host, report, sameTime);
    }

    if (!onDemand && !sameTime) m_gis = current;
}

void CReportProcessor::UpdateDetailText(ISensorDataReport* report, BOOL onDemand, BOOL sameTime) {
    SetDetailText(BuildDetailText(report, m_propList, m_timeZoneBias, onDemand, sameTime, m_sensorNmeaText));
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
}
