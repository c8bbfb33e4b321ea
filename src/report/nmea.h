// NMEA 0183 output: the $GPGGA and $GPRMC sentences synthesised from one
// location report, and the NMEA log they are appended to.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/com.h"
#include "platform/sensor_api.h"
#include "report/gis.h"
#include "report/nmea_log_file.h"
#include "sensor/prop_list.h"

class BackgroundFileSync;

// Whether the NMEA log could be written, and what the message log says of
// it. When writing starts failing: "NMEAファイル出力エラー" and then the line
// that names the folder and the system's reason. While it goes on failing,
// at most one more pair a second (a disk that is full fails every write, 20
// a second from a fast receiver): "NMEAファイル出力エラー（N回）", N the failed
// writes the line stands for (those since the previous line, this one
// included; 1 is written without the count), followed by the folder and
// reason again, so that the reason is always the last line about it. A new
// folder or reason is told at once. When writing works again, the failed
// writes not told yet, then once that it works again; at the end of
// receiving (Flush), the failed writes not told yet. The counts of the
// lines add up to the writes that failed.
class NmeaWriteWatch {
public:
    using Clock = std::chrono::steady_clock;
    using AppendLogFunction = std::function<void(const std::string&)>;
    // The least time between two error lines while failing.
    static constexpr std::chrono::milliseconds kLineInterval{1000};

    // now: the clock the lines are spaced by (steady_clock by default).
    explicit NmeaWriteWatch(std::function<Clock::time_point()> now = {}) : m_now(std::move(now)) {}

    // The result of one append to path (error: the system's error number).
    void Result(bool ok, int error, const std::string& path, const AppendLogFunction& appendLog);
    // Tells the failed writes that no line has told yet.
    void Flush(const AppendLogFunction& appendLog);
    bool Failing() const { return m_failing; }

    // "NMEAファイル出力エラー", with "（N回）" when count is above 1.
    static std::string ErrorLine(std::uint64_t count);

private:
    Clock::time_point Now() const { return m_now ? m_now() : Clock::now(); }
    // The error line for the writes not told, then the folder and reason.
    void Tell(const AppendLogFunction& appendLog);

    std::function<Clock::time_point()> m_now;
    bool m_failing = false;
    std::uint64_t m_untold = 0;  // failed writes since the last error line
    Clock::time_point m_lastLine;
    int m_error = 0;       // the reason last told
    std::string m_folder;  // the folder last told
};

// What writing a report to the NMEA log needs of the main dialog.
struct NmeaHost {
    const CPropList& propList;                          // the connected sensor's supported fields
    NmeaLogFile& log;                                   // the NMEA log file, taken at its first write
    std::function<void(const std::string&)> appendLog;  // one message-log line
    NmeaWriteWatch* watch = nullptr;                    // failing or working, across reports
    BackgroundFileSync* sync = nullptr;                 // flushes the log after each append
};

// The message-log line for an NMEA log that cannot be written.
extern const char kNmeaWriteErrorLine[];
// The message-log line for a log named fileName because the name it was to
// have is the recording being replayed.
std::string NmeaLogAvoidedLine(const std::string& fileName);

// One append to the NMEA log, its name taken first (NmeaLogFile::Take), the
// watch told of the result; without a watch, the line for each failed
// write. An append that went through is flushed to the disk by sync (when
// given) within its period. A log that got a name of its own because its
// name was the recording being replayed is told once (NmeaLogAvoidedLine).
void AppendToNmeaLog(NmeaLogFile& log, std::string_view bytes, const std::function<void(const std::string&)>& appendLog,
                     NmeaWriteWatch* watch, BackgroundFileSync* sync = nullptr);

// Appends "*hh": the XOR of every byte after the leading "$", in lower-case
// hexadecimal. A sentence shorter than two characters is left as it is.
void AppendNmeaChecksum(std::string& sentence);

// "%03d.%d" of a speed or course rounded to tenths (half up). Values that
// cannot be a speed or a course - negative, NaN or infinite - are written as
// 000.0; values above 999999999.9 are written as 999999999.9.
std::string FormatTenths(double value);

// The receiver's speed as the NMEA sentences read it: when the sensor
// supports the field, the report's value (0 when the report lacks it);
// nothing when it does not.
std::optional<double> NmeaReceiverSpeed(ISensorDataReport* report, const CPropList& propList);

// The $GPGGA line and then the $GPRMC line, each with its checksum and CR LF,
// for one report and its position record. Fields whose flag is clear in
// propList take their defaults; speed and course are the receiver's when it
// supports them, else those worked out from the previous fix
// (MotionFromPrevious), else 0.
std::string BuildNmeaSentences(const CGis& current, ISensorDataReport* report, const CPropList& propList,
                               const DerivedMotion& derived);

// Appends a report to the NMEA log: the sensor's own sentences as
// delivered, or, from a sensor that delivers none, a synthesised $GPGGA and
// $GPRMC pair for each new fix (sameTime FALSE) at current. A report whose
// sentences were streamed adds nothing.
void WriteNmea(NmeaHost& host, const CGis& current, ISensorDataReport* report, BOOL sameTime,
               const DerivedMotion& derived);
