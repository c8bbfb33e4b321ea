// The outputs a location report feeds beside the message log, the position
// file, the detail text and the NMEA log: the live page's script file, the
// GPX track and the sky model. Report handling holds them as one list and
// tells each of them when receiving starts, every report, and when it stops.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/oledate.h"
#include "platform/sensor_api.h"
#include "report/fix_values.h"
#include "report/nmea_log_file.h"

// One report as the outputs see it, read once by report handling.
struct ReportFix {
    ISensorDataReport* report = nullptr;
    bool onDemand = false;  // fetched by the status check, not sent by the sensor
    bool newFix = false;    // sent by the sensor with a time stamp not seen before
    double lat = 0.0;       // as the position file has them
    double lon = 0.0;
    OleDate utc;  // to the whole second
    std::uint32_t milliseconds = 0;
    std::string isoTime;  // FormatIsoUtc of utc; empty when unknown
    // The receiver's values, speed and course completed from the previous
    // fix where the receiver gives none.
    FixValues values;
    // The receiver's own speed over ground, before any completion.
    std::optional<double> receiverSpeedKnots;
    // False when a newer report follows at once and writes the position
    // files instead (their readers only want the latest position).
    bool writePosition = true;
    // The NMEA log this report is written to (an output beside it takes
    // its name before writing); null when none is written.
    NmeaLogFile* nmeaLog = nullptr;
};

class ReportOutput {
public:
    virtual ~ReportOutput() = default;
    // Receiving starts: what belongs to the previous run is left behind.
    virtual void Start() = 0;
    virtual void Fix(const ReportFix& fix) = 0;
    // Receiving stopped.
    virtual void Stop() = 0;
};
