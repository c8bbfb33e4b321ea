// NMEA 0183 output: the $GPGGA and $GPRMC sentences synthesised from one
// location report, and the NMEA log they are appended to.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/com.h"
#include "platform/sensor_api.h"
#include "report/gis.h"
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

// What CGis::WriteNmea needs of the main dialog.
struct NmeaHost {
    const CPropList& propList;                          // the connected sensor's supported fields
    BOOL calcSpeed;                                     // work out speed and course from successive fixes
    CGis& previous;                                     // the previous-position record
    double& lastCourse;                                 // the last course worked out from positions
    const std::string& nmeaLogPath;                     // the NMEA log file
    std::function<void(const std::string&)> appendLog;  // one message-log line
    NmeaWriteWatch* watch = nullptr;                    // failing or working, across reports
};

// The message-log line for an NMEA log that cannot be written.
extern const char kNmeaWriteErrorLine[];

// One append to the NMEA log: the line for a failed write, and the watch
// told of the result.
void AppendToNmeaLog(const std::string& path, std::string_view bytes,
                     const std::function<void(const std::string&)>& appendLog, NmeaWriteWatch* watch);

// Appends "*hh": the XOR of every byte after the leading "$", in lower-case
// hexadecimal. A sentence shorter than two characters is left as it is.
void AppendNmeaChecksum(std::string& sentence);

// "%03d.%d" of a speed or course rounded to tenths (half up). Values that
// cannot be a speed or a course - negative, NaN or infinite - are written as
// 000.0; values above 999999999.9 are written as 999999999.9.
std::string FormatTenths(double value);

// The $GPGGA line and then the $GPRMC line, each with its checksum and CR LF,
// for one report and its position record. Fields whose flag is clear in
// propList take their defaults; speed and course come from the previous
// record when calcSpeed is set and previous is valid, and a course worked
// out that way is stored in lastCourse.
std::string BuildNmeaSentences(const CGis& current, ISensorDataReport* report, const CPropList& propList,
                               BOOL calcSpeed, const CGis& previous, double& lastCourse);
