// Date-times as OLE Automation dates: days since 1899-12-30 as a double,
// the fraction being the time of day, with a validity status. Before the
// epoch the value is negative while its fraction still counts forward from
// midnight (-1.25 is 1899-12-29 06:00); arithmetic therefore runs on a
// linear value. Dates are kept to the whole second.
#pragma once

#include "platform/systemtime.h"

class OleDateSpan {
public:
    enum Status { valid, invalid };
    static constexpr double kMaxDays = 3615897.0;

    OleDateSpan() = default;
    explicit OleDateSpan(double days);
    OleDateSpan(long days, int hours, int minutes, int seconds);

    double Days() const { return m_days; }
    Status GetStatus() const { return m_status; }
    bool IsValid() const { return m_status == valid; }

    static OleDateSpan OneSecond() { return OleDateSpan(1.0 / 86400.0); }

private:
    double m_days = 0.0;
    Status m_status = valid;
};

struct OleDateFields {
    int year, month, day, hour, minute, second;
};

class OleDate {
public:
    enum Status { valid, invalid };

    // 0.0 (1899-12-30 00:00:00), valid.
    OleDate() = default;
    // From calendar fields; invalid unless they name a real date-time from
    // year 100 to 9999 (month 0 or day 32, for instance, are invalid).
    OleDate(int year, int month, int day, int hour, int minute, int second);
    // The date and time of a time stamp to the whole second; the day of the
    // week and the milliseconds are ignored.
    static OleDate FromSystemTime(const SYSTEMTIME& st);
    static OleDate FromValue(double value, Status status = valid);

    double Value() const { return m_value; }
    Status GetStatus() const { return m_status; }
    bool IsValid() const { return m_status == valid; }
    void SetStatus(Status s) { m_status = s; }

    // Splits into calendar fields, rounded to the nearest whole second.
    // Fails for an invalid date or a value outside years 100 to 9999.
    bool GetFields(OleDateFields& out) const;
    // The fields, each -1 when the split fails.
    OleDateFields FieldsOrMinusOne() const;

    // The linear value of a date, and back.
    static double ToLinear(double value);
    static double FromLinear(double linear);

    OleDate operator+(const OleDateSpan& span) const;
    OleDate operator-(const OleDateSpan& span) const;
    OleDateSpan operator-(const OleDate& other) const;

private:
    double m_value = 0.0;
    Status m_status = valid;
};

// The local zone's standard offset in minutes, UTC minus local time (Japan
// gives -540), from the system's time-zone database. Daylight saving is never
// applied.
int ReadTimeZoneBiasMinutes();
// The bias in minutes (UTC minus local time) that the local zone's rules put
// in force at the given UTC date-time, daylight saving included: Sydney in
// January gives -660, in July -600. A change of the zone while the program
// runs is followed: of TZ at once, of the system's zone file within a
// second. An invalid date-time, or one the system cannot convert, gives the
// zone's standard bias (ReadTimeZoneBiasMinutes).
int TimeZoneBiasMinutesAt(const OleDate& utc);
// The bias as a span: bias/60 hours (truncated toward zero) and the remaining
// minutes, both with the sign of the bias.
OleDateSpan BiasToSpan(int biasMinutes);
