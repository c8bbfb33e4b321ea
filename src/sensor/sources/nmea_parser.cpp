/*
 * Reads NMEA 0183 lines into epochs and turns an epoch into a sensor report. A line goes through
 * ParseNmeaSentence, which checks form and checksum, and then Feed, which decides by the time
 * field whether it opens a new epoch; Apply writes its fields into the current one. Since an epoch
 * is closed by the first fix sentence with another time, the last one comes out only when Finish
 * is called. Values a sentence lacks stay unset all the way into the report, where their keys are
 * then missing.
 */
#include "sensor/sources/nmea_parser.h"

#include <charconv>
#include <cmath>

#include "platform/format.h"

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The NMEA checksum: the exclusive or of the characters between '$' and '*', neither included.
std::uint8_t XorOf(std::string_view body) {
    std::uint8_t sum = 0;
    for (char c : body) sum ^= static_cast<std::uint8_t>(c);
    return sum;
}

// Empty fields are kept, because a field's meaning lies in its position: "GPGGA,,1" gives "GPGGA",
// "" and "1". The result has at least one element, even for empty text, and ParseNmeaSentence
// relies on that.
std::vector<std::string> Split(std::string_view text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        if (comma == std::string_view::npos) {
            out.emplace_back(text.substr(start));
            return out;
        }
        out.emplace_back(text.substr(start, comma - start));
        start = comma + 1;
    }
}

// A finite decimal number filling the whole field; nothing for an empty or
// malformed field.
std::optional<double> Number(std::string_view field) {
    if (field.empty()) return std::nullopt;
    double v = 0.0;
    // from_chars does not depend on the locale, and the fixed format takes no exponent. A leading
    // minus is accepted, a leading plus is not.
    const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), v, std::chars_format::fixed);
    // Comparing the end refuses a number with something after it, such as "12x". The words for
    // infinity and NaN can be read as numbers, hence the last test.
    if (ec != std::errc() || end != field.data() + field.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

// A value beyond 32 bits gives nothing, like a malformed one, rather than a wrapped number.
std::optional<std::int32_t> Integer(std::string_view field) {
    if (field.empty()) return std::nullopt;
    std::int32_t v = 0;
    const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), v);
    if (ec != std::errc() || end != field.data() + field.size()) return std::nullopt;
    return v;
}

// True for empty text; callers check the length where it matters.
bool AllDigits(std::string_view s) {
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// "hhmmss" or "hhmmss.sss".
std::optional<NmeaTime> Time(std::string_view field) {
    // The length is tested first, and the digits before the arithmetic, so the indexing and
    // subtractions below work on six digits.
    if (field.size() < 6 || !AllDigits(field.substr(0, 6))) return std::nullopt;
    NmeaTime t;
    t.hour = (field[0] - '0') * 10 + (field[1] - '0');
    t.minute = (field[2] - '0') * 10 + (field[3] - '0');
    t.second = (field[4] - '0') * 10 + (field[5] - '0');
    // Second 60, a leap second, is refused as well, and the sentence then counts as one without a
    // time.
    if (t.hour > 23 || t.minute > 59 || t.second > 59) return std::nullopt;
    if (field.size() > 6) {
        if (field[6] != '.') return std::nullopt;
        const std::string_view fraction = field.substr(7);
        if (fraction.size() > 9 || !AllDigits(fraction)) return std::nullopt;
        t.fraction = std::string(fraction);
        int ms = 0;
        // Missing digits count as zero and those past the third are cut, not rounded: "5" gives
        // 500 and "1239" gives 123.
        for (std::size_t i = 0; i < 3; ++i) ms = ms * 10 + (i < fraction.size() ? fraction[i] - '0' : 0);
        t.millisecond = ms;
    }
    return t;
}

// "ddmmyy"; two-digit years from 80 on are taken as 19xx.
std::optional<NmeaDate> Date(std::string_view field) {
    if (field.size() != 6 || !AllDigits(field)) return std::nullopt;
    NmeaDate d;
    d.day = (field[0] - '0') * 10 + (field[1] - '0');
    d.month = (field[2] - '0') * 10 + (field[3] - '0');
    const int yy = (field[4] - '0') * 10 + (field[5] - '0');
    // 79 becomes 2079 and 80 becomes 1980.
    d.year = yy >= 80 ? 1900 + yy : 2000 + yy;
    if (d.month < 1 || d.month > 12 || d.day < 1) return std::nullopt;
    // The way to a day number and back shows whether the month has that day: 31 February 1999
    // returns as 3 March and is refused, with no table of month lengths.
    const NmeaDate back = CivilFromDays(DaysFromCivil(d.year, d.month, d.day));
    if (back.day != d.day || back.month != d.month) return std::nullopt;
    return d;
}

// "ddmm.mmmm" or "dddmm.mmmm" with its hemisphere; south and west negative.
std::optional<double> Angle(std::string_view value, std::string_view hemisphere, double maxDegrees, char positive,
                            char negative) {
    const std::optional<double> raw = Number(value);
    if (!raw || *raw < 0.0 || hemisphere.size() != 1) return std::nullopt;
    // Degrees and minutes share one number: 3530.5 splits into 35 degrees and 30.5 minutes, which
    // makes about 35.508 degrees.
    const double degrees = std::floor(*raw / 100.0);
    const double minutes = *raw - degrees * 100.0;
    if (minutes >= 60.0) return std::nullopt;
    const double v = degrees + minutes / 60.0;
    // Tested with the minutes added, so 9000.0 N passes and 9000.1 N does not.
    if (v > maxDegrees) return std::nullopt;
    if (hemisphere[0] == positive) return v;
    if (hemisphere[0] == negative) return -v;
    return std::nullopt;
}

// A letter without a code gives nothing, and Apply then leaves the epoch's value as it was.
std::optional<std::int32_t> SelectionMode(std::string_view field) {
    if (field.size() != 1) return std::nullopt;
    switch (field[0]) {
    case 'A': return 0;
    case 'D': return 1;
    case 'E': return 2;
    case 'M': return 3;
    case 'S': return 4;
    case 'N': return 5;
    default: return std::nullopt;
    }
}

// A field past the end reads as empty, so optional trailing fields need no length check in the
// callers. The empty string is static because a reference to it is returned.
const std::string& Field(const NmeaSentence& s, std::size_t i) {
    static const std::string empty;
    return i < s.fields.size() ? s.fields[i] : empty;
}

// The fewest fields a sentence of a type must have to be used.
std::size_t MinimumFields(std::string_view type) {
    // The address is not counted. RMC and VTG may lack the mode field that Apply reads at index 11
    // and 8, as older receivers do not send it. GNS needs one field, since only its time is used,
    // and unknown types pass with none.
    if (type == "GGA") return 14;
    if (type == "RMC") return 11;
    if (type == "GSA") return 17;
    if (type == "GSV") return 3;
    if (type == "VTG") return 8;
    if (type == "GLL") return 5;
    if (type == "GNS") return 1;
    return 0;
}

// The time of a sentence that has one.
std::optional<NmeaTime> SentenceTime(const NmeaSentence& s) {
    if (s.type == "GGA" || s.type == "RMC" || s.type == "GNS") return Time(Field(s, 0));
    if (s.type == "GLL") return Time(Field(s, 4));
    return std::nullopt;
}

}  // namespace

// Gives nothing unless the line is one complete sentence with a matching checksum. Sentences that
// start with '!' are not taken. The stored text is the trimmed line, checksum included.
std::optional<NmeaSentence> ParseNmeaSentence(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' ' || line.back() == '\t'))
        line.remove_suffix(1);
    // Nine characters are the shortest possible: '$', a five-letter address, '*' and two hex
    // digits.
    if (line.size() < 9 || line.size() > kMaxNmeaLineLength || line[0] != '$') return std::nullopt;
    for (char c : line)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) return std::nullopt;
    // The line end was trimmed above, so the star must stand exactly third from the end.
    const std::size_t star = line.size() - 3;
    if (line[star] != '*') return std::nullopt;
    const int hi = HexValue(line[star + 1]);
    const int lo = HexValue(line[star + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    const std::string_view body = line.substr(1, star - 1);
    // A second star would mean two sentences run together or a damaged line. "4F" stands for 4 *
    // 16 + 15 = 79.
    if (body.find('*') != std::string_view::npos || XorOf(body) != hi * 16 + lo) return std::nullopt;

    std::vector<std::string> parts = Split(body);
    const std::string& address = parts.front();
    NmeaSentence s;
    // The whole address becomes the type and the talker stays empty. No branch of Apply matches
    // it, so such a sentence adds its text to the epoch and no values.
    if (!address.empty() && address[0] == 'P') {
        s.type = address;  // proprietary: kept as text only
    } else {
        if (address.size() != 5) return std::nullopt;
        for (char c : address)
            if (c < 'A' || c > 'Z') return std::nullopt;
        s.talker = address.substr(0, 2);
        s.type = address.substr(2);
    }
    // Cannot wrap below zero, as Split returns at least the address.
    if (parts.size() - 1 < MinimumFields(s.type)) return std::nullopt;
    s.text = std::string(line);
    s.fields.assign(std::make_move_iterator(parts.begin() + 1), std::make_move_iterator(parts.end()));
    return s;
}

// Writes one sentence into the current epoch. A field that is empty or out of range leaves the
// earlier value alone, so sentences complete one another. Types without a branch, GLL and GNS
// among them, change nothing here; Feed has already used their time.
void NmeaEpochParser::Apply(const NmeaSentence& s) {
    NmeaEpoch& e = m_current;
    if (s.type == "GGA") {
        const auto lat = Angle(Field(s, 1), Field(s, 2), 90.0, 'N', 'S');
        const auto lon = Angle(Field(s, 3), Field(s, 4), 180.0, 'E', 'W');
        // Both or neither: a latitude from one sentence must not be paired with the longitude of
        // another.
        if (lat && lon) {
            e.latitude = lat;
            e.longitude = lon;
        }
        if (auto v = Integer(Field(s, 5)); v && *v >= 0 && *v <= 9) e.fixQuality = v;
        if (auto v = Integer(Field(s, 6)); v && *v >= 0) e.satellitesUsed = v;
        if (auto v = Number(Field(s, 7)); v && *v >= 0.0) e.hdop = v;
        if (auto v = Number(Field(s, 8))) e.altitudeSeaLevel = v;
        // Fields 9 and 11 are the unit letters of the altitude and the separation, and are passed
        // over.
        if (auto v = Number(Field(s, 10))) e.geoidalSeparation = v;
        if (auto v = Number(Field(s, 12)); v && *v >= 0.0) e.dgpsAge = v;
        if (auto v = Integer(Field(s, 13)); v && *v >= 0) e.stationId = v;
    } else if (s.type == "RMC") {
        const std::string& status = Field(s, 1);
        // Another letter, or an empty status, leaves the value of an earlier sentence.
        if (status == "A") e.gpsStatus = 1;
        else if (status == "V") e.gpsStatus = 2;
        const auto lat = Angle(Field(s, 2), Field(s, 3), 90.0, 'N', 'S');
        const auto lon = Angle(Field(s, 4), Field(s, 5), 180.0, 'E', 'W');
        if (lat && lon) {
            e.latitude = lat;
            e.longitude = lon;
        }
        if (auto v = Number(Field(s, 6)); v && *v >= 0.0) e.speedKnots = v;
        if (auto v = Number(Field(s, 7)); v && *v >= 0.0 && *v <= 360.0) e.trueHeading = v;
        if (auto v = Date(Field(s, 8))) e.date = v;
        if (auto v = Number(Field(s, 9)); v && *v >= 0.0 && *v <= 180.0) {
            // West is negative: "5.2,W" is stored as -5.2. Without a direction letter the amount
            // is dropped, since its sign is unknown.
            if (Field(s, 10) == "W") e.magneticVariation = -*v;
            else if (Field(s, 10) == "E") e.magneticVariation = *v;
        }
        if (auto v = SelectionMode(Field(s, 11))) e.selectionMode = v;
    } else if (s.type == "VTG") {
        // Only what RMC did not give already.
        if (auto v = Number(Field(s, 0)); v && *v >= 0.0 && *v <= 360.0 && !e.trueHeading) e.trueHeading = v;
        // Field 4 is the speed in knots. RMC overwrites while VTG fills gaps, so the RMC values
        // win in whichever order the two arrive.
        if (auto v = Number(Field(s, 4)); v && *v >= 0.0 && !e.speedKnots) e.speedKnots = v;
        if (auto v = SelectionMode(Field(s, 8)); v && !e.selectionMode) e.selectionMode = v;
    } else if (s.type == "GSA") {
        // A multi-constellation receiver sends one GSA per system: the used
        // satellites add up, the dilutions are those of the first.
        if (Field(s, 0) == "M") e.operationMode = 0;
        else if (Field(s, 0) == "A") e.operationMode = 1;
        // The list is created even if no satellite follows, which tells "none used" apart from an
        // epoch without GSA.
        if (!m_hasUsedPrns) {
            e.usedPrns.emplace();
            m_hasUsedPrns = true;
        }
        // The twelve satellite slots; unused ones are empty and are skipped.
        for (std::size_t i = 2; i < 14; ++i)
            if (auto v = Integer(Field(s, i)); v && *v > 0) e.usedPrns->push_back(*v);
        if (auto v = Number(Field(s, 14)); v && *v >= 0.0 && !e.pdop) e.pdop = v;
        // GGA writes this value outright, so where both give one, GGA's stays whichever comes
        // first.
        if (auto v = Number(Field(s, 15)); v && *v >= 0.0 && !e.hdop) e.hdop = v;
        if (auto v = Number(Field(s, 16)); v && *v >= 0.0 && !e.vdop) e.vdop = v;
    } else if (s.type == "GSV") {
        const auto total = Integer(Field(s, 0));
        const auto number = Integer(Field(s, 1));
        // A set that is badly numbered is left out of the sky lists, but Feed still keeps its
        // text.
        if (!total || !number || *number < 1 || *number > *total) return;
        SkyPart* part = nullptr;
        // Lists are kept by talker, so the first part of a GLONASS set does not clear the GPS
        // satellites.
        for (SkyPart& p : m_sky)
            if (p.talker == s.talker) part = &p;
        if (!part) {
            m_sky.push_back({s.talker, {}});
            part = &m_sky.back();
        }
        // The first part of a set starts the talker's list afresh, so a set
        // sent twice within one epoch is not counted twice.
        if (*number == 1) part->satellites.clear();
        // Four fields per satellite from index 3. With 19 fields the groups start at 3, 7, 11 and
        // 15; a single field after them, such as a signal id, makes no full group and is ignored.
        for (std::size_t i = 3; i + 4 <= s.fields.size(); i += 4) {
            const auto prn = Integer(Field(s, i));
            if (!prn || *prn <= 0) continue;
            NmeaSatellite sat;
            sat.prn = *prn;
            // An empty value becomes 0.0 instead of dropping the satellite; receivers leave the
            // signal strength empty for one they do not track.
            sat.elevation = Number(Field(s, i + 1)).value_or(0.0);
            sat.azimuth = Number(Field(s, i + 2)).value_or(0.0);
            sat.snr = Number(Field(s, i + 3)).value_or(0.0);
            part->satellites.push_back(sat);
        }
    }
}

// Hands over the current epoch and leaves the parser ready for the next. The satellites of the
// talkers are joined in the order in which the talkers first appeared.
NmeaEpoch NmeaEpochParser::Close() {
    NmeaEpoch done = std::move(m_current);
    // Without a GSV sentence the list stays unset, which differs from a GSV that named no
    // satellite.
    if (!m_sky.empty()) {
        done.inView.emplace();
        for (const SkyPart& p : m_sky) done.inView->insert(done.inView->end(), p.satellites.begin(), p.satellites.end());
    }
    // A moved-from epoch has unspecified contents, so a new one is put in its place.
    m_current = NmeaEpoch{};
    m_sky.clear();
    m_hasUsedPrns = false;
    m_hasContent = false;
    return done;
}

// The epoch returned is the one before this line, not the one the line belongs to. Blank lines are
// passed over without counting as rejected.
std::optional<NmeaEpoch> NmeaEpochParser::Feed(std::string_view line) {
    bool blank = true;
    for (char c : line)
        if (c != '\r' && c != '\n' && c != ' ' && c != '\t') blank = false;
    if (blank) return std::nullopt;
    std::optional<NmeaSentence> s = ParseNmeaSentence(line);
    if (!s) {
        ++m_rejected;
        return std::nullopt;
    }
    std::optional<NmeaEpoch> closed;
    if (s->type == "GGA" || s->type == "RMC" || s->type == "GLL" || s->type == "GNS") {
        // A fix sentence without a time (a receiver that has not found one
        // yet) cannot be placed in an epoch; it is well-formed, so it is not
        // counted as rejected.
        const std::optional<NmeaTime> t = SentenceTime(*s);
        if (!t) return std::nullopt;
        // Must come before Apply, or the new sentence would overwrite values of the old epoch.
        // With GGA 120000, RMC 120000 and GGA 120001, the third call returns the epoch of 120000
        // and begins the next.
        if (m_current.time && !(*m_current.time == *t)) closed = Close();
        // Sentences without a time join the current epoch. Those that come before the first timed
        // sentence are therefore kept and belong to the epoch that it names.
        if (!m_current.time) m_current.time = t;
    }
    Apply(*s);
    // The text is moved out, so this has to follow Apply and be the last use of the sentence.
    m_current.sentences.push_back(std::move(s->text));
    m_hasContent = true;
    return closed;
}

// To be called after the last line. Content that never got a time is discarded, and the parser is
// emptied in that case too.
std::optional<NmeaEpoch> NmeaEpochParser::Finish() {
    if (!m_hasContent) return std::nullopt;
    NmeaEpoch done = Close();
    if (!done.time) return std::nullopt;
    return done;
}

// The whole text at once, for input that is already complete. The count of rejected lines is
// optional and may be null.
std::vector<NmeaEpoch> ParseNmeaEpochs(std::string_view text, std::size_t* rejectedLines) {
    NmeaEpochParser parser;
    std::vector<NmeaEpoch> epochs;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // The last line may lack its line end. A CR before the LF stays on the line and is trimmed
        // by the sentence parser.
        if (end == std::string_view::npos) end = text.size();
        if (auto e = parser.Feed(text.substr(start, end - start))) epochs.push_back(std::move(*e));
        start = end + 1;
    }
    if (auto e = parser.Finish()) epochs.push_back(std::move(*e));
    if (rejectedLines) *rejectedLines = parser.RejectedLines();
    return epochs;
}

// Days from 1970-01-01, negative before it. The date is not checked: Date relies on an impossible
// day running over into the next month.
std::int64_t DaysFromCivil(int year, int month, int day) {
    // Howard Hinnant's days_from_civil.
    const std::int64_t y = static_cast<std::int64_t>(year) - (month <= 2 ? 1 : 0);
    // Division rounds toward zero, so negative years are shifted first to get the era that
    // contains them.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    // Months are counted from March, which puts the leap day at the end of the year. 2000-03-01
    // gives era 5 with zero days into it: 5 * 146097 - 719468 = 11017.
    const std::int64_t mp = (month + 9) % 12;
    // Yields the days before the month without a table: 0 for March, 31 for April, 61 for May.
    const std::int64_t doy = (153 * mp + 2) / 5 + day - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// The inverse of DaysFromCivil: 11017 becomes 730485, exactly five eras, and so 2000-03-01.
NmeaDate CivilFromDays(std::int64_t z) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    // Leap days are taken out before dividing by 365. Day 1460 of an era is a 29 February: 1459 /
    // 365 gives year 3, where 1460 / 365 would already give 4.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    NmeaDate d;
    d.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    d.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    d.year = static_cast<int>(yoe + era * 400 + (d.month <= 2 ? 1 : 0));
    return d;
}

int DayOfWeek(int year, int month, int day) {
    const std::int64_t days = DaysFromCivil(year, month, day);  // 1970-01-01 was a Thursday
    // Sunday is 0, as SYSTEMTIME counts. Day 0 gives 4, Thursday; day -1 gives (-1 + 7 + 4) % 7 =
    // 3, Wednesday. The added 7 keeps the remainder from being negative before 1970.
    return static_cast<int>(((days % 7) + 7 + 4) % 7);
}

// Takes a sentence with or without '$' and an old checksum, and computes a new one: "$GPGGA*00"
// becomes "$GPGGA*56".
std::string WithNmeaChecksum(std::string_view body) {
    std::string_view inner = body;
    if (!inner.empty() && inner.front() == '$') inner.remove_prefix(1);
    if (const std::size_t star = inner.find('*'); star != std::string_view::npos) inner = inner.substr(0, star);
    std::string out = "$";
    out.append(inner);
    AppendFormat(out, "*%02X", static_cast<unsigned>(XorOf(inner)));
    return out;
}

// Parts the epoch does not know stay zero. An epoch without RMC has no date, so its year, month
// and day are 0 and the caller has to allow for that.
SYSTEMTIME NmeaEpochTimestamp(const NmeaEpoch& epoch) {
    SYSTEMTIME ts{};
    if (epoch.date) {
        ts.wYear = static_cast<std::uint16_t>(epoch.date->year);
        ts.wMonth = static_cast<std::uint16_t>(epoch.date->month);
        ts.wDay = static_cast<std::uint16_t>(epoch.date->day);
        ts.wDayOfWeek = static_cast<std::uint16_t>(DayOfWeek(epoch.date->year, epoch.date->month, epoch.date->day));
    }
    if (epoch.time) {
        ts.wHour = static_cast<std::uint16_t>(epoch.time->hour);
        ts.wMinute = static_cast<std::uint16_t>(epoch.time->minute);
        ts.wSecond = static_cast<std::uint16_t>(epoch.time->second);
        ts.wMilliseconds = static_cast<std::uint16_t>(epoch.time->millisecond);
    }
    return ts;
}

// Sets a key only where the epoch has a value, so a reader can tell an unknown value from zero.
// NmeaSupportedFields depends on this.
ComPtr<MemoryReport> BuildNmeaReport(const NmeaEpoch& e, const SYSTEMTIME& timestamp) {
    ComPtr<MemoryReport> r = MemoryReport::Create();
    r->SetTimestamp(timestamp);
    auto setDouble = [&](const PROPERTYKEY& key, const std::optional<double>& v) {
        if (v) r->SetDouble(key, *v);
    };
    auto setInt = [&](const PROPERTYKEY& key, const std::optional<std::int32_t>& v) {
        if (v) r->SetInt(key, *v);
    };
    setDouble(SENSOR_DATA_TYPE_LATITUDE_DEGREES, e.latitude);
    setDouble(SENSOR_DATA_TYPE_LONGITUDE_DEGREES, e.longitude);
    setInt(SENSOR_DATA_TYPE_FIX_QUALITY, e.fixQuality);
    setDouble(SENSOR_DATA_TYPE_ALTITUDE_SEALEVEL_METERS, e.altitudeSeaLevel);
    setDouble(SENSOR_DATA_TYPE_GEOIDAL_SEPARATION, e.geoidalSeparation);
    setDouble(SENSOR_DATA_TYPE_DGPS_DATA_AGE, e.dgpsAge);
    setInt(SENSOR_DATA_TYPE_DIFFERENTIAL_REFERENCE_STATION_ID, e.stationId);
    setInt(SENSOR_DATA_TYPE_GPS_STATUS, e.gpsStatus);
    setDouble(SENSOR_DATA_TYPE_SPEED_KNOTS, e.speedKnots);
    setDouble(SENSOR_DATA_TYPE_TRUE_HEADING_DEGREES, e.trueHeading);
    setDouble(SENSOR_DATA_TYPE_MAGNETIC_VARIATION, e.magneticVariation);
    setInt(SENSOR_DATA_TYPE_GPS_OPERATION_MODE, e.operationMode);
    setInt(SENSOR_DATA_TYPE_GPS_SELECTION_MODE, e.selectionMode);
    setInt(SENSOR_DATA_TYPE_SATELLITES_USED_COUNT, e.satellitesUsed);
    if (e.usedPrns) r->SetInt32Vector(SENSOR_DATA_TYPE_SATELLITES_USED_PRNS, *e.usedPrns);
    // The vectors run in parallel: the same index means the same satellite in each. An empty list
    // is still reported, with a count of 0.
    if (e.inView) {
        std::vector<std::int32_t> prns;
        std::vector<double> elevation, azimuth, snr;
        for (const NmeaSatellite& s : *e.inView) {
            prns.push_back(s.prn);
            elevation.push_back(s.elevation);
            azimuth.push_back(s.azimuth);
            snr.push_back(s.snr);
        }
        r->SetInt(SENSOR_DATA_TYPE_SATELLITES_IN_VIEW, static_cast<std::int32_t>(prns.size()));
        r->SetInt32Vector(SENSOR_DATA_TYPE_SATELLITES_IN_VIEW_PRNS, prns);
        // NMEA numbers each satellite once; that number is also its id.
        r->SetInt32Vector(SENSOR_DATA_TYPE_SATELLITES_IN_VIEW_ID, prns);
        r->SetDoubleVector(SENSOR_DATA_TYPE_SATELLITES_IN_VIEW_ELEVATION, elevation);
        r->SetDoubleVector(SENSOR_DATA_TYPE_SATELLITES_IN_VIEW_AZIMUTH, azimuth);
        r->SetDoubleVector(SENSOR_DATA_TYPE_SATELLITES_IN_VIEW_STN_RATIO, snr);
    }
    setDouble(SENSOR_DATA_TYPE_POSITION_DILUTION_OF_PRECISION, e.pdop);
    setDouble(SENSOR_DATA_TYPE_HORIZONAL_DILUTION_OF_PRECISION, e.hdop);
    setDouble(SENSOR_DATA_TYPE_VERTICAL_DILUTION_OF_PRECISION, e.vdop);
    // The sentences in the order received, each with the line end that parsing had trimmed.
    if (!e.sentences.empty()) {
        std::string text;
        for (const std::string& s : e.sentences) {
            text += s;
            text += "\r\n";
        }
        r->SetText(SENSOR_DATA_TYPE_NMEA_SENTENCE, text);
    }
    return r;
}

std::vector<PROPERTYKEY> NmeaSupportedFields(const std::vector<NmeaEpoch>& epochs) {
    // A key is supported when some epoch's report holds it.
    std::vector<PROPERTYKEY> out;
    // Built from the shared key list, so a key added there is looked for here as well.
    const PROPERTYKEY all[] = {
#define ZANTROPE_KEY_ENTRY(name, pid) SENSOR_DATA_TYPE_##name,
        ZANTROPE_LOCATION_KEYS(ZANTROPE_KEY_ENTRY)
#undef ZANTROPE_KEY_ENTRY
    };
    std::vector<bool> present(std::size(all), false);
    for (const NmeaEpoch& e : epochs) {
        // Asks a real report instead of repeating its conditions, so the two cannot drift apart.
        // The timestamp is left at zero, as only the data keys are looked at.
        const ComPtr<MemoryReport> r = BuildNmeaReport(e, SYSTEMTIME{});
        for (std::size_t i = 0; i < std::size(all); ++i)
            if (!present[i] && r->Has(all[i])) present[i] = true;
    }
    // The result follows the order of the key list, not the order in which the epochs brought the
    // keys, and names a key once. Without epochs it is empty.
    for (std::size_t i = 0; i < std::size(all); ++i)
        if (present[i]) out.push_back(all[i]);
    return out;
}
