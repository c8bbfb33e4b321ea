// Time stamps, time zones and numbered reports for tests.
#pragma once

#include <optional>
#include <string>

#include "platform/systemtime.h"
#include "sensor/memory_report.h"

SYSTEMTIME MakeStamp(int year, int month, int day, int hour, int minute, int second, int milliseconds);

// Sets TZ for its life and puts the previous value back afterwards.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone);
    ~ScopedTimeZone();
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    std::optional<std::string> m_previous;
};

// Report number i: i seconds after 2020-01-01 00:00:00 UTC, at latitude
// 35 + i * 1e-5 and longitude 100 + i * 1e-4, so that both its NMEA time and
// its message-log line tell which report it was.
ComPtr<MemoryReport> NumberedReport(int i);
