// Dates of the proleptic Gregorian calendar as day numbers: the arithmetic
// that the OLE dates, the NMEA parser and the replay sensor's time shifting
// share.
#pragma once

#include <cstdint>

struct CivilDate {
    int year = 0, month = 0, day = 0;
};

// Days since 1970-01-01 of a date (negative before it). Defined for every
// int year; a day outside the month counts on linearly from the month's
// first day (2024-02-30 is 2024-03-01), and a month outside 1..12 gives a
// day whose CivilFromDays differs from the input, which is how callers tell
// an impossible date from a real one.
std::int64_t DaysFromCivil(int year, int month, int day);

// The date of a day number; the inverse of DaysFromCivil for real dates.
// Years beyond the int range are cut to it.
CivilDate CivilFromDays(std::int64_t days);

// Day of the week, 0 Sunday .. 6 Saturday, of a date as DaysFromCivil counts it.
int DayOfWeek(int year, int month, int day);

// Days in the month (1..12) of the year: 28 to 31; 0 for another month.
int DaysInMonth(int year, int month);

// Whether year-month-day names a day of the calendar (month 1..12, day
// within the month).
bool IsCivilDate(int year, int month, int day);
