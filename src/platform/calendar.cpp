#include "platform/calendar.h"

#include <algorithm>
#include <chrono>
#include <climits>

// The day-number conversions are Howard Hinnant's algorithms, which
// std::chrono's sys_days and year_month_day implement as well; they are
// written out here in 64 bits because chrono's year stops at +-32767 and
// leaves a month outside 1..12 unspecified, while dates read from a receiver
// may carry any number. The tests compare both over a wide range.

std::int64_t DaysFromCivil(int year, int month, int day) {
    const std::int64_t y = static_cast<std::int64_t>(year) - (month <= 2 ? 1 : 0);
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t mp = (static_cast<std::int64_t>(month) + 9) % 12;
    const std::int64_t doy = (153 * mp + 2) / 5 + day - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

CivilDate CivilFromDays(std::int64_t z) {
    // Far enough that the year stays within int and nothing overflows.
    constexpr std::int64_t kLimit = std::int64_t{INT_MAX} * 366;
    z = std::clamp(z, -kLimit, kLimit) + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    CivilDate d;
    d.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    d.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    const std::int64_t year = yoe + era * 400 + (d.month <= 2 ? 1 : 0);
    d.year = static_cast<int>(std::clamp<std::int64_t>(year, INT_MIN, INT_MAX));
    return d;
}

int DayOfWeek(int year, int month, int day) {
    const std::chrono::sys_days date{std::chrono::days{DaysFromCivil(year, month, day)}};
    return static_cast<int>(std::chrono::weekday{date}.c_encoding());
}

int DaysInMonth(int year, int month) {
    if (month < 1 || month > 12) return 0;
    // The length of a month repeats every 400 years, which keeps the year
    // within chrono's range.
    const int y = static_cast<int>(((static_cast<std::int64_t>(year) % 400) + 400) % 400) + 2000;
    const std::chrono::year_month_day_last last{std::chrono::year{y} /
                                                std::chrono::month{static_cast<unsigned>(month)} / std::chrono::last};
    return static_cast<int>(static_cast<unsigned>(last.day()));
}

bool IsCivilDate(int year, int month, int day) {
    return month >= 1 && month <= 12 && day >= 1 && day <= DaysInMonth(year, month);
}
