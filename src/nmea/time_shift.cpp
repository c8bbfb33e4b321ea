/*
 * Rewrites the time and date inside one sentence and leaves its other fields alone. The sentence
 * is parsed, its rule says which fields hold time and date, and both become one count of seconds
 * to which the offset is added. That count is split back into day and time of day, and the
 * sentence is joined again with a new checksum. Whenever a step before the arithmetic fails, the
 * input text is returned unchanged.
 */
#include "nmea/time_shift.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "nmea/checksum.h"
#include "nmea/sentence.h"
#include "nmea/sentence_types.h"
#include "platform/calendar.h"
#include "platform/format.h"

namespace {

// Rounds down for negative a too, given a positive b: -30 seconds is day -1, leaving 86370, or
// 23:59:30. Plain division would give day 0 and a negative time.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// Needs old to have at least six characters, which the caller checks; what follows them, such as
// ".00", is carried over.
std::string TimeText(std::int64_t secondOfDay, const std::string& old) {
    return Format("%02d%02d%02d", static_cast<int>(secondOfDay / 3600), static_cast<int>(secondOfDay / 60 % 60),
                  static_cast<int>(secondOfDay % 60)) +
           old.substr(6);
}

}  // namespace

std::string ShiftNmeaSentence(const std::string& text, std::int64_t offset) {
    const std::optional<NmeaSentence> s = ParseNmeaSentence(text);
    if (!s) return text;
    const NmeaSentenceRule* rule = NmeaRuleOf(*s);
    if (!rule || rule->timeField < 0) return text;
    std::vector<std::string> fields = s->fields;
    const auto tf = static_cast<std::size_t>(rule->timeField);
    if (tf >= fields.size() || fields[tf].size() < 6) return text;
    const std::string& t = fields[tf];
    for (std::size_t i = 0; i < 6; ++i)
        if (t[i] < '0' || t[i] > '9') return text;
    const std::int64_t tod = ((t[0] - '0') * 10 + (t[1] - '0')) * 3600 + ((t[2] - '0') * 10 + (t[3] - '0')) * 60 +
                             (t[4] - '0') * 10 + (t[5] - '0');

    // The sentence's own date, when it has one.
    std::optional<std::int64_t> days;
    // The -1 of a rule without a date is raised to 0 so the cast cannot wrap; dateForm keeps df
    // from being used then.
    const auto df = static_cast<std::size_t>(std::max(rule->dateField, 0));
    auto digits = [](const std::string& f, std::size_t n) {
        if (f.size() != n) return false;
        for (char c : f)
            if (c < '0' || c > '9') return false;
        return true;
    };
    if (rule->dateForm == NmeaDateForm::Ddmmyy && df < fields.size() && digits(fields[df], 6)) {
        const std::string& d = fields[df];
        // Two-digit years 80 to 99 are 1980 to 1999, and 00 to 79 are 2000 to 2079.
        const int yy = (d[4] - '0') * 10 + (d[5] - '0');
        days = DaysFromCivil(yy >= 80 ? 1900 + yy : 2000 + yy, (d[2] - '0') * 10 + (d[3] - '0'),
                             (d[0] - '0') * 10 + (d[1] - '0'));
    } else if (rule->dateForm == NmeaDateForm::DayMonthYear && df + 2 < fields.size() && digits(fields[df], 2) &&
               digits(fields[df + 1], 2) && digits(fields[df + 2], 4)) {
        days = DaysFromCivil(std::stoi(fields[df + 2]), std::stoi(fields[df + 1]), std::stoi(fields[df]));
    }
    // Without a usable date the day counts as 0 and newDays is dropped, so the time just wraps:
    // 235950 plus 20 is 86410, which gives 000010.
    const std::int64_t shifted = (days ? *days * 86400 : 0) + tod + offset;
    const std::int64_t newDays = FloorDiv(shifted, 86400);
    fields[tf] = TimeText(shifted - newDays * 86400, t);
    if (days) {
        const CivilDate date = CivilFromDays(newDays);
        if (rule->dateForm == NmeaDateForm::Ddmmyy) {
            fields[df] = Format("%02d%02d%02d", date.day, date.month, date.year % 100);
        } else {
            fields[df] = Format("%02d", date.day);
            fields[df + 1] = Format("%02d", date.month);
            fields[df + 2] = Format("%04d", date.year);
        }
    }
    return WithNmeaChecksum(JoinNmeaSentence(s->text[0], s->talker, s->type, fields));
}
