#include "report/sky_model.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>

#include "report/report_values.h"

Constellation ConstellationOf(std::int32_t id) {
    if (id >= 1 && id <= 32) return Constellation::Gps;
    if (id >= 33 && id <= 64) return Constellation::Sbas;
    if (id >= 65 && id <= 96) return Constellation::Glonass;
    if (id >= 120 && id <= 158) return Constellation::Sbas;
    if (id >= 193 && id <= 202) return Constellation::Qzss;
    if (id >= 301 && id <= 336) return Constellation::Galileo;
    if (id >= 401 && id <= 463) return Constellation::BeiDou;
    return Constellation::Other;
}

std::string_view ConstellationName(Constellation c) {
    switch (c) {
    case Constellation::Gps: return "GPS";
    case Constellation::Glonass: return "GLONASS";
    case Constellation::Galileo: return "ガリレオ";
    case Constellation::BeiDou: return "北斗";
    case Constellation::Qzss: return "みちびき";
    case Constellation::Sbas: return "SBAS";
    case Constellation::Other: return "その他";
    }
    return "その他";
}

SkyColour ConstellationColour(Constellation c) {
    // The Okabe-Ito palette.
    switch (c) {
    case Constellation::Gps: return {0x00, 0x72, 0xB2};      // blue
    case Constellation::Glonass: return {0xD5, 0x5E, 0x00};  // vermilion
    case Constellation::Galileo: return {0x00, 0x9E, 0x73};  // bluish green
    case Constellation::BeiDou: return {0xCC, 0x79, 0xA7};   // reddish purple
    case Constellation::Qzss: return {0xE6, 0x9F, 0x00};     // orange
    case Constellation::Sbas: return {0x56, 0xB4, 0xE9};     // sky blue
    case Constellation::Other: return {0x88, 0x88, 0x88};    // grey
    }
    return {0x88, 0x88, 0x88};
}

SkyPoint SkyPosition(double azimuthDegrees, double elevationDegrees) {
    if (!std::isfinite(azimuthDegrees) || !std::isfinite(elevationDegrees)) return {};
    const double elevation = std::clamp(elevationDegrees, 0.0, 90.0);
    const double r = (90.0 - elevation) / 90.0;
    const double a = std::fmod(azimuthDegrees, 360.0) * std::numbers::pi / 180.0;
    return {r * std::sin(a), -r * std::cos(a)};
}

double SignalFraction(double snr) {
    if (!(snr > 0.0)) return 0.0;  // also NaN
    return std::min(snr / kSignalFullScale, 1.0);
}

std::string_view FixKindText(FixKind kind) {
    switch (kind) {
    case FixKind::Unknown: return "測位情報なし";
    case FixKind::NoFix: return "測位なし";
    case FixKind::Fix2D: return "2D測位";
    case FixKind::Fix3D: return "3D測位";
    case FixKind::Dgps: return "DGPS測位";
    case FixKind::RtkFixed: return "RTK測位 (固定解)";
    case FixKind::RtkFloat: return "RTK測位 (フロート解)";
    case FixKind::DeadReckoning: return "推測航法";
    case FixKind::Manual: return "手動入力";
    case FixKind::Simulated: return "シミュレーション";
    }
    return "測位情報なし";
}

std::size_t SkySnapshot::UsedInView() const {
    return static_cast<std::size_t>(
        std::count_if(satellites.begin(), satellites.end(), [](const SkySatellite& s) { return s.used; }));
}

namespace {

// Whether the report holds a value for the key at all.
bool Has(ISensorDataReport* report, const PROPERTYKEY& key) {
    if (!report) return false;
    PROPVARIANT v;
    PropVariantInit(&v);
    report->GetSensorValue(key, &v);
    const bool present = v.vt != VT_EMPTY;
    PropVariantClear(&v);
    return present;
}

double FiniteOrMissing(double v) { return std::isfinite(v) && v >= 0.0 ? v : -1.0; }

// The kind of fix: from the fix quality (GGA's numbering), else the fix
// type, else the data status and whether a position came at all. A fix
// with an altitude counts as 3D.
FixKind ReadFixKind(ISensorDataReport* report) {
    std::int32_t quality = -1;
    if (Has(report, SENSOR_DATA_TYPE_FIX_QUALITY)) {
        quality = ReadReportInt(report, SENSOR_DATA_TYPE_FIX_QUALITY);
    } else if (Has(report, SENSOR_DATA_TYPE_FIX_TYPE)) {
        // Fix types: 1 GPS SPS, 2 DGPS SPS, 3 PPS, 4 RTK, 5 float RTK,
        // 6 dead reckoning, 7 manual, 8 simulator; 0 none.
        const std::int32_t type = ReadReportInt(report, SENSOR_DATA_TYPE_FIX_TYPE);
        quality = type >= 0 && type <= 8 ? type : -1;
    }
    const bool hasPosition =
        Has(report, SENSOR_DATA_TYPE_LATITUDE_DEGREES) && Has(report, SENSOR_DATA_TYPE_LONGITUDE_DEGREES);
    const bool hasAltitude = Has(report, SENSOR_DATA_TYPE_ALTITUDE_SEALEVEL_METERS) ||
                             Has(report, SENSOR_DATA_TYPE_ALTITUDE_ELLIPSOID_METERS);
    const FixKind plain = hasAltitude ? FixKind::Fix3D : FixKind::Fix2D;

    switch (quality) {
    case 0: return FixKind::NoFix;
    case 1:
    case 3: return plain;
    case 2: return FixKind::Dgps;
    case 4: return FixKind::RtkFixed;
    case 5: return FixKind::RtkFloat;
    case 6: return FixKind::DeadReckoning;
    case 7: return FixKind::Manual;
    case 8: return FixKind::Simulated;
    default: break;
    }
    if (Has(report, SENSOR_DATA_TYPE_GPS_STATUS)) {
        if (ReadReportInt(report, SENSOR_DATA_TYPE_GPS_STATUS) == 2) return FixKind::NoFix;
        return hasPosition ? plain : FixKind::NoFix;
    }
    return hasPosition ? plain : FixKind::Unknown;
}

}  // namespace

void ReadSkySnapshot(ISensorDataReport* report, SkySnapshot& out) {
    out.satellites.clear();
    out.fix = ReadFixKind(report);
    out.usedCount = -1;
    out.hdop = -1.0;
    out.errorRadius = -1.0;
    if (!report) return;

    std::vector<std::int32_t> used = ReadReportInt32Vector(report, SENSOR_DATA_TYPE_SATELLITES_USED_PRNS);
    std::erase(used, 0);
    std::sort(used.begin(), used.end());
    if (Has(report, SENSOR_DATA_TYPE_SATELLITES_USED_COUNT)) {
        out.usedCount = std::max(ReadReportInt(report, SENSOR_DATA_TYPE_SATELLITES_USED_COUNT), 0);
    } else if (Has(report, SENSOR_DATA_TYPE_SATELLITES_USED_PRNS)) {
        out.usedCount = static_cast<std::int32_t>(std::unique(used.begin(), used.end()) - used.begin());
    }
    if (Has(report, SENSOR_DATA_TYPE_HORIZONAL_DILUTION_OF_PRECISION))
        out.hdop = FiniteOrMissing(ReadReportDouble(report, SENSOR_DATA_TYPE_HORIZONAL_DILUTION_OF_PRECISION));
    if (Has(report, SENSOR_DATA_TYPE_ERROR_RADIUS_METERS))
        out.errorRadius = FiniteOrMissing(ReadReportDouble(report, SENSOR_DATA_TYPE_ERROR_RADIUS_METERS));

    // The arrays are parallel to the numbers, slot for slot; an array that
    // ends early leaves the later satellites without that value.
    const std::vector<std::int32_t> prns = ReadReportInt32Vector(report, SENSOR_DATA_TYPE_SATELLITES_IN_VIEW_PRNS);
    if (prns.empty()) return;
    const std::vector<double> elevations =
        ReadReportDoubleVector(report, SENSOR_DATA_TYPE_SATELLITES_IN_VIEW_ELEVATION);
    const std::vector<double> azimuths = ReadReportDoubleVector(report, SENSOR_DATA_TYPE_SATELLITES_IN_VIEW_AZIMUTH);
    const std::vector<double> ratios = ReadReportDoubleVector(report, SENSOR_DATA_TYPE_SATELLITES_IN_VIEW_STN_RATIO);

    out.satellites.reserve(prns.size());
    for (std::size_t i = 0; i < prns.size(); ++i) {
        if (prns[i] <= 0) continue;
        SkySatellite s;
        s.id = prns[i];
        s.system = ConstellationOf(s.id);
        const bool hasElevation = i < elevations.size() && std::isfinite(elevations[i]);
        const bool hasAzimuth = i < azimuths.size() && std::isfinite(azimuths[i]);
        s.elevation = hasElevation ? elevations[i] : 0.0;
        s.azimuth = hasAzimuth ? azimuths[i] : 0.0;
        // Receivers leave both fields empty (read as 0) for a satellite they
        // have not located yet; it has a signal bar but no place in the sky.
        s.placed = hasElevation && hasAzimuth && !(s.elevation == 0.0 && s.azimuth == 0.0) && s.elevation >= 0.0;
        s.snr = i < ratios.size() && std::isfinite(ratios[i]) && ratios[i] > 0.0 ? ratios[i] : 0.0;
        s.used = std::binary_search(used.begin(), used.end(), s.id);
        out.satellites.push_back(s);
    }
    std::sort(out.satellites.begin(), out.satellites.end(), [](const SkySatellite& a, const SkySatellite& b) {
        if (a.system != b.system) return a.system < b.system;
        return a.id < b.id;
    });
    // A satellite listed twice (a receiver that repeats it for a second
    // signal) is shown once, with its stronger signal.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < out.satellites.size(); ++i) {
        const SkySatellite& next = out.satellites[i];
        if (kept > 0 && out.satellites[kept - 1].id == next.id) {
            SkySatellite& k = out.satellites[kept - 1];
            k.snr = std::max(k.snr, next.snr);
            k.used = k.used || next.used;
            if (!k.placed && next.placed) {
                k.placed = true;
                k.elevation = next.elevation;
                k.azimuth = next.azimuth;
            }
            continue;
        }
        out.satellites[kept++] = next;
    }
    out.satellites.resize(kept);
}

SkySnapshot ReadSkySnapshot(ISensorDataReport* report) {
    SkySnapshot out;
    ReadSkySnapshot(report, out);
    return out;
}

void FixHistory::Add(double seconds, const SkySnapshot& snapshot) {
    // Any double is taken: out-of-range and non-finite times are clamped, so
    // the conversion to an integer is always defined.
    constexpr double kLimit = 1e15;
    const double clamped = std::isfinite(seconds) ? std::clamp(seconds, -kLimit, kLimit) : 0.0;
    std::int64_t second = static_cast<std::int64_t>(std::floor(clamped));
    if (m_size > 0 && second < Newest().second) second = Newest().second;

    SkyHistorySample sample;
    sample.second = second;
    sample.used = snapshot.usedCount;
    sample.hdop = snapshot.hdop;
    sample.errorRadius = snapshot.errorRadius;
    sample.fix = snapshot.fix;

    if (m_size > 0 && Newest().second == second) {
        m_ring[(m_first + m_size - 1) % m_ring.size()] = sample;
        return;
    }
    DropOlderThan(second - kHistorySeconds);
    if (m_size == m_ring.size()) {  // cannot happen after the drop, kept as a bound
        m_first = (m_first + 1) % m_ring.size();
        --m_size;
    }
    m_ring[(m_first + m_size) % m_ring.size()] = sample;
    ++m_size;
}

void FixHistory::DropOlderThan(std::int64_t second) {
    while (m_size > 0 && At(0).second < second) {
        m_first = (m_first + 1) % m_ring.size();
        --m_size;
    }
}

void FixHistory::Clear() {
    m_first = 0;
    m_size = 0;
}

std::int32_t FixHistory::MaxUsed() const {
    std::int32_t best = -1;
    for (std::size_t i = 0; i < m_size; ++i) best = std::max(best, At(i).used);
    return best;
}

double FixHistory::MaxHdop() const {
    double best = -1.0;
    for (std::size_t i = 0; i < m_size; ++i) best = std::max(best, At(i).hdop);
    return best;
}

double FixHistory::MaxErrorRadius() const {
    double best = -1.0;
    for (std::size_t i = 0; i < m_size; ++i) best = std::max(best, At(i).errorRadius);
    return best;
}

void CSkyModel::Update(ISensorDataReport* report, double seconds, bool addToHistory) {
    ReadSkySnapshot(report, m_snapshot);
    if (addToHistory) m_history.Add(seconds, m_snapshot);
    m_hasData = true;
}

void CSkyModel::Clear() {
    m_snapshot = SkySnapshot{};
    m_history.Clear();
    m_hasData = false;
}

void SkyOutput::Fix(const ReportFix& fix) {
    const double now = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    m_model.Update(fix.report, now, !fix.onDemand);
}
