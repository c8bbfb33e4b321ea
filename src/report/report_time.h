// The time of a report as the outputs use it: UTC to the whole second and
// the milliseconds apart.
#pragma once

#include <cstdint>

#include "platform/oledate.h"
#include "platform/systemtime.h"

// The largest milliseconds value written after the seconds.
inline constexpr std::uint32_t kMaxReportMilliseconds = 999;

struct ReportTime {
    OleDate utc;  // to the whole second
    std::uint32_t milliseconds = 0;
};

// A report's time stamp as date-time and milliseconds. A time stamp at .999
// stands for the next whole second, with 0 milliseconds; every output that
// shows a report's time (the log, the NMEA sentences, the detail text)
// reads it through here, so that they agree on the second.
ReportTime ReportTimeOf(const SYSTEMTIME& timestamp);
