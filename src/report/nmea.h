// NMEA 0183 output: the $GPGGA and $GPRMC sentences synthesised from one
// location report, and the NMEA log they are appended to.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/com.h"
#include "platform/sensor_api.h"
#include "report/gis.h"
#include "report/nmea_log_file.h"
#include "sensor/prop_list.h"

// Whether the NMEA log could be written last time: the message log names the
// folder and the system's reason once when writing starts failing, and says
// once when it works again (beside the line for each failed write).
class NmeaWriteWatch {
public:
    // The result of one append to path (error: the system's error number).
    void Result(bool ok, int error, const std::string& path, const std::function<void(const std::string&)>& appendLog);
    bool Failing() const { return m_failing; }

private:
    bool m_failing = false;
};

// What writing a report to the NMEA log needs of the main dialog.
struct NmeaHost {
    const CPropList& propList;                          // the connected sensor's supported fields
    NmeaLogFile& log;                                   // the NMEA log file, taken at its first write
    std::function<void(const std::string&)> appendLog;  // one message-log line
    NmeaWriteWatch* watch = nullptr;                    // failing or working, across reports
};

// The message-log line for an NMEA log that cannot be written.
extern const char kNmeaWriteErrorLine[];

// One append to the NMEA log, its name taken first (NmeaLogFile::Take): the
// line for a failed write, and the watch told of the result.
void AppendToNmeaLog(NmeaLogFile& log, std::string_view bytes, const std::function<void(const std::string&)>& appendLog,
                     NmeaWriteWatch* watch);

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
