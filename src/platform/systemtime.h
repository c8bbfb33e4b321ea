#pragma once

#include <cstdint>
#include <ctime>

// A calendar time stamp in eight 16-bit fields.
struct SYSTEMTIME {
    std::uint16_t wYear;
    std::uint16_t wMonth;
    std::uint16_t wDayOfWeek;
    std::uint16_t wDay;
    std::uint16_t wHour;
    std::uint16_t wMinute;
    std::uint16_t wSecond;
    std::uint16_t wMilliseconds;
};

inline bool operator==(const SYSTEMTIME& a, const SYSTEMTIME& b) {
    return a.wYear == b.wYear && a.wMonth == b.wMonth && a.wDayOfWeek == b.wDayOfWeek && a.wDay == b.wDay &&
           a.wHour == b.wHour && a.wMinute == b.wMinute && a.wSecond == b.wSecond && a.wMilliseconds == b.wMilliseconds;
}

// The UTC calendar time of a POSIX time (seconds and nanoseconds since
// 1970); all fields 0 for a time at or before 1970 or one the calendar
// cannot hold. A leap second reads as second 59.
inline SYSTEMTIME SystemTimeFromUnix(std::time_t seconds, long nanoseconds) {
    SYSTEMTIME ts{};
    std::tm tm{};
    if (seconds <= 0 || !gmtime_r(&seconds, &tm)) return ts;
    ts.wYear = static_cast<std::uint16_t>(tm.tm_year + 1900);
    ts.wMonth = static_cast<std::uint16_t>(tm.tm_mon + 1);
    ts.wDayOfWeek = static_cast<std::uint16_t>(tm.tm_wday);
    ts.wDay = static_cast<std::uint16_t>(tm.tm_mday);
    ts.wHour = static_cast<std::uint16_t>(tm.tm_hour);
    ts.wMinute = static_cast<std::uint16_t>(tm.tm_min);
    ts.wSecond = static_cast<std::uint16_t>(tm.tm_sec > 59 ? 59 : tm.tm_sec);
    ts.wMilliseconds =
        static_cast<std::uint16_t>(nanoseconds >= 0 && nanoseconds < 1000000000 ? nanoseconds / 1000000 : 0);
    return ts;
}
