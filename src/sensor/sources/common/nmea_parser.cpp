#include "sensor/sources/common/nmea_parser.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "platform/calendar.h"
#include "platform/format.h"
#include "sensor/location_fields.h"
#include "sensor/satellites_in_view.h"

namespace {

// A finite decimal number filling the whole field; nothing for an empty or
// malformed field.
std::optional<double> Number(std::string_view field) {
    if (field.empty()) return std::nullopt;
    double v = 0.0;
    const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), v, std::chars_format::fixed);
    if (ec != std::errc() || end != field.data() + field.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

std::optional<std::int32_t> Integer(std::string_view field) {
    if (field.empty()) return std::nullopt;
    std::int32_t v = 0;
    const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), v);
    if (ec != std::errc() || end != field.data() + field.size()) return std::nullopt;
    return v;
}

bool AllDigits(std::string_view s) {
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// "hhmmss" or "hhmmss.sss".
std::optional<NmeaTime> Time(std::string_view field) {
    if (field.size() < 6 || !AllDigits(field.substr(0, 6))) return std::nullopt;
    NmeaTime t;
    t.hour = (field[0] - '0') * 10 + (field[1] - '0');
    t.minute = (field[2] - '0') * 10 + (field[3] - '0');
    t.second = (field[4] - '0') * 10 + (field[5] - '0');
    if (t.hour > 23 || t.minute > 59 || t.second > 59) return std::nullopt;
    if (field.size() > 6) {
        if (field[6] != '.') return std::nullopt;
        const std::string_view fraction = field.substr(7);
        if (fraction.size() > 9 || !AllDigits(fraction)) return std::nullopt;
        t.fraction = std::string(fraction);
        int ms = 0;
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
    d.year = yy >= 80 ? 1900 + yy : 2000 + yy;
    if (d.month < 1 || d.month > 12 || d.day < 1) return std::nullopt;
    const NmeaDate back = CivilFromDays(DaysFromCivil(d.year, d.month, d.day));
    if (back.day != d.day || back.month != d.month) return std::nullopt;
    return d;
}

// "ddmm.mmmm" or "dddmm.mmmm" with its hemisphere; south and west negative.
std::optional<double> Angle(std::string_view value, std::string_view hemisphere, double maxDegrees, char positive,
                            char negative) {
    const std::optional<double> raw = Number(value);
    if (!raw || *raw < 0.0 || hemisphere.size() != 1) return std::nullopt;
    const double degrees = std::floor(*raw / 100.0);
    const double minutes = *raw - degrees * 100.0;
    if (minutes >= 60.0) return std::nullopt;
    const double v = degrees + minutes / 60.0;
    if (v > maxDegrees) return std::nullopt;
    if (hemisphere[0] == positive) return v;
    if (hemisphere[0] == negative) return -v;
    return std::nullopt;
}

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

const std::string& Field(const NmeaSentence& s, std::size_t i) {
    static const std::string empty;
    return i < s.fields.size() ? s.fields[i] : empty;
}

// A field the sentence table points at; -1 (none) gives an empty field.
const std::string& Field(const NmeaSentence& s, int tableIndex) {
    static const std::string empty;
    return tableIndex >= 0 ? Field(s, static_cast<std::size_t>(tableIndex)) : empty;
}

// FAA mode indicator of NMEA 2.3 and later: what it says about the fix.
void ApplyModeIndicator(NmeaEpoch& e, std::string_view mode) {
    if (mode.size() != 1) return;
    if (mode[0] == 'N' || mode[0] == 'S') e.markedInvalid = true;
}

// A position of fields i .. i+3 (value, hemisphere, value, hemisphere).
void ApplyPosition(NmeaEpoch& e, const NmeaSentence& s, std::size_t i) {
    const auto lat = Angle(Field(s, i), Field(s, i + 1), 90.0, 'N', 'S');
    const auto lon = Angle(Field(s, i + 2), Field(s, i + 3), 180.0, 'E', 'W');
    if (lat && lon) {
        e.latitude = lat;
        e.longitude = lon;
    }
}

std::int64_t SecondOfDay(const NmeaTime& t) { return t.hour * 3600 + t.minute * 60 + t.second; }

// Everything the epoch parser keeps between sentences of one epoch, and the
// calendar it keeps across epochs.
struct EpochState {
    NmeaEpoch& epoch;
    std::vector<NmeaEpochParser::SkySet>& sky;
    std::vector<NmeaEpochParser::UsedCount>& usedCounts;
    std::optional<NmeaDate>& lastDate;
    std::int64_t& lastDateSecondOfDay;
};

void AddUsedCount(EpochState& st, const std::string& talker, std::int32_t count) {
    for (auto& u : st.usedCounts)
        if (u.talker == talker) {
            u.count = count;
            return;
        }
    st.usedCounts.push_back({talker, count});
}

void ParseGga(EpochState& st, const NmeaSentence& s, const NmeaSentenceRule&) {
    NmeaEpoch& e = st.epoch;
    ApplyPosition(e, s, 1);
    const auto quality = Integer(Field(s, 5));
    const auto used = Integer(Field(s, 6));
    if (quality && *quality >= 0 && *quality <= 9) {
        e.fixQuality = quality;
        if (*quality == 0 || *quality == 7 || *quality == 8)
            e.markedInvalid = true;
        else if (*quality <= 6 && (!used || *used != 0))
            e.markedValid = true;
    }
    if (used && *used >= 0) AddUsedCount(st, s.talker, *used);
    if (auto v = Number(Field(s, 7)); v && *v >= 0.0 && !e.hdop) e.hdop = v;
    if (auto v = Number(Field(s, 8))) e.altitudeSeaLevel = v;
    if (auto v = Number(Field(s, 10))) e.geoidalSeparation = v;
    if (auto v = Number(Field(s, 12)); v && *v >= 0.0) e.dgpsAge = v;
    if (auto v = Integer(Field(s, 13)); v && *v >= 0) e.stationId = v;
}

void ParseRmc(EpochState& st, const NmeaSentence& s, const NmeaSentenceRule& rule) {
    NmeaEpoch& e = st.epoch;
    const std::string& status = Field(s, 1);
    if (status == "A") {
        e.gpsStatus = 1;
        e.markedValid = true;
    } else if (status == "V") {
        e.gpsStatus = 2;
        e.markedInvalid = true;
    }
    ApplyPosition(e, s, 2);
    if (auto v = Number(Field(s, 6)); v && *v >= 0.0) e.speedKnots = v;
    if (auto v = Number(Field(s, 7)); v && *v >= 0.0 && *v <= 360.0) e.trueHeading = v;
    if (auto v = Date(Field(s, rule.dateField))) e.date = v;
    if (auto v = Number(Field(s, 9)); v && *v >= 0.0 && *v <= 180.0) {
        if (Field(s, 10) == "W")
            e.magneticVariation = -*v;
        else if (Field(s, 10) == "E")
            e.magneticVariation = *v;
    }
    if (auto v = SelectionMode(Field(s, 11))) e.selectionMode = v;
    ApplyModeIndicator(e, Field(s, 11));
}

void ParseGll(EpochState& st, const NmeaSentence& s, const NmeaSentenceRule&) {
    NmeaEpoch& e = st.epoch;
    ApplyPosition(e, s, 0);
    const std::string& status = Field(s, 5);
    if (status == "A")
        e.markedValid = true;
    else if (status == "V")
        e.markedInvalid = true;
    if (auto v = SelectionMode(Field(s, 6)); v && !e.selectionMode) e.selectionMode = v;
    ApplyModeIndicator(e, Field(s, 6));
}

void ParseGns(EpochState& st, const NmeaSentence& s, const NmeaSentenceRule&) {
    NmeaEpoch& e = st.epoch;
    ApplyPosition(e, s, 1);
    // One mode letter per system (GPS, GLONASS, Galileo, ...).
    const std::string& mode = Field(s, 5);
    bool fix = false, any = false;
    for (char c : mode) {
        any = true;
        if (c == 'A' || c == 'D' || c == 'P' || c == 'R' || c == 'F' || c == 'E') fix = true;
    }
    if (fix)
        e.markedValid = true;
    else if (any)
        e.markedInvalid = true;
    if (auto v = Integer(Field(s, 6)); v && *v >= 0) AddUsedCount(st, s.talker, *v);
    if (auto v = Number(Field(s, 7)); v && *v >= 0.0 && !e.hdop) e.hdop = v;
    if (auto v = Number(Field(s, 8)); v && !e.altitudeSeaLevel) e.altitudeSeaLevel = v;
    if (auto v = Number(Field(s, 9)); v && !e.geoidalSeparation) e.geoidalSeparation = v;
    if (auto v = Number(Field(s, 10)); v && *v >= 0.0 && !e.dgpsAge) e.dgpsAge = v;
    if (auto v = Integer(Field(s, 11)); v && *v >= 0 && !e.stationId) e.stationId = v;
}

void ParseVtg(EpochState& st, const NmeaSentence& s, const NmeaSentenceRule&) {
    NmeaEpoch& e = st.epoch;
    // Only what RMC did not give already.
    if (auto v = Number(Field(s, 0)); v && *v >= 0.0 && *v <= 360.0 && !e.trueHeading) e.trueHeading = v;
    if (auto v = Number(Field(s, 4)); v && *v >= 0.0 && !e.speedKnots) e.speedKnots = v;
    if (auto v = SelectionMode(Field(s, 8)); v && !e.selectionMode) e.selectionMode = v;
    ApplyModeIndicator(e, Field(s, 8));
}

void ParseGsa(EpochState& st, const NmeaSentence& s, const NmeaSentenceRule&) {
    NmeaEpoch& e = st.epoch;
    // A multi-constellation receiver sends one GSA per system: the used
    // satellites add up (each once), the dilutions are those of the first.
    if (Field(s, 0) == "M")
        e.operationMode = 0;
    else if (Field(s, 0) == "A")
        e.operationMode = 1;
    if (auto v = Integer(Field(s, 1)); v && *v >= 1 && *v <= 3) {
        if (!e.fixType || *v > *e.fixType) e.fixType = v;
        if (*v == 1)
            e.markedInvalid = true;
        else
            e.markedValid = true;
    }
    const int systemId = Integer(Field(s, 17)).value_or(0);
    if (!e.usedPrns) e.usedPrns.emplace();
    for (std::size_t i = 2; i < 14; ++i) {
        const auto v = Integer(Field(s, i));
        if (!v || *v <= 0) continue;
        const std::int32_t id = NmeaSatelliteId(s.talker, *v, systemId);
        if (id > 0 && std::find(e.usedPrns->begin(), e.usedPrns->end(), id) == e.usedPrns->end())
            e.usedPrns->push_back(id);
    }
    if (auto v = Number(Field(s, 14)); v && *v >= 0.0 && !e.pdop) e.pdop = v;
    if (auto v = Number(Field(s, 15)); v && *v >= 0.0 && !e.hdop) e.hdop = v;
    if (auto v = Number(Field(s, 16)); v && *v >= 0.0 && !e.vdop) e.vdop = v;
}

void ParseGsv(EpochState& st, const NmeaSentence& s, const NmeaSentenceRule&) {
    const auto total = Integer(Field(s, 0));
    const auto number = Integer(Field(s, 1));
    if (!total || !number || *number < 1 || *number > *total) return;
    // NMEA 4.10 adds a signal id after the satellites: 4 fields each, so
    // one field left over.
    const std::size_t after = s.fields.size() - 3;
    const std::string signal = after % 4 == 1 ? s.fields.back() : std::string();
    NmeaEpochParser::SkySet* set = nullptr;
    for (auto& p : st.sky)
        if (p.talker == s.talker && p.signal == signal) set = &p;
    if (!set) {
        st.sky.push_back({s.talker, signal, {}});
        set = &st.sky.back();
    }
    // The first part of a set starts the list afresh, so a set sent twice
    // within one epoch is not counted twice; so does a part of another total
    // (the set of a new epoch, its first part lost).
    if (*number == 1 || *total != set->total) {
        set->satellites.clear();
        set->parts = 0;
        set->total = *total;
    }
    if (*number <= 64) set->parts |= std::uint64_t{1} << (*number - 1);
    for (std::size_t i = 3; i + 4 <= s.fields.size(); i += 4) {
        const auto prn = Integer(Field(s, i));
        if (!prn || *prn <= 0) continue;
        const std::int32_t id = NmeaSatelliteId(s.talker, *prn);
        if (id <= 0) continue;
        NmeaSatellite sat;
        sat.prn = id;
        sat.elevation = Number(Field(s, i + 1));
        sat.azimuth = Number(Field(s, i + 2));
        sat.snr = Number(Field(s, i + 3));
        set->satellites.push_back(sat);
    }
}

void ParseZda(EpochState& st, const NmeaSentence& s, const NmeaSentenceRule& rule) {
    NmeaEpoch& e = st.epoch;
    const auto day = Integer(Field(s, rule.dateField));
    const auto month = Integer(Field(s, rule.dateField + 1));
    const auto year = Integer(Field(s, rule.dateField + 2));
    if (!day || !month || !year || *year < 1900 || *year > 9999 || *month < 1 || *month > 12 || *day < 1) return;
    const NmeaDate date = CivilFromDays(DaysFromCivil(*year, *month, *day));
    if (date.day != *day || date.month != *month) return;
    const auto t = Time(Field(s, rule.timeField));
    if (!t) return;
    // A ZDA keeps the calendar going even for epochs without RMC.
    st.lastDate = date;
    st.lastDateSecondOfDay = SecondOfDay(*t);
    // The date belongs to this epoch only when the time agrees.
    if (!e.date && e.time && *t == *e.time) e.date = date;
}

using Parse = void (*)(EpochState&, const NmeaSentence&, const NmeaSentenceRule&);

// The function that reads each sentence type, in the order of
// NmeaSentenceType; nullptr for types kept as text only.
constexpr Parse kParsers[kNmeaSentenceTypeCount] = {
    ParseGga, ParseRmc, ParseGll, ParseGns, ParseGsa, ParseGsv, ParseVtg, ParseZda, nullptr, nullptr, nullptr,
};

Parse ParserOf(const NmeaSentenceRule& rule) { return kParsers[static_cast<std::size_t>(rule.id)]; }

}  // namespace

std::int32_t NmeaSatelliteId(std::string_view talker, std::int32_t n, int systemId) {
    if (n <= 0) return 0;
    // By range, for mixed talkers: NMEA's own numbers and gpsd's. BeiDou
    // as 201-263 (u-blox, SiRF, SkyTraq in GSA without a system id) takes
    // 201 and 202 from the top of QZSS's range, as gpsd reads them: QZSS
    // satellites above 200 come under their own talker or system id.
    auto byRange = [](std::int32_t v) -> std::int32_t {
        if (v <= 32) return v;                     // GPS
        if (v <= 64) return v + 87;                // SBAS 120-151
        if (v <= 96) return v;                     // GLONASS
        if (v >= 120 && v <= 158) return v;        // SBAS
        if (v >= 193 && v <= 200) return v;        // QZSS
        if (v >= 201 && v <= 263) return v + 200;  // BeiDou as 201-263
        if (v >= 301 && v <= 336) return v;        // Galileo
        if (v >= 401 && v <= 463) return v;        // BeiDou
        return 0;
    };
    auto galileo = [](std::int32_t v) -> std::int32_t {
        if (v <= 36) return 300 + v;
        if (v >= 101 && v <= 136) return 200 + v;
        if (v >= 211 && v <= 246) return v + 90;
        if (v >= 301 && v <= 336) return v;
        return 0;
    };
    auto beidou = [](std::int32_t v) -> std::int32_t {
        if (v <= 63) return 400 + v;
        if (v >= 201 && v <= 263) return v + 200;
        if (v >= 401 && v <= 463) return v;
        return 0;
    };
    auto glonass = [](std::int32_t v) -> std::int32_t {
        if (v <= 32) return 64 + v;
        if (v >= 65 && v <= 96) return v;
        return 0;
    };
    auto qzss = [](std::int32_t v) -> std::int32_t {
        if (v <= 10) return 192 + v;
        if (v >= 193 && v <= 202) return v;
        return 0;
    };
    switch (systemId) {
    case 1: return n <= 32 ? n : byRange(n);  // GPS (and SBAS by range)
    case 2: return glonass(n);
    case 3: return galileo(n);
    case 4: return beidou(n);
    case 5: return qzss(n);
    default: break;
    }
    if (talker == "GL") return glonass(n);
    if (talker == "GA") return galileo(n);
    if (talker == "GB" || talker == "BD" || talker == "PQ") return beidou(n);
    if (talker == "GQ" || talker == "QZ") return qzss(n);
    return byRange(n);
}

bool NmeaFixIsValid(const NmeaEpoch& e) {
    if (!e.latitude || !e.longitude) return false;
    if (*e.latitude == 0.0 && *e.longitude == 0.0) return false;
    return e.markedValid && !e.markedInvalid;
}

namespace {

// Adds a set's satellites to a view: one entry per satellite over all
// systems and signals, with the strongest signal and the position of the
// first set that has one (a second signal's set often leaves the position
// empty).
void MergeSatellites(std::vector<NmeaSatellite>& view, const std::vector<NmeaSatellite>& set) {
    for (const NmeaSatellite& sat : set) {
        auto it = std::find_if(view.begin(), view.end(), [&](const NmeaSatellite& x) { return x.prn == sat.prn; });
        if (it == view.end()) {
            view.push_back(sat);
            continue;
        }
        if (sat.snr && (!it->snr || *sat.snr > *it->snr)) it->snr = sat.snr;
        if (!it->elevation && !it->azimuth) {
            it->elevation = sat.elevation;
            it->azimuth = sat.azimuth;
        }
    }
}

std::int64_t TimeOfDayMs(const NmeaTime& t) {
    return ((t.hour * 60 + t.minute) * 60 + t.second) * std::int64_t{1000} + t.millisecond;
}

}  // namespace

bool NmeaEpochParser::SkySet::Whole() const {
    if (total < 1 || total > 64) return false;
    const std::uint64_t all = total == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << total) - 1;
    return (parts & all) == all;
}

void NmeaEpochParser::HoldSky(NmeaEpoch& done) {
    if (!done.time) return;
    const std::int64_t now = TimeOfDayMs(*done.time);
    // Age in the epochs' time of day: a step back (a replay starting over)
    // reads as almost a day and lets go of the view, as does midnight only
    // when the view is that old anyway.
    std::erase_if(m_heldSky, [&](const HeldSet& h) {
        const std::int64_t age = ((now - h.timeOfDayMs) % 86400000 + 86400000) % 86400000;
        return age >= kSkyHoldMilliseconds;
    });
    for (const SkySet& set : m_sky) {
        if (!set.Whole()) continue;
        auto it = std::find_if(m_heldSky.begin(), m_heldSky.end(),
                               [&](const HeldSet& h) { return h.talker == set.talker && h.signal == set.signal; });
        if (it == m_heldSky.end()) it = m_heldSky.insert(m_heldSky.end(), HeldSet{set.talker, set.signal, {}, 0});
        it->satellites = set.satellites;
        it->timeOfDayMs = now;
    }
    if (m_heldSky.empty() && m_sky.empty()) return;
    std::vector<NmeaSatellite> view;
    for (const HeldSet& h : m_heldSky) MergeSatellites(view, h.satellites);
    // A set never seen whole yet still shows what came of it.
    for (const SkySet& set : m_sky) {
        const bool held = std::any_of(m_heldSky.begin(), m_heldSky.end(), [&](const HeldSet& h) {
            return h.talker == set.talker && h.signal == set.signal;
        });
        if (!held) MergeSatellites(view, set.satellites);
    }
    done.skyView = std::move(view);
}

NmeaEpoch NmeaEpochParser::Close() {
    NmeaEpoch done = std::move(m_current);
    done.rejectedLines = RejectedLines();
    if (!m_sky.empty()) {
        done.inView.emplace();
        for (const SkySet& set : m_sky) MergeSatellites(*done.inView, set.satellites);
    }
    HoldSky(done);
    // Satellites used: a GN count is the total already; otherwise the
    // counts of the single systems add up. The used set of GSA counts when
    // it is larger (a GGA of one system among several).
    if (!m_usedCounts.empty()) {
        std::int32_t total = 0;
        bool mixed = false;
        for (const UsedCount& u : m_usedCounts)
            if (u.talker == "GN") {
                total = u.count;
                mixed = true;
            }
        if (!mixed)
            for (const UsedCount& u : m_usedCounts) total += u.count;
        done.satellitesUsed = total;
    }
    if (done.usedPrns && !done.usedPrns->empty()) {
        const auto n = static_cast<std::int32_t>(done.usedPrns->size());
        if (!done.satellitesUsed || *done.satellitesUsed < n) done.satellitesUsed = n;
    }
    if (!done.date && m_lastDate && done.time) {
        // The last date seen, a day on when the time of day has wrapped.
        std::int64_t days = DaysFromCivil(m_lastDate->year, m_lastDate->month, m_lastDate->day);
        if (SecondOfDay(*done.time) < m_lastDateSecondOfDay - 43200) days += 1;
        done.lastKnownDate = CivilFromDays(days);
    } else if (done.date) {
        done.lastKnownDate = done.date;
    }
    if (done.date && done.time) {
        m_lastDate = done.date;
        m_lastDateSecondOfDay = SecondOfDay(*done.time);
    } else if (done.lastKnownDate && done.time) {
        m_lastDate = done.lastKnownDate;
        m_lastDateSecondOfDay = SecondOfDay(*done.time);
    }
    m_current = NmeaEpoch{};
    m_sky.clear();
    m_usedCounts.clear();
    m_hasContent = false;
    m_resumable.reset();
    m_sinceGathered.clear();
    m_addresses.clear();
    return done;
}

namespace {

// Quectel's BeiDou sentences: proprietary addresses around the standard
// forms, read as GSV and GSA of talker "PQ" (BeiDou numbering, see
// NmeaSatelliteId). Empty for any other sentence.
std::optional<NmeaSentence> AsQuectelBeidou(const NmeaSentence& s) {
    if (!s.talker.empty() || (s.type != "PQGSV" && s.type != "PQGSA")) return std::nullopt;
    NmeaSentence standard = s;
    standard.talker = "PQ";
    standard.type = s.type.substr(2);
    return standard;
}

}  // namespace

std::optional<NmeaEpoch> NmeaEpochParser::Apply(const NmeaSentence& sentence) {
    const std::optional<NmeaSentence> quectel = AsQuectelBeidou(sentence);
    const NmeaSentence& s = quectel ? *quectel : sentence;
    std::optional<NmeaEpoch> closed;
    const NmeaSentenceRule* rule = NmeaRuleOf(s);
    bool shape = true;
    if (!rule) {
        const bool understood = !s.talker.empty() && FindNmeaSentenceRule(s.type);
        ++m_skipped[static_cast<std::size_t>(understood ? NmeaSkip::FewFields : NmeaSkip::UnknownType)];
    } else if (rule->closesEpoch) {
        // A fix sentence without a time (a receiver that has not found one
        // yet) cannot be placed in an epoch: it is kept with the epoch being
        // gathered, unread.
        const std::optional<NmeaTime> t = Time(Field(s, rule->timeField));
        if (!t) {
            ++m_skipped[static_cast<std::size_t>(NmeaSkip::NoTime)];
            rule = nullptr;
        } else if (m_talkers && !PositionTalkerReads(s, *rule, *t)) {
            // Another talker's position: kept with the epoch being
            // gathered, unread, and closing nothing.
            ++m_skipped[static_cast<std::size_t>(NmeaSkip::OtherTalker)];
            rule = nullptr;
            shape = false;
        } else {
            if (!m_current.time && m_resumable) {
                // The first time since an early close: the same time is the
                // rest of that epoch, another the start of the next.
                if (*m_resumable->epoch.time == *t) {
                    Resume();
                } else {
                    LearnShape(std::move(m_resumable->addresses));
                    m_resumable.reset();
                    m_sinceGathered.clear();
                }
            }
            if (m_current.time && !(*m_current.time == *t)) {
                LearnShape(m_addresses);
                closed = Close();
            }
            if (!m_current.time) m_current.time = t;
            if (m_talkerChange) m_current.talkerChange = std::exchange(m_talkerChange, std::nullopt);
        }
    }
    Gather(s, rule, true, shape);
    if (m_resumable) {
        m_sinceGathered.push_back({s, rule, shape});
        // A receiver that sends no time for this long is not finishing an
        // epoch.
        if (m_sinceGathered.size() > 1000) {
            m_resumable.reset();
            m_sinceGathered.clear();
        }
    }
    return closed;
}

void NmeaEpochParser::SelectPositionTalkers(std::function<Clock::time_point()> clock) {
    m_clock = std::move(clock);
    m_talkers = std::make_unique<PositionTalkers>(m_clock());
}

void NmeaEpochParser::SelectPositionTalkersByRecordedTime() {
    m_clock = nullptr;
    m_talkers = std::make_unique<PositionTalkers>(Clock::time_point{});
}

bool NmeaEpochParser::PositionTalkerReads(const NmeaSentence& s, const NmeaSentenceRule& rule, const NmeaTime& t) {
    // Whether this sentence on its own marks a fix, read apart from the
    // epoch being gathered.
    NmeaEpoch alone;
    std::vector<SkySet> sky;
    std::vector<UsedCount> used;
    std::optional<NmeaDate> date;
    std::int64_t dateSecond = 0;
    if (const Parse parse = ParserOf(rule)) {
        EpochState st{alone, sky, used, date, dateSecond};
        parse(st, s, rule);
    }
    const std::int64_t timeOfDay = TimeOfDayMs(t);
    Clock::time_point arrival;
    if (m_clock) {
        arrival = m_clock();
    } else {
        // Forwards only, over midnight too: a step of less than half a day.
        constexpr std::int64_t kDayMs = 86400000;
        if (m_recordedTimeOfDay) {
            const std::int64_t step = ((timeOfDay - *m_recordedTimeOfDay) % kDayMs + kDayMs) % kDayMs;
            if (step < kDayMs / 2) {
                m_recordedMs += step;
                m_recordedTimeOfDay = timeOfDay;
            }
        } else {
            m_recordedTimeOfDay = timeOfDay;
        }
        arrival = Clock::time_point{} + std::chrono::milliseconds(m_recordedMs);
    }
    const PositionTalkers::Verdict v = m_talkers->Offer(s.talker, timeOfDay, NmeaFixIsValid(alone), arrival);
    if (v.changed) m_talkerChange = NmeaEpoch::TalkerChange{m_talkers->Previous(), m_talkers->Current()};
    return v.read;
}

void NmeaEpochParser::Gather(const NmeaSentence& s, const NmeaSentenceRule* rule, bool count, bool shape) {
    if (rule) {
        if (const Parse parse = ParserOf(*rule)) {
            EpochState st{m_current, m_sky, m_usedCounts, m_lastDate, m_lastDateSecondOfDay};
            parse(st, s, *rule);
        } else if (count) {
            ++m_skipped[static_cast<std::size_t>(NmeaSkip::UnknownType)];  // a type kept as text only
        }
    }
    m_current.sentences.push_back(s.text);
    m_hasContent = true;
    if (!shape) return;
    std::string address = s.talker + s.type;
    if (std::find(m_addresses.begin(), m_addresses.end(), address) == m_addresses.end())
        m_addresses.push_back(std::move(address));
}

void NmeaEpochParser::LearnShape(std::vector<std::string> addresses) {
    if (!m_firstEpochEnded) {
        m_firstEpochEnded = true;
        return;
    }
    if (m_shapes.size() == kShapeEpochs) m_shapes.erase(m_shapes.begin());
    m_shapes.push_back(std::move(addresses));
}

bool NmeaEpochParser::HasUsualSentences() const {
    // Every address that each of the last epochs had. Before any epoch of
    // the receiver has ended for good, nothing is known: the first epochs
    // end with the next one's first sentence (or a long pause).
    if (m_shapes.empty()) return false;
    for (const std::string& address : m_shapes.front()) {
        const auto in = [&](const std::vector<std::string>& v) {
            return std::find(v.begin(), v.end(), address) != v.end();
        };
        if (std::all_of(m_shapes.begin(), m_shapes.end(), in) && !in(m_addresses)) return false;
    }
    return true;
}

void NmeaEpochParser::Resume() {
    // The epoch as it was when it was closed, without the sentences already
    // handed out, and then what came since.
    const std::vector<GatheredSentence> since = std::move(m_sinceGathered);
    m_sinceGathered.clear();
    Resumable r = std::move(*m_resumable);
    m_resumable.reset();
    m_current = std::move(r.epoch);
    m_current.sentences.clear();
    m_sky = std::move(r.sky);
    m_usedCounts = std::move(r.usedCounts);
    m_addresses = std::move(r.addresses);
    m_hasContent = true;
    // Read as when they came, and counted then already.
    for (const GatheredSentence& g : since) Gather(g.sentence, g.rule, false, g.shape);
}

namespace {

NmeaSkip SkipOf(NmeaLineProblem problem) {
    switch (problem) {
    case NmeaLineProblem::Length: return NmeaSkip::Overlong;
    case NmeaLineProblem::Characters: return NmeaSkip::Characters;
    case NmeaLineProblem::Address: return NmeaSkip::Address;
    case NmeaLineProblem::Start:  // the framer hands on only what starts a sentence
    case NmeaLineProblem::Checksum: break;
    }
    return NmeaSkip::Checksum;
}

}  // namespace

void NmeaEpochParser::Candidate(std::string_view text) {
    NmeaLineProblem problem = NmeaLineProblem::Checksum;
    std::optional<NmeaSentence> s = ParseNmeaSentence(text, &problem);
    if (!s) {
        ++m_skipped[static_cast<std::size_t>(SkipOf(problem))];
        return;
    }
    ++m_accepted;
    if (m_keepStream) {
        m_stream += s->text;
        m_stream += "\r\n";
    }
    if (auto closed = Apply(*s)) m_pending.push_back(std::move(*closed));
}

std::size_t NmeaEpochParser::Skipped(NmeaSkip why) const {
    switch (why) {
    case NmeaSkip::Junk: return m_framer.JunkRuns();
    case NmeaSkip::Overlong: return m_framer.Overlong() + m_skipped[static_cast<std::size_t>(why)];
    default: return m_skipped[static_cast<std::size_t>(why)];
    }
}

std::size_t NmeaEpochParser::RejectedLines() const {
    std::size_t n = 0;
    for (std::size_t i = 0; i < static_cast<std::size_t>(kFirstKeptSkip); ++i) n += Skipped(static_cast<NmeaSkip>(i));
    return n;
}

void NmeaEpochParser::Push(std::string_view bytes, std::vector<NmeaEpoch>& closed) {
    m_framer.Push(bytes, [this](std::string_view c) { Candidate(c); });
    for (NmeaEpoch& e : m_pending) closed.push_back(std::move(e));
    m_pending.clear();
}

std::optional<NmeaEpoch> NmeaEpochParser::Feed(std::string_view bytes) {
    // A line fed without its line end is complete all the same.
    m_framer.Push(bytes, [this](std::string_view c) { Candidate(c); });
    m_framer.Finish([this](std::string_view c) { Candidate(c); });
    if (m_pending.empty()) return std::nullopt;
    NmeaEpoch first = std::move(m_pending.front());
    m_pending.erase(m_pending.begin());
    return first;
}

void NmeaEpochParser::Finish(std::vector<NmeaEpoch>& closed) {
    m_framer.Finish([this](std::string_view c) { Candidate(c); });
    for (NmeaEpoch& e : m_pending) closed.push_back(std::move(e));
    m_pending.clear();
    if (!m_hasContent) return;
    NmeaEpoch done = Close();
    if (done.time) closed.push_back(std::move(done));
}

std::optional<NmeaEpoch> NmeaEpochParser::Finish() {
    std::vector<NmeaEpoch> rest;
    Finish(rest);
    if (rest.empty()) return std::nullopt;
    // Only the last can be the one being gathered; earlier ones were
    // pending and are handed out first.
    NmeaEpoch first = std::move(rest.front());
    for (std::size_t i = 1; i < rest.size(); ++i) m_pending.push_back(std::move(rest[i]));
    return first;
}

std::optional<NmeaEpoch> NmeaEpochParser::CloseGathered(bool force) {
    if (!m_hasContent || !m_current.time) return std::nullopt;
    // A GSV set still lacking parts, or a sentence the receiver's epochs
    // usually have: it has only paused.
    const bool setsWhole = std::all_of(m_sky.begin(), m_sky.end(), [](const SkySet& set) { return set.Whole(); });
    if (!force && !(setsWhole && HasUsualSentences())) return std::nullopt;
    Resumable r{m_current, m_sky, m_usedCounts, m_addresses};
    r.epoch.sentences.clear();
    r.epoch.talkerChange.reset();  // told with the part handed out now
    NmeaEpoch done = Close();
    m_resumable = std::move(r);
    return done;
}

std::vector<NmeaEpoch> ParseNmeaEpochs(std::string_view text, std::size_t* rejectedLines) {
    NmeaEpochParser parser;
    std::vector<NmeaEpoch> epochs;
    parser.Push(text, epochs);
    parser.Finish(epochs);
    if (rejectedLines) *rejectedLines = parser.RejectedLines();
    return epochs;
}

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
    if (const auto& shown = e.skyView ? e.skyView : e.inView) {
        SatellitesInView inView;
        // NMEA numbers each satellite once; that number is also its id. A
        // value the receiver did not send is 0 here, as the report's arrays
        // hold one number per satellite (0/0 is no place in the sky).
        for (const NmeaSatellite& s : *shown)
            inView.Add(s.prn, s.prn, s.elevation.value_or(0.0), s.azimuth.value_or(0.0), s.snr.value_or(0.0));
        SetSatellitesInView(*r.Get(), inView);
    }
    setDouble(SENSOR_DATA_TYPE_POSITION_DILUTION_OF_PRECISION, e.pdop);
    setDouble(SENSOR_DATA_TYPE_HORIZONAL_DILUTION_OF_PRECISION, e.hdop);
    setDouble(SENSOR_DATA_TYPE_VERTICAL_DILUTION_OF_PRECISION, e.vdop);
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

void NmeaFieldSet::Add(const NmeaEpoch& epoch) {
    // A key is supported when some epoch's report holds it.
    const auto& fields = LocationFieldsInKeyOrder();
    if (m_present.empty()) m_present.assign(fields.size(), false);
    const ComPtr<MemoryReport> r = BuildNmeaReport(epoch, SYSTEMTIME{});
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (!m_present[i] && r->Has(*fields[i]->key)) m_present[i] = true;
}

std::vector<PROPERTYKEY> NmeaFieldSet::Fields() const {
    std::vector<PROPERTYKEY> out;
    for (std::size_t i = 0; i < m_present.size(); ++i)
        if (m_present[i]) out.push_back(*LocationFieldsInKeyOrder()[i]->key);
    return out;
}

std::vector<PROPERTYKEY> NmeaSupportedFields(const std::vector<NmeaEpoch>& epochs) {
    NmeaFieldSet set;
    for (const NmeaEpoch& e : epochs) set.Add(e);
    return set.Fields();
}

std::vector<PROPERTYKEY> NmeaDeliveredKeys() {
    return {
        SENSOR_DATA_TYPE_LATITUDE_DEGREES,
        SENSOR_DATA_TYPE_LONGITUDE_DEGREES,
        SENSOR_DATA_TYPE_FIX_QUALITY,
        SENSOR_DATA_TYPE_ALTITUDE_SEALEVEL_METERS,
        SENSOR_DATA_TYPE_GEOIDAL_SEPARATION,
        SENSOR_DATA_TYPE_DGPS_DATA_AGE,
        SENSOR_DATA_TYPE_DIFFERENTIAL_REFERENCE_STATION_ID,
        SENSOR_DATA_TYPE_GPS_STATUS,
        SENSOR_DATA_TYPE_SPEED_KNOTS,
        SENSOR_DATA_TYPE_TRUE_HEADING_DEGREES,
        SENSOR_DATA_TYPE_MAGNETIC_VARIATION,
        SENSOR_DATA_TYPE_GPS_OPERATION_MODE,
        SENSOR_DATA_TYPE_GPS_SELECTION_MODE,
        SENSOR_DATA_TYPE_SATELLITES_USED_COUNT,
        SENSOR_DATA_TYPE_SATELLITES_USED_PRNS,
        SENSOR_DATA_TYPE_SATELLITES_IN_VIEW,
        SENSOR_DATA_TYPE_SATELLITES_IN_VIEW_PRNS,
        SENSOR_DATA_TYPE_SATELLITES_IN_VIEW_ID,
        SENSOR_DATA_TYPE_SATELLITES_IN_VIEW_ELEVATION,
        SENSOR_DATA_TYPE_SATELLITES_IN_VIEW_AZIMUTH,
        SENSOR_DATA_TYPE_SATELLITES_IN_VIEW_STN_RATIO,
        SENSOR_DATA_TYPE_POSITION_DILUTION_OF_PRECISION,
        SENSOR_DATA_TYPE_HORIZONAL_DILUTION_OF_PRECISION,
        SENSOR_DATA_TYPE_VERTICAL_DILUTION_OF_PRECISION,
        SENSOR_DATA_TYPE_NMEA_SENTENCE,
    };
}
