/*
 * Measures how tightly the fixes of a receiver at rest cluster, and formats the result as rows of
 * label and value. AccuracyOutput::Fix passes usable fixes through the standing rule to
 * CAccuracyModel::AddFix, which projects them to metres east and north of the first counted fix
 * and keeps running sums. Figures computes from these on demand and caches the result until
 * m_version moves, so a change to state that Compute reads must raise m_version. Distances are
 * taken from the reference position if one is set, otherwise from the mean. The receiver's own
 * error claims are averaged separately, over the same counted fixes.
 */
#include "report/accuracy_model.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>

#include "nmea/sentence.h"
#include "platform/format.h"
#include "report/fix_values.h"

namespace {

// WGS 84.
constexpr double kSemiMajor = 6378137.0;
constexpr double kFlattening = 1.0 / 298.257223563;
constexpr double kE2 = kFlattening * (2.0 - kFlattening);

constexpr double kRadians = std::numbers::pi / 180.0;
constexpr double kMetresPerSecondPerKnot = 1852.0 / 3600.0;

struct Ecef {
    double x, y, z;
};

// Geodetic to earth-centred coordinates; n is the radius of curvature in the prime vertical, and 1
// - kE2 brings in the flattening. Latitude, longitude and height 0 give x = 6378137, y = 0, z = 0;
// at the north pole z is about 6356752.
Ecef ToEcef(double sinLat, double cosLat, double sinLon, double cosLon, double height) {
    const double n = kSemiMajor / std::sqrt(1.0 - kE2 * sinLat * sinLat);
    return {(n + height) * cosLat * cosLon, (n + height) * cosLat * sinLon, (n * (1.0 - kE2) + height) * sinLat};
}

bool OnGlobe(double lat, double lon) {
    return std::isfinite(lat) && std::isfinite(lon) && std::fabs(lat) <= 90.0 && std::fabs(lon) <= 180.0;
}

// A longitude difference brought into -180..180, so a sample on the date
// line averages to a longitude beside it, not across the globe.
double WrapDegrees(double d) {
    // One turn is enough because both longitudes lie in -180..180. From 179.9 to -179.9 the
    // difference -359.8 becomes 0.2.
    if (d > 180.0) return d - 360.0;
    if (d < -180.0) return d + 360.0;
    return d;
}

// The whole text must be one plain decimal number. from_chars takes no leading plus, so that is
// removed first; the fixed format stops at an exponent, so 1e3 leaves characters over and is
// refused. The finite check turns away inf and nan.
std::optional<double> ParseNumber(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    double v = 0.0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::fixed);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

}  // namespace

std::optional<GeoPosition> ParseReferencePosition(std::string_view text) {
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const std::size_t comma = text.find(',', start);
        parts.push_back(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    // A trailing comma makes an empty third part, which is refused below as a height, not ignored.
    if (parts.size() != 2 && parts.size() != 3) return std::nullopt;
    const std::optional<double> lat = ParseNumber(parts[0]);
    const std::optional<double> lon = ParseNumber(parts[1]);
    if (!lat || !lon || !OnGlobe(*lat, *lon)) return std::nullopt;
    GeoPosition p{*lat, *lon, std::nullopt};
    if (parts.size() == 3) {
        p.alt = ParseNumber(parts[2]);
        if (!p.alt) return std::nullopt;
    }
    return p;
}

LocalTangentPlane::LocalTangentPlane(double lat, double lon, double height)
    : m_sinLat(std::sin(lat * kRadians)),
      m_cosLat(std::cos(lat * kRadians)),
      m_sinLon(std::sin(lon * kRadians)),
      m_cosLon(std::cos(lon * kRadians)) {
    const Ecef o = ToEcef(m_sinLat, m_cosLat, m_sinLon, m_cosLon, height);
    m_x0 = o.x;
    m_y0 = o.y;
    m_z0 = o.z;
}

// Rotates the earth-centred difference from the origin into the origin's own axes, using the sines
// and cosines kept by the constructor. For an origin at latitude 0, longitude 0 this reduces to
// east = dy, north = dz, up = dx.
LocalTangentPlane::Enu LocalTangentPlane::Forward(double lat, double lon, double height) const {
    const Ecef p = ToEcef(std::sin(lat * kRadians), std::cos(lat * kRadians), std::sin(lon * kRadians),
                          std::cos(lon * kRadians), height);
    const double dx = p.x - m_x0, dy = p.y - m_y0, dz = p.z - m_z0;
    Enu enu;
    enu.east = -m_sinLon * dx + m_cosLon * dy;
    enu.north = -m_sinLat * m_cosLon * dx - m_sinLat * m_sinLon * dy + m_cosLat * dz;
    enu.up = m_cosLat * m_cosLon * dx + m_cosLat * m_sinLon * dy + m_sinLat * dz;
    return enu;
}

std::string AccuracyMetres(double metres) {
    if (!std::isfinite(metres)) return "-";
    // Millimetres where they mean something, fewer digits for large values.
    if (metres < 10.0) return Format("%.3f m", metres);
    if (metres < 1000.0) return Format("%.2f m", metres);
    return Format("%.1f m", metres);
}

std::string AccuracyPeriod(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0.0) seconds = 0.0;
    // The cap keeps the conversion to an integer in range. The fraction is dropped: 90061.9
    // seconds is 1 day and 3661 seconds, giving "1日 01:01:01".
    const auto whole = static_cast<long long>(std::min(seconds, 1e15));
    const long long days = whole / 86400;
    const long long rest = whole % 86400;
    const std::string hms = Format("%02lld:%02lld:%02lld", rest / 3600, rest / 60 % 60, rest % 60);
    return days > 0 ? Format("%lld日 ", days) + hms : hms;
}

void CAccuracyModel::SetReference(std::optional<GeoPosition> reference) {
    m_reference = reference;
    // The plane has its origin only after a first counted fix; until then the projection is left
    // to AddFix. A reference without a height is put at the origin's height.
    if (m_reference && !m_offsets.empty()) {
        const auto r = m_plane.Forward(m_reference->lat, m_reference->lon, m_reference->alt.value_or(m_originHeight));
        m_referenceEast = r.east;
        m_referenceNorth = r.north;
    }
    ++m_version;
}

// Drops the sample and its buffers but keeps the reference, which AddFix projects again onto the
// next run's plane. The version goes up, not back to zero, so figures cached for an earlier state
// cannot pass as current.
void CAccuracyModel::Restart() {
    m_offsets.clear();
    m_offsets.shrink_to_fit();
    m_scratch.clear();
    m_scratch.shrink_to_fit();
    m_buckets.clear();
    m_buckets.shrink_to_fit();
    m_candidates50.clear();
    m_candidates50.shrink_to_fit();
    m_candidates95.clear();
    m_candidates95.shrink_to_fit();
    m_sumEast = m_sumNorth = 0.0;
    m_sumDLat = m_sumDLon = 0.0;
    m_altCount = 0;
    m_altMean = m_altM2 = 0.0;
    m_claims = ReceiverClaims{};
    m_firstSeconds = m_lastSeconds = 0.0;
    m_moving = false;
    ++m_version;
}

void CAccuracyModel::AddFix(double seconds, double lat, double lon, std::optional<double> altitude, bool standing) {
    if (!OnGlobe(lat, lon)) return;
    const bool moving = !standing;
    if (moving != m_moving) {
        m_moving = moving;
        ++m_version;
    }
    if (moving) return;
    if (altitude && !std::isfinite(*altitude)) altitude.reset();

    // The first counted fix stays the origin until Restart, since the stored offsets are relative
    // to it. Without an altitude it gets height 0, which later fixes lacking an altitude then
    // share.
    if (m_offsets.empty()) {
        m_originLat = lat;
        m_originLon = lon;
        m_originHeight = altitude.value_or(0.0);
        m_plane = LocalTangentPlane(lat, lon, m_originHeight);
        m_firstSeconds = seconds;
        if (m_reference) {
            const auto r =
                m_plane.Forward(m_reference->lat, m_reference->lon, m_reference->alt.value_or(m_originHeight));
            m_referenceEast = r.east;
            m_referenceNorth = r.north;
        }
    }
    const auto enu = m_plane.Forward(lat, lon, altitude.value_or(m_originHeight));
    // Floats take half the memory of doubles, and their spacing at 100 m from the origin is still
    // under 0.01 mm. The sums use the unrounded values.
    m_offsets.push_back({static_cast<float>(enu.east), static_cast<float>(enu.north)});
    m_sumEast += enu.east;
    m_sumNorth += enu.north;
    m_sumDLat += lat - m_originLat;
    m_sumDLon += WrapDegrees(lon - m_originLon);
    m_lastSeconds = seconds;
    if (altitude) {
        ++m_altCount;
        // Welford's running variance: the second factor must use the mean already updated.
        // Altitudes 10, 12, 14 move the mean to 10, 11, 12 and m_altM2 to 0, 2, 8, from which
        // Compute gets a deviation of sqrt(8 / 2) = 2.
        const double delta = *altitude - m_altMean;
        m_altMean += delta / static_cast<double>(m_altCount);
        m_altM2 += delta * (*altitude - m_altMean);
    }
    ++m_version;
}

std::optional<AccuracyOffset> CAccuracyModel::Latest() const {
    if (m_offsets.empty()) return std::nullopt;
    return m_offsets.back();
}

// The returned reference is to the cached member, so its content changes when a later call
// recomputes. This const method writes members, so calls from several threads need a lock.
const AccuracyFigures& CAccuracyModel::Figures() const {
    if (m_figuresVersion != m_version) {
        Compute();
        m_figuresVersion = m_version;
    }
    return m_figures;
}

void CAccuracyModel::Compute() const {
    AccuracyFigures f;
    const std::size_t n = m_offsets.size();
    f.count = n;
    f.fromReference = m_reference.has_value();
    if (n == 0) {
        m_figures = f;
        return;
    }
    const double count = static_cast<double>(n);
    f.seconds = std::max(m_lastSeconds - m_firstSeconds, 0.0);
    f.meanLat = m_originLat + m_sumDLat / count;
    f.meanLon = m_originLon + m_sumDLon / count;
    // The mean can land past the date line: origin 179.9 with a mean difference of 0.2 gives
    // 180.1, which becomes -179.9.
    if (f.meanLon > 180.0) f.meanLon -= 360.0;
    if (f.meanLon < -180.0) f.meanLon += 360.0;
    if (m_reference) {
        f.centreEast = m_referenceEast;
        f.centreNorth = m_referenceNorth;
    } else {
        f.centreEast = m_sumEast / count;
        f.centreNorth = m_sumNorth / count;
    }
    if (m_altCount > 0) {
        f.altitudeMean = m_altMean;
        if (m_altCount > 1) f.altitudeSd = std::sqrt(m_altM2 / static_cast<double>(m_altCount - 1));
    }

    // Every squared distance from the centre, then a selection for each
    // percentile: linear time, exact on the sample.
    m_scratch.resize(n);
    // Squares sort in the same order as the distances, so roots are needed just for the values
    // picked.
    double sumSquares = 0.0;
    float largest = 0.0F;
    for (std::size_t i = 0; i < n; ++i) {
        const double de = static_cast<double>(m_offsets[i].east) - f.centreEast;
        const double dn = static_cast<double>(m_offsets[i].north) - f.centreNorth;
        const double d2 = de * de + dn * dn;
        sumSquares += d2;
        const auto d2f = static_cast<float>(d2);
        m_scratch[i] = d2f;
        largest = std::max(largest, d2f);
    }
    f.drms2 = 2.0 * std::sqrt(sumSquares / count);
    f.largest = std::sqrt(static_cast<double>(largest));
    // Nearest rank, rounded up and counted from 0: for 10 fixes, 50 percent gives (500 + 99) / 100
    // - 1 = 4, the fifth smallest, and 95 percent gives 9, the largest. n = 0 would wrap around,
    // but has returned above.
    const auto rank = [n](std::size_t percent) { return (n * percent + 99) / 100 - 1; };
    const std::size_t k50 = rank(50), k95 = rank(95);
    // When the whole sample lies on the centre, largest is 0 and the bucket scale further down
    // would divide by zero, so that case takes the plain selection whatever its size.
    if (n < 4096 || !(largest > 0.0F)) {
        auto begin = m_scratch.begin();
        std::nth_element(begin, begin + static_cast<std::ptrdiff_t>(k50), m_scratch.end());
        f.cep50 = std::sqrt(static_cast<double>(m_scratch[k50]));
        // The 95th lies at or above the 50th: only the upper part is searched.
        std::nth_element(begin + static_cast<std::ptrdiff_t>(k50), begin + static_cast<std::ptrdiff_t>(k95),
                         m_scratch.end());
        f.cep95 = std::sqrt(static_cast<double>(m_scratch[k95]));
        m_figures = f;
        return;
    }
    // A large sample: the squared distances counted into buckets first, so
    // that only the few in the bucket that holds each rank are selected
    // among (two passes over the sample instead of a selection over all of
    // it, still exact).
    // About one bucket per 16 fixes (a quarter byte per fix), so a bucket
    // holds few of them wherever the distances crowd.
    const std::size_t kBuckets = std::clamp<std::size_t>(n / 16, 1024, std::size_t{1} << 16);
    m_buckets.assign(kBuckets, 0);
    // Maps 0..largest onto the bucket indices. Scaling keeps the order, so nothing in a lower
    // bucket exceeds a value in a higher one; both passes must use this same mapping.
    const float toBucket = static_cast<float>(kBuckets - 1) / largest;
    const auto bucketOf = [toBucket, kBuckets](float d2) {
        return std::min(static_cast<std::size_t>(d2 * toBucket), kBuckets - 1);
    };
    for (float d2 : m_scratch) ++m_buckets[bucketOf(d2)];
    // The bucket of each rank, and how many lie in lower buckets.
    std::size_t below50 = 0, below95 = 0, b50 = kBuckets, b95 = kBuckets;
    // Finds the first bucket where the running count exceeds the rank. With counts 3, 4, 5 and
    // rank 5 it is the second (3 + 4 > 5); 3 values lie below it, so the one sought has index 5 -
    // 3 = 2 inside. k95 is not below k50, so b50 is set by the time the loop stops.
    for (std::size_t b = 0, seen = 0; b < kBuckets && b95 == kBuckets; ++b) {
        if (b50 == kBuckets && seen + m_buckets[b] > k50) {
            b50 = b;
            below50 = seen;
        }
        if (seen + m_buckets[b] > k95) {
            b95 = b;
            below95 = seen;
        }
        seen += m_buckets[b];
    }
    m_candidates50.clear();
    m_candidates95.clear();
    for (float d2 : m_scratch) {
        const std::size_t b = bucketOf(d2);
        // Two separate tests, because both ranks can fall in the same bucket.
        if (b == b50) m_candidates50.push_back(d2);
        if (b == b95) m_candidates95.push_back(d2);
    }
    const auto select = [](std::vector<float>& v, std::size_t k) {
        std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
        return std::sqrt(static_cast<double>(v[k]));
    };
    f.cep50 = select(m_candidates50, k50 - below50);
    f.cep95 = select(m_candidates95, k95 - below95);
    m_figures = f;
}

// Counts capacity, not size, so reserved space and the working buffers of Compute are included.
double CAccuracyModel::BytesPerFix() const {
    if (m_offsets.empty()) return 0.0;
    const double bytes =
        static_cast<double>(m_offsets.capacity() * sizeof(AccuracyOffset) + m_scratch.capacity() * sizeof(float) +
                            m_buckets.capacity() * sizeof(std::uint32_t) +
                            (m_candidates50.capacity() + m_candidates95.capacity()) * sizeof(float));
    return bytes / static_cast<double>(m_offsets.size());
}

std::optional<GstDeviations> LastGstIn(std::string_view text) {
    std::optional<GstDeviations> found;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;
        // A cheap test ahead of the full parse: in $GPGST the type starts at index 3. The length
        // check also skips the empty line between CR and LF.
        if (line.size() < 6 || line.substr(3, 3) != "GST") continue;
        const std::optional<NmeaSentenceView> s = ViewNmeaSentence(line);
        if (!s || s->type != "GST") continue;
        // time, RMS, major, minor, orientation, then the three deviations.
        GstDeviations g;
        const auto field = [&s](std::size_t i) -> std::optional<double> {
            const std::optional<double> v = ParseNumber(s->Field(i));
            return v && *v >= 0.0 ? v : std::nullopt;
        };
        g.lat = field(5);
        g.lon = field(6);
        g.alt = field(7);
        // The last sentence wins as a whole: fields it lacks are not filled from an earlier one.
        found = g;
    }
    return found;
}

// Rounds 1.5 times CEP95, but at least 0.1 m, up to a step of the list. 2.4 asks for 3.6 and gives
// 4; 10 asks for 15 and gives 15, where the tolerance keeps a rounding error from pushing it on to
// 20.
double AccuracyPlotRadius(double cep95) {
    const double wanted = std::isfinite(cep95) ? std::max(1.5 * cep95, 0.1) : 0.1;
    const double power = std::pow(10.0, std::floor(std::log10(wanted)));
    for (double step : {1.0, 1.2, 1.5, 2.0, 2.5, 3.0, 4.0, 5.0, 6.0, 8.0, 10.0})
        if (step * power >= wanted * (1.0 - 1e-12)) return step * power;
    return 10.0 * power;
}

// Picks the largest 1, 2 or 5 times a power of ten that fits at least twice into the radius.
// Radius 4 gives 2; radius 10 fails with 50, 20 and 10, then gives 5 one power down. Zero,
// negative and non-finite radii have no usable logarithm and get 1.
double AccuracyRingStep(double radius) {
    if (!(radius > 0.0) || !std::isfinite(radius)) return 1.0;
    double power = std::pow(10.0, std::floor(std::log10(radius)));
    for (;; power /= 10.0)
        for (double step : {5.0, 2.0, 1.0})
            if (radius / (step * power) >= 2.0 - 1e-9) return step * power;
}

std::vector<std::pair<std::string, std::string>> AccuracyRows(const CAccuracyModel& model) {
    const AccuracyFigures& f = model.Figures();
    // Without fixes the figures show a dash, not a zero that would look like a measurement. The
    // reference row appears only when one is set, so the rows after it have no fixed index.
    const bool any = f.count > 0;
    const auto metres = [any](double v) { return any ? AccuracyMetres(v) : std::string("-"); };
    const auto optionalMetres = [](const std::optional<double>& v) { return v ? AccuracyMetres(*v) : "-"; };
    const auto dop = [](const std::optional<double>& v) { return v ? Format("%.2f", *v) : std::string("-"); };
    std::vector<std::pair<std::string, std::string>> rows;
    rows.emplace_back("件数", Format("%zu", f.count));
    rows.emplace_back("期間", any ? AccuracyPeriod(f.seconds) : "-");
    rows.emplace_back("平均位置", any ? Format("%.7f, %.7f", f.meanLat, f.meanLon) : "-");
    if (const std::optional<GeoPosition>& r = model.Reference())
        rows.emplace_back("基準位置", Format("%.7f, %.7f", r->lat, r->lon));
    const char* const from = f.fromReference ? "基準から" : "平均から";
    rows.emplace_back("CEP50", metres(f.cep50));
    rows.emplace_back("CEP95", metres(f.cep95));
    rows.emplace_back("2DRMS", metres(f.drms2));
    rows.emplace_back(std::string("最大 (") + from + ")", metres(f.largest));
    rows.emplace_back("高度 平均", optionalMetres(f.altitudeMean));
    rows.emplace_back("高度 σ", optionalMetres(f.altitudeSd));
    const ReceiverClaims& c = model.Claims();
    rows.emplace_back("受信機の推定 (平均)", "");
    rows.emplace_back("水平誤差", optionalMetres(c.errorRadius.Mean()));
    rows.emplace_back("高度誤差", optionalMetres(c.altitudeError.Mean()));
    rows.emplace_back("GST σ緯度", optionalMetres(c.gstLat.Mean()));
    rows.emplace_back("GST σ経度", optionalMetres(c.gstLon.Mean()));
    rows.emplace_back("GST σ高度", optionalMetres(c.gstAlt.Mean()));
    rows.emplace_back("HDOP", dop(c.hdop.Mean()));
    rows.emplace_back("VDOP", dop(c.vdop.Mean()));
    rows.emplace_back("PDOP", dop(c.pdop.Mean()));
    return rows;
}

// The rule and the model restart together, and a GST left waiting from before is dropped so that
// it is not credited to the new run.
void AccuracyOutput::Start() {
    m_model.Restart();
    m_rule.Reset();
    m_pendingGst.reset();
}

void AccuracyOutput::Sentences(std::string_view text) {
    // Text without a GST leaves the earlier one waiting for the next counted fix.
    if (std::optional<GstDeviations> g = LastGstIn(text)) m_pendingGst = g;
}

// The time is rounded to whole seconds, which sheds the error of fractional days, before the
// milliseconds are added. The rule must be fed before Last is read, as its answer decides whether
// the fix goes on to the model.
void AccuracyOutput::Fix(const ReportFix& fix) {
    if (!fix.newFix || !fix.values.HasPosition() || !fix.utc.IsValid()) return;
    // Seconds on one clock for the whole run, as the trip counts them.
    const double seconds =
        std::round(OleDate::ToLinear(fix.utc.Value()) * 86400.0) + static_cast<double>(fix.milliseconds) / 1000.0;
    std::optional<double> speed;
    if (fix.receiverSpeedKnots) speed = *fix.receiverSpeedKnots * kMetresPerSecondPerKnot;
    const bool standing = m_rule.Feed(seconds, fix.lat, fix.lon, speed);
    if (!m_rule.Last().taken) return;
    // AddFix returns nothing, so the count tells whether the fix went in. A moving fix leaves it
    // unchanged and its claims are skipped, so they cover the same fixes as the figures.
    const std::size_t before = m_model.Count();
    m_model.AddFix(seconds, fix.lat, fix.lon, fix.values.elevation, standing);
    if (m_model.Count() == before) return;

    ReceiverClaims& claims = m_model.Claims();
    // Missing, negative and NaN claims are left out, so the means may rest on different numbers of
    // fixes.
    const auto add = [](RunningMean& mean, const std::optional<double>& v) {
        if (v && *v >= 0.0) mean.Add(*v);
    };
    add(claims.errorRadius, TryReadReportDouble(fix.report, SENSOR_DATA_TYPE_ERROR_RADIUS_METERS));
    add(claims.altitudeError, TryReadReportDouble(fix.report, SENSOR_DATA_TYPE_ALTITUDE_SEALEVEL_ERROR_METERS));
    add(claims.hdop, fix.values.hdop);
    add(claims.vdop, fix.values.vdop);
    add(claims.pdop, fix.values.pdop);
    // Cleared after use, so that one GST is not averaged in again with later fixes.
    if (m_pendingGst) {
        add(claims.gstLat, m_pendingGst->lat);
        add(claims.gstLon, m_pendingGst->lon);
        add(claims.gstAlt, m_pendingGst->alt);
        m_pendingGst.reset();
    }
}
