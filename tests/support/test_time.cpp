/*
 * Builds fixed time stamps and reports, and switches the process's time zone for a scope.
 */
#include "support/test_time.h"

#include <cstdlib>
#include <ctime>

SYSTEMTIME MakeStamp(int year, int month, int day, int hour, int minute, int second, int milliseconds) {
    SYSTEMTIME st{};
    st.wYear = static_cast<std::uint16_t>(year);
    st.wMonth = static_cast<std::uint16_t>(month);
    st.wDay = static_cast<std::uint16_t>(day);
    st.wHour = static_cast<std::uint16_t>(hour);
    st.wMinute = static_cast<std::uint16_t>(minute);
    st.wSecond = static_cast<std::uint16_t>(second);
    st.wMilliseconds = static_cast<std::uint16_t>(milliseconds);
    return st;
}

ScopedTimeZone::ScopedTimeZone(const char* zone) {
    // Copied, because setenv may invalidate the pointer; no value means TZ was unset, which
    // differs from empty.
    if (const char* old = std::getenv("TZ")) m_previous = old;
    setenv("TZ", zone, 1);
    tzset();
}

ScopedTimeZone::~ScopedTimeZone() {
    if (m_previous)
        setenv("TZ", m_previous->c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

ComPtr<MemoryReport> NumberedReport(int i) {
    auto r = MemoryReport::Create();
    // For i = 90061 this gives January 2, 01:01:01. The day never carries into February, so i must
    // stay from 0 to 2678399.
    r->SetTimestamp(MakeStamp(2020, 1, 1 + i / 86400, i / 3600 % 24, i / 60 % 60, i % 60, 0));
    r->SetDouble(SENSOR_DATA_TYPE_LATITUDE_DEGREES, 35.0 + i * 1e-5);
    r->SetDouble(SENSOR_DATA_TYPE_LONGITUDE_DEGREES, 100.0 + i * 1e-4);
    return r;
}
