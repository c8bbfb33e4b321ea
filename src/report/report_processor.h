// The handling of every location report that reaches the main dialog: its
// UTC and local date-times, the position file, the message-log line, the
// detail text, the NMEA log, and the previous-position record from which
// speed and course are worked out. The main dialog holds one, derived to
// supply the few window operations it needs; tests derive from it without
// any window.
#pragma once

#include <string>
#include <string_view>

#include "platform/com.h"
#include "platform/oledate.h"
#include "platform/sensor_api.h"
#include "report/fix_values.h"
#include "report/gis.h"
#include "report/sky_model.h"
#include "report/gpx_track.h"
#include "report/live_page.h"
#include "report/nmea.h"
#include "sensor/prop_list.h"

class CReportProcessor {
public:
    CReportProcessor() = default;
    virtual ~CReportProcessor() = default;
    CReportProcessor(const CReportProcessor&) = delete;
    CReportProcessor& operator=(const CReportProcessor&) = delete;

    // Whether a report writes the position outputs. A report that has a
    // newer one queued right behind it, to be handled at once, may leave
    // them to that one (Superseded): their readers only ever want the
    // latest position, and under a flood of reports rewriting them for
    // every report would cost more than everything else together.
    enum class PositionOutputs { Write, Superseded };

    // Handles one report: an event report (onDemand FALSE, writeNmea TRUE)
    // or one fetched by the status check (onDemand TRUE, writeNmea FALSE).
    // The caller holds the report for the whole call. Every report goes to
    // the message log and, when enabled, the detail text and the NMEA log.
    void HandleReport(ISensorDataReport* report, BOOL onDemand, BOOL writeNmea,
                      PositionOutputs positionOutputs = PositionOutputs::Write);

    // Sentences a source streams (SENSOR_EVENT_NMEA_SENTENCES): appended to
    // the NMEA log as they are, each line ending in CR LF, when it is ticked. The first write of a run
    // names the log, from the present local time when no report has yet.
    void HandleSentences(std::string_view text);

    // Builds the detail text of the report and hands it to the detail window.
    void UpdateDetailText(ISensorDataReport* report, BOOL onDemand, BOOL sameTime);

    // What the start of receiving does to the per-report state: the NMEA
    // log's path from the output folder (the program's folder when the box is
    // empty) and the name chosen earlier in this run, and a cleared
    // previous-position record, so the first report of the run has no
    // predecessor.
    void PrepareReceiving(const std::string& folderText, const std::string& exeFolder);

    // The position file and, beside it, the live page's script file with
    // the same position: always written together, so the two stay in step.
    void WritePositionOutputs(double lat, double lon, const LivePosition& live);

    // The message-log line of a report's local date-time and position.
    static std::string PositionLogLine(const OleDate& local, double lat, double lon);
    // The NMEA log's file name from the local date-time of its first report.
    static std::string NmeaLogFileName(const OleDate& local);
    // UTC minus local time for a report taken at utc (see
    // m_localTimeFromZoneRules).
    OleDateSpan BiasAt(const OleDate& utc) const;

    // Per-report state and the settings it reads.
    SYSTEMTIME m_lastReportTime{};  // raw time stamp of the last report
    OleDateSpan m_timeZoneBias;     // UTC minus local time
    // Whether local time follows the system zone's rules in force at each
    // report's time (daylight saving included) instead of the fixed
    // m_timeZoneBias. The program sets it; zones without daylight saving
    // give the same local times either way.
    BOOL m_localTimeFromZoneRules = FALSE;
    std::string m_posFilePath;     // the position file
    std::string m_nmeaLogPath;     // the NMEA log: folder, '/', name once chosen
    NmeaWriteWatch m_nmeaWatch;    // whether the NMEA log could be written last time
    std::string m_nmeaLogName;     // empty until the first report is written
    std::string m_sensorNmeaText;  // the sensor's sentences gathered over one time stamp
    CGis m_gis;                    // the previous-position record
    double m_lastCourse = 0.0;     // the last course worked out from positions
    CPropList m_propList;          // the connected sensor's supported fields
    BOOL m_calcSpeed = TRUE;       // work out speed and course from successive fixes
    CSkyModel m_sky;               // satellites of the latest report, fix history of this run
    LiveTrack m_liveTrack;         // this receiving run's track for the live page
    GpxTrackWriter m_gpxTrack;     // the GPX track beside the NMEA log
    bool m_gpxFailing = false;     // the last GPX write failed (reported once)

protected:
    // The window operations report handling needs of its owner. They are
    // called on the thread that runs HandleReport.
    virtual void AppendLog(std::string_view text) = 0;
    virtual BOOL IsNmeaLogChecked() = 0;
    virtual BOOL IsDetailWindowOpen() = 0;
    virtual void SetDetailText(const std::string& text) = 0;
    // Hands the sky view of the open detail window the model after a report.
    virtual void SetSkyModel(const CSkyModel& model) { (void)model; }
    // The present UTC time (the system clock; tests may set their own).
    virtual SYSTEMTIME UtcNow() const;

private:
    // Names the NMEA log on its first write of a run, from a local time.
    void NameNmeaLog(const OleDate& local);
};
