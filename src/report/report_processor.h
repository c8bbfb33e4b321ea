// The handling of every location report that reaches the main dialog: its
// UTC and local date-times, the position file, the message-log line, the
// detail text, the NMEA log, and the previous-position record from which
// speed and course are worked out. The main dialog holds one, derived to
// supply the few window operations it needs; tests derive from it without
// any window.
#pragma once

#include <array>
#include <chrono>
#include <string>
#include <string_view>
#include <utility>

#include "platform/com.h"
#include "platform/oledate.h"
#include "platform/sensor_api.h"
#include "report/fix_values.h"
#include "report/gis.h"
#include "report/sky_model.h"
#include "report/accuracy_model.h"
#include "report/gpx_track.h"
#include "platform/file_sync.h"
#include "report/live_page.h"
#include "report/nmea.h"
#include "report/report_output.h"
#include "report/report_time.h"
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

    // The message-log line of a report's local date-time and position.
    static std::string PositionLogLine(const OleDate& local, double lat, double lon);
    // The NMEA log's file name from the local date-time of its first report.
    static std::string NmeaLogFileName(const OleDate& local);
    // UTC minus local time for a report taken at utc (see
    // SetLocalTimeFromZoneRules).
    OleDateSpan BiasAt(const OleDate& utc) const;

    // Receiving stopped: the outputs finish what belongs to this run, and
    // what was written is flushed to the disk without waiting for the period.
    void StopReceiving();

    // At start: mends the NMEA logs and GPX tracks that a power cut or a
    // kill left open (as listed beside the position file), naming each
    // mended file in the message log. Needs the position file's path.
    void RepairAfterCut();
    // At an orderly end: waits (a bounded time) until what was written is on
    // the disk, then takes the files off the list of those being written.
    void EndWriting();

    // The settings report handling reads.
    // UTC minus local time, when local time does not follow the zone's rules.
    void SetTimeZoneBias(const OleDateSpan& bias) { m_timeZoneBias = bias; }
    // Whether local time follows the system zone's rules in force at each
    // report's time (daylight saving included) instead of the fixed bias.
    // Zones without daylight saving give the same local times either way.
    void SetLocalTimeFromZoneRules(BOOL on) { m_localTimeFromZoneRules = on; }
    // The position file; the live page's script file goes beside it.
    void SetPositionFilePath(const std::string& path);
    const std::string& PositionFilePath() const { return m_posFilePath; }
    // Work out speed and course from successive fixes where the receiver
    // gives none.
    void SetCalcSpeed(BOOL on) { m_calcSpeed = on; }
    BOOL CalcSpeed() const { return m_calcSpeed; }
    // The fields the connected sensor supports: asked of the sensor, or set.
    void ReadSupportedFields(ISensor* sensor);
    void SetSupportedFields(const CPropList& fields) { m_propList = fields; }
    const CPropList& SupportedFields() const { return m_propList; }

    // What report handling made so far.
    const CSkyModel& Sky() const { return m_sky.Model(); }
    // The accuracy view's sample; the view restarts it.
    CAccuracyModel& Accuracy() { return m_accuracy.Model(); }
    // The accuracy view measures from this position instead of the mean.
    void SetAccuracyReference(std::optional<GeoPosition> reference) { m_accuracy.Model().SetReference(reference); }
    // A new sample, as when another sensor is chosen.
    void RestartAccuracy() { m_accuracy.Model().Restart(); }
    // The previous fix's record (not valid before the first fix of a run)
    // and the last report's raw time stamp.
    const CGis& PreviousFix() const { return m_gis; }
    const SYSTEMTIME& LastReportTime() const { return m_lastReportTime; }
    const OleDateSpan& TimeZoneBias() const { return m_timeZoneBias; }
    // The NMEA log's name, empty until it is named for its first write (with
    // the suffix of a name that was taken once written), and its path.
    const std::string& NmeaLogName() const { return m_nmeaLog.FileName(); }
    const std::string& NmeaLogPath() const { return m_nmeaLog.Path(); }
    // A recording the program replays: the NMEA log is never that file.
    void AvoidNmeaLogFile(std::string path) { m_nmeaLog.AvoidFile(std::move(path)); }
    // What flushes the NMEA log and the GPX track to the disk.
    BackgroundFileSync& FileSync() { return m_fileSync; }

protected:
    // The window operations report handling needs of its owner. They are
    // called on the thread that runs HandleReport.
    virtual void AppendLog(std::string_view text) = 0;
    virtual BOOL IsNmeaLogChecked() = 0;
    virtual BOOL IsDetailWindowOpen() = 0;
    virtual void SetDetailText(const std::string& text) = 0;
    // Hands the sky view of the open detail window the model after a report.
    virtual void SetSkyModel(const CSkyModel& model) { (void)model; }
    // Tells the open detail window that the accuracy model took a report.
    virtual void AccuracyUpdated() {}
    // The present UTC time (the system clock; tests may set their own).
    virtual SYSTEMTIME UtcNow() const;
    // The clock that spaces the message log's lines about an NMEA log that
    // cannot be written (steady_clock; tests may set their own).
    virtual std::chrono::steady_clock::time_point MonotonicNow() const { return std::chrono::steady_clock::now(); }

private:
    // Names the NMEA log on its first write of a run, from a local time.
    void NameNmeaLog(const OleDate& local);

    // One report as read once for every step: what the outputs see (speed
    // and course completed from the previous fix), its position record, and
    // what was worked out from the previous fix.
    struct ReadReport {
        ReportFix fix;
        CGis current{0};
        DerivedMotion motion;
    };
    // bias: UTC minus local time at the report's time.
    ReadReport Read(ISensorDataReport* report, const ReportTime& time, const OleDateSpan& bias, BOOL onDemand,
                    BOOL sameTime);

    SYSTEMTIME m_lastReportTime{};  // raw time stamp of the last report
    OleDateSpan m_timeZoneBias;     // UTC minus local time
    BOOL m_localTimeFromZoneRules = FALSE;
    std::string m_posFilePath;  // the position file
    NmeaLogFile m_nmeaLog;      // the NMEA log: its folder, and its name once chosen
    // whether the NMEA log can be written, and what the message log says of it
    NmeaWriteWatch m_nmeaWatch{[this] { return MonotonicNow(); }};
    std::string m_sensorNmeaText;  // the sensor's sentences gathered over one time stamp
    CGis m_gis;                    // the previous-position record
    double m_lastCourse = 0.0;     // the last course worked out from positions
    CPropList m_propList;          // the connected sensor's supported fields
    BOOL m_calcSpeed = TRUE;       // work out speed and course from successive fixes

    // Flushes the NMEA log and the GPX track to the disk in the background;
    // made before the outputs that use it and gone after them.
    BackgroundFileSync m_fileSync;

    // The outputs beside the message log, the position file, the detail
    // text and the NMEA log, in the order they are given each report.
    LivePageOutput m_livePage;
    SkyOutput m_sky;
    AccuracyOutput m_accuracy;
    GpxOutput m_gpx{[this](const std::string& line) { AppendLog(line); }, &m_fileSync};
    std::array<ReportOutput*, 4> m_outputs{&m_livePage, &m_sky, &m_accuracy, &m_gpx};
};
