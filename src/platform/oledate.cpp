#include "platform/oledate.h"

#include "platform/calendar.h"

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace {

constexpr double kSecondsPerDay = 86400.0;
// 0100-01-01 and 9999-12-31 as day numbers from 1899-12-30.
constexpr double kMinDay = -657434.0;
constexpr double kMaxDay = 2958465.0;

const long long kEpochDays = DaysFromCivil(1899, 12, 30);

}  // namespace

OleDateSpan::OleDateSpan(double days) : m_days(days) {
    m_status = std::isfinite(days) && days >= -kMaxDays && days <= kMaxDays ? valid : invalid;
}

OleDateSpan::OleDateSpan(long days, int hours, int minutes, int seconds)
    : OleDateSpan(static_cast<double>(days) + hours / 24.0 + minutes / 1440.0 + seconds / 86400.0) {}

OleDate::OleDate(int year, int month, int day, int hour, int minute, int second) {
    if (year < 100 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour < 0 ||
        hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) {
        m_status = invalid;
        return;
    }
    const double days = static_cast<double>(DaysFromCivil(year, month, day) - kEpochDays);
    const double fraction = (hour * 3600.0 + minute * 60.0 + second) / kSecondsPerDay;
    m_value = days >= 0 ? days + fraction : days - fraction;
    m_status = valid;
}

OleDate OleDate::FromSystemTime(const SYSTEMTIME& st) {
    return OleDate(st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond);
}

OleDate OleDate::FromValue(double value, Status status) {
    OleDate d;
    d.m_value = value;
    d.m_status = status;
    return d;
}

double OleDate::ToLinear(double value) {
    if (value >= 0) return value;
    const double c = std::ceil(value);
    return c - (value - c);
}

double OleDate::FromLinear(double linear) {
    if (linear >= 0) return linear;
    const double f = std::floor(linear);
    return f + (f - linear);
}

bool OleDate::GetFields(OleDateFields& out) const {
    if (m_status != valid || !std::isfinite(m_value)) return false;
    const double linear = ToLinear(m_value);
    if (linear < kMinDay || linear >= kMaxDay + 1.0) return false;
    const long long total = std::llround(linear * kSecondsPerDay);
    long long days = total / 86400;
    long long rest = total % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    const CivilDate date = CivilFromDays(days + kEpochDays);
    if (date.year < 100 || date.year > 9999) return false;
    out = {date.year,
           date.month,
           date.day,
           static_cast<int>(rest / 3600),
           static_cast<int>(rest / 60 % 60),
           static_cast<int>(rest % 60)};
    return true;
}

OleDateFields OleDate::FieldsOrMinusOne() const {
    OleDateFields f;
    if (!GetFields(f)) f = {-1, -1, -1, -1, -1, -1};
    return f;
}

OleDate OleDate::operator+(const OleDateSpan& span) const {
    return FromValue(FromLinear(ToLinear(m_value) + span.Days()), m_status);
}

OleDate OleDate::operator-(const OleDateSpan& span) const {
    return FromValue(FromLinear(ToLinear(m_value) - span.Days()), m_status);
}

OleDateSpan OleDate::operator-(const OleDate& other) const {
    return OleDateSpan(ToLinear(m_value) - ToLinear(other.m_value));
}

namespace {

// What the bias is worked out from: the TZ variable, the system's zone file
// and the year. While none of them changes the bias stays the same, and
// reading the zone database again for every position record would cost more
// than the rest of a report's handling.
struct ZoneKey {
    bool tzSet = false;
    std::string tz;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    int year = 0;

    bool operator==(const ZoneKey& o) const {
        return tzSet == o.tzSet && tz == o.tz && device == o.device && inode == o.inode && size == o.size &&
               modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec && year == o.year;
    }
};

ZoneKey CurrentZoneKey() {
    ZoneKey key;
    if (const char* tz = std::getenv("TZ")) {
        key.tzSet = true;
        key.tz = tz;
    }
    struct stat st {};
    if (::stat("/etc/localtime", &st) == 0) {
        key.device = st.st_dev;
        key.inode = st.st_ino;
        key.size = st.st_size;
        key.modified = st.st_mtim;
    }
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    key.year = local.tm_year;
    return key;
}

int ComputeTimeZoneBiasMinutes();

}  // namespace

int ReadTimeZoneBiasMinutes() {
    static std::mutex mutex;
    static std::optional<std::pair<ZoneKey, int>> cached;
    ZoneKey key = CurrentZoneKey();
    const std::lock_guard<std::mutex> lock(mutex);
    if (cached && cached->first == key) return cached->second;
    const int bias = ComputeTimeZoneBiasMinutes();
    cached.emplace(std::move(key), bias);
    return bias;
}

namespace {

int ComputeTimeZoneBiasMinutes() {
    tzset();
    // Daylight saving puts clocks ahead of standard time, so the standard
    // offset is the lower of those in force in mid-January and mid-July of
    // this year. The time-zone database's daylight flag is not used: for
    // Ireland it marks winter (GMT) as the exception and summer as standard.
    const std::time_t now = std::time(nullptr);
    std::tm today{};
    localtime_r(&now, &today);
    long standardOffset = today.tm_gmtoff;
    bool found = false;
    for (int month : {0, 6}) {
        std::tm probe{};
        probe.tm_year = today.tm_year;
        probe.tm_mon = month;
        probe.tm_mday = 15;
        probe.tm_hour = 12;
        probe.tm_isdst = -1;
        const std::time_t t = std::mktime(&probe);
        std::tm local{};
        if (t != static_cast<std::time_t>(-1) && localtime_r(&t, &local)) {
            standardOffset = found && standardOffset < local.tm_gmtoff ? standardOffset : local.tm_gmtoff;
            found = true;
        }
    }
    return static_cast<int>(-standardOffset / 60);
}

}  // namespace

namespace {

// tzset() looks at the system's zone file (a stat) each time it is called,
// once per report here. A change of TZ is taken at once; the zone file is
// looked at again at most once a second, so a change of the system's zone
// is still followed within a second.
void RefreshTimeZone() {
    static std::mutex mutex;
    static std::optional<std::string> lastTz;
    static std::optional<std::chrono::steady_clock::time_point> lastLook;
    const char* tz = std::getenv("TZ");
    const auto now = std::chrono::steady_clock::now();
    const std::lock_guard<std::mutex> lock(mutex);
    const bool tzChanged = (tz != nullptr) != lastTz.has_value() || (tz && *lastTz != tz);
    if (!tzChanged && lastLook && now - *lastLook < std::chrono::seconds(1)) return;
    tzset();
    lastTz = tz ? std::optional<std::string>(tz) : std::nullopt;
    lastLook = now;
}

}  // namespace

int TimeZoneBiasMinutesAt(const OleDate& utc) {
    OleDateFields f{};
    if (!utc.GetFields(f)) return ReadTimeZoneBiasMinutes();
    std::tm fields{};
    fields.tm_year = f.year - 1900;
    fields.tm_mon = f.month - 1;
    fields.tm_mday = f.day;
    fields.tm_hour = f.hour;
    fields.tm_min = f.minute;
    fields.tm_sec = f.second;
    const std::time_t t = timegm(&fields);
    RefreshTimeZone();
    std::tm local{};
    if (t == static_cast<std::time_t>(-1) || !localtime_r(&t, &local)) return ReadTimeZoneBiasMinutes();
    return static_cast<int>(-local.tm_gmtoff / 60);
}

OleDateSpan BiasToSpan(int biasMinutes) {
    const int hours = biasMinutes / 60;
    const int minutes = biasMinutes % 60;
    return OleDateSpan(hours / 24.0 + minutes / 1440.0);
}
