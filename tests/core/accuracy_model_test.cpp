// The accuracy model: its formulas on small samples whose figures are known
// by hand, and its figures on real recordings of standing receivers against
// an independent computation from gpsd's own decoding of them (GeographicLib's
// local Cartesian plane at the mean, every distance sorted).
#include "support/recordings.h"
#include "report/accuracy_model.h"

#include <GeographicLib/LocalCartesian.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <numbers>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "sensor/sources/common/nmea_parser.h"

namespace {

using recordings::ReadFile;
const auto RecordingPath = recordings::Path;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Metres {
    double east, north;
};

// Feeds fixes placed at east/north offsets (metres) from a base position,
// through GeographicLib's plane so that the offsets are exact.
void FeedOffsets(CAccuracyModel& model, double baseLat, double baseLon, const std::vector<Metres>& offsets) {
    const GeographicLib::LocalCartesian plane(baseLat, baseLon, 0.0);
    double t = 0.0;
    for (const Metres& m : offsets) {
        double lat = 0, lon = 0, h = 0;
        plane.Reverse(m.east, m.north, 0.0, lat, lon, h);
        model.AddFix(t, lat, lon, std::nullopt, true);
        t += 1.0;
    }
}

std::vector<Metres> Opposite(std::initializer_list<double> distances) {
    std::vector<Metres> out;
    for (double d : distances) {
        out.push_back({d, 0.0});
        out.push_back({-d, 0.0});
    }
    return out;
}

struct FormulaCase {
    const char* what;
    std::vector<Metres> offsets;
    double cep50, cep95, drms2, largest;
};

TEST(AccuracyModel, FiguresOfKnownSamples) {
    const FormulaCase cases[] = {
        {"four fixes 1 m around the mean", {{1, 0}, {-1, 0}, {0, 1}, {0, -1}}, 1.0, 1.0, 2.0, 1.0},
        // Distances 1,1,2,2,...,10,10: the 10th of 20 is 5, the 19th is 10;
        // 2DRMS = 2 sqrt((1+4+...+100)/10).
        {"twenty fixes in pairs", Opposite({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), 5.0, 10.0, 2.0 * std::sqrt(38.5), 10.0},
        // Odd count: 21 fixes, the 11th and the 20th smallest.
        {"one fix on the mean among pairs",
         [] {
             std::vector<Metres> v = Opposite({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
             v.push_back({0, 0});
             return v;
         }(),
         5.0, 10.0, 2.0 * std::sqrt(770.0 / 21.0), 10.0},
        {"a single fix", {{0, 0}}, 0.0, 0.0, 0.0, 0.0},
        // Twenty fixes at the same place but one 100 m off: the mean moves 5
        // m towards it, so 19 fixes lie 5 m from the mean and one 95 m.
        {"an outlier moves the mean",
         [] {
             std::vector<Metres> v(19, Metres{0, 0});
             v.push_back({0, 100});
             return v;
         }(),
         5.0, 5.0, 2.0 * std::sqrt((19 * 25.0 + 95.0 * 95.0) / 20.0), 95.0},
    };
    for (const FormulaCase& c : cases) {
        SCOPED_TRACE(c.what);
        for (double lat : {0.0, 35.68, -60.0}) {
            CAccuracyModel model;
            FeedOffsets(model, lat, 139.7, c.offsets);
            const AccuracyFigures& f = model.Figures();
            EXPECT_EQ(f.count, c.offsets.size());
            EXPECT_NEAR(f.cep50, c.cep50, 1e-4) << lat;
            EXPECT_NEAR(f.cep95, c.cep95, 1e-4) << lat;
            EXPECT_NEAR(f.drms2, c.drms2, 1e-4) << lat;
            EXPECT_NEAR(f.largest, c.largest, 1e-4) << lat;
        }
    }
}

TEST(AccuracyModel, ReferenceMeasuresFromItInsteadOfTheMean) {
    CAccuracyModel model;
    const GeographicLib::LocalCartesian plane(35.0, 139.0, 0.0);
    double refLat = 0, refLon = 0, h = 0;
    plane.Reverse(-3.0, 0.0, 0.0, refLat, refLon, h);
    model.SetReference(GeoPosition{refLat, refLon, std::nullopt});
    // Fixes 1 m around a point 3 m east of the reference: distances 2, 4
    // and twice sqrt(10).
    FeedOffsets(model, 35.0, 139.0, {{1, 0}, {-1, 0}, {0, 1}, {0, -1}});
    const AccuracyFigures& f = model.Figures();
    EXPECT_TRUE(f.fromReference);
    EXPECT_NEAR(f.cep50, std::sqrt(10.0), 1e-4);
    EXPECT_NEAR(f.cep95, 4.0, 1e-4);
    EXPECT_NEAR(f.largest, 4.0, 1e-4);
    EXPECT_NEAR(f.drms2, 2.0 * std::sqrt((4.0 + 16.0 + 20.0) / 4.0), 1e-4);
    // The mean position is still the sample's.
    EXPECT_NEAR(f.meanLat, 35.0, 1e-9);
    EXPECT_NEAR(f.meanLon, 139.0, 1e-9);
    // The plot's centre is the reference, 3 m west of the origin's mean.
    EXPECT_NEAR(f.centreEast, -4.0, 1e-4);  // from the origin, the first fix, 1 m east
}

TEST(AccuracyModel, MovingFixesAreLeftOutAndShown) {
    CAccuracyModel model;
    model.AddFix(0, 35.0, 139.0, 10.0, true);
    model.AddFix(1, 35.1, 139.0, 10.0, false);
    EXPECT_TRUE(model.Moving());
    EXPECT_EQ(model.Count(), 1u);
    model.AddFix(2, 35.0, 139.0, 12.0, true);
    EXPECT_FALSE(model.Moving());
    EXPECT_EQ(model.Count(), 2u);
    EXPECT_NEAR(model.Figures().largest, 0.0, 1e-6);
    // Off the globe or not a number: not counted, and no change of state.
    model.AddFix(3, kNaN, 139.0, 10.0, true);
    model.AddFix(3, 95.0, 139.0, 10.0, true);
    model.AddFix(3, 35.0, 181.0, 10.0, true);
    EXPECT_EQ(model.Count(), 2u);
}

TEST(AccuracyModel, AltitudeMeanAndDeviationPeriodAndRestart) {
    CAccuracyModel model;
    model.AddFix(100.0, 35.0, 139.0, 10.0, true);
    EXPECT_TRUE(model.Figures().altitudeMean);
    EXPECT_FALSE(model.Figures().altitudeSd);  // one value has no spread
    model.AddFix(101.5, 35.0, 139.0, std::nullopt, true);
    model.AddFix(102.0, 35.0, 139.0, 12.0, true);
    model.AddFix(3700.0, 35.0, 139.0, 14.0, true);
    const AccuracyFigures& f = model.Figures();
    EXPECT_EQ(f.count, 4u);
    EXPECT_DOUBLE_EQ(*f.altitudeMean, 12.0);
    EXPECT_DOUBLE_EQ(*f.altitudeSd, 2.0);  // sample deviation of 10, 12, 14
    EXPECT_DOUBLE_EQ(f.seconds, 3600.0);
    const std::uint64_t before = model.Version();
    model.Restart();
    EXPECT_NE(model.Version(), before);
    EXPECT_EQ(model.Figures().count, 0u);
    EXPECT_FALSE(model.Figures().altitudeMean);
    EXPECT_EQ(model.BytesPerFix(), 0.0);
}

TEST(AccuracyModel, SampleAcrossTheDateLineAveragesBesideIt) {
    CAccuracyModel model;
    model.AddFix(0, 10.0, 179.9999995, std::nullopt, true);
    model.AddFix(1, 10.0, -179.9999995, std::nullopt, true);
    const AccuracyFigures& f = model.Figures();
    EXPECT_NEAR(std::fabs(f.meanLon), 180.0, 1e-9);
    // The two fixes are 0.11 m apart, each 0.055 m from the mean.
    EXPECT_NEAR(f.largest, 0.5 * 1e-6 * 111321.0 * std::cos(10.0 * std::numbers::pi / 180.0), 1e-3);
}

// The percentiles are exact on every sample, however the mean has moved:
// checked after each of many fixes against a full sort.
TEST(AccuracyModel, PercentilesStayExactAsTheMeanMoves) {
    CAccuracyModel model;
    const GeographicLib::LocalCartesian plane(47.0, 8.0, 400.0);
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0.0, 1.5);
    std::vector<Metres> fed;
    // Beyond 4096 fixes the selection counts into buckets first.
    for (int i = 0; i < 6000; ++i) {
        // A slow drift, so the mean keeps moving.
        const Metres m{noise(random) + i * 0.002, noise(random) - i * 0.001};
        double lat = 0, lon = 0, h = 0;
        plane.Reverse(m.east, m.north, 0.0, lat, lon, h);
        model.AddFix(i, lat, lon, 400.0, true);
        fed.push_back(m);
        if (i % 397 != 0 && i != 4095 && i != 4096 && i != 5999) continue;
        double me = 0, mn = 0;
        for (const Metres& x : fed) me += x.east, mn += x.north;
        me /= static_cast<double>(fed.size());
        mn /= static_cast<double>(fed.size());
        std::vector<double> d;
        for (const Metres& x : fed) d.push_back(std::hypot(x.east - me, x.north - mn));
        std::sort(d.begin(), d.end());
        const std::size_t n = d.size();
        const AccuracyFigures& f = model.Figures();
        EXPECT_NEAR(f.cep50, d[(n * 50 + 99) / 100 - 1], 1e-3) << i;
        EXPECT_NEAR(f.cep95, d[(n * 95 + 99) / 100 - 1], 1e-3) << i;
        EXPECT_NEAR(f.largest, d.back(), 1e-3) << i;
    }
    EXPECT_LE(model.BytesPerFix(), 32.0);
}

// A large sample of equal distances but for a few: every rank falls in one
// bucket, or in the last.
TEST(AccuracyModel, LargeSamplesWithTiesAndOutliers) {
    std::vector<Metres> ring;
    for (int i = 0; i < 5000; ++i) {
        const double a = i * 2.0 * std::numbers::pi / 5000.0;
        ring.push_back({std::cos(a), std::sin(a)});
    }
    CAccuracyModel model;
    FeedOffsets(model, 52.0, 4.0, ring);
    EXPECT_NEAR(model.Figures().cep50, 1.0, 1e-4);
    EXPECT_NEAR(model.Figures().cep95, 1.0, 1e-4);
    // 300 far fixes (6 % of 5300, opposite pairs so the mean stays): CEP95
    // is one of them.
    std::vector<Metres> far;
    for (int i = 0; i < 150; ++i) far.push_back({0.0, 500.0}), far.push_back({0.0, -500.0});
    CAccuracyModel withFar;
    std::vector<Metres> all = ring;
    all.insert(all.end(), far.begin(), far.end());
    FeedOffsets(withFar, 52.0, 4.0, all);
    EXPECT_NEAR(withFar.Figures().cep50, 1.0, 1e-3);
    EXPECT_NEAR(withFar.Figures().cep95, 500.0, 1e-3);
    EXPECT_NEAR(withFar.Figures().largest, 500.0, 1e-3);
}

// gpsd's decoding of a recording: the TPV reports with a fix.
struct GpsdFix {
    double lat, lon;
    std::optional<double> alt;
};
std::vector<GpsdFix> GpsdFixes(const std::string& chk) {
    static const std::regex mode(R"re("mode":(\d))re");
    static const std::regex lat(R"re("lat":(-?[0-9.]+))re");
    static const std::regex lon(R"re("lon":(-?[0-9.]+))re");
    static const std::regex alt(R"re("altMSL":(-?[0-9.]+))re");
    static const std::regex time(R"re("time":"([^"]+)")re");
    std::map<std::string, GpsdFix> byTime;
    std::size_t start = 0;
    while (start < chk.size()) {
        std::size_t end = chk.find('\n', start);
        if (end == std::string::npos) end = chk.size();
        const std::string line = chk.substr(start, end - start);
        start = end + 1;
        if (line.rfind("{\"class\":\"TPV\"", 0) != 0) continue;
        std::smatch m, la, lo, al;
        if (!std::regex_search(line, m, mode) || std::stoi(m[1]) < 2) continue;
        if (!std::regex_search(line, la, lat) || !std::regex_search(line, lo, lon)) continue;
        GpsdFix f{std::stod(la[1]), std::stod(lo[1]), std::nullopt};
        if (std::regex_search(line, al, alt)) f.alt = std::stod(al[1]);
        // gpsd reports a fix again with every sentence of its epoch: the
        // last report of a time is the epoch's.
        std::smatch tm;
        if (!std::regex_search(line, tm, time)) continue;
        byTime[tm[1]] = f;
    }
    std::vector<GpsdFix> fixes;
    for (const auto& [key, f] : byTime) fixes.push_back(f);
    return fixes;
}

TEST(AccuracyModel, RecordingsOfStandingReceiversAgreeWithAnIndependentComputation) {
    for (const char* name : {"st-teseo-liv4f.log", "skytraq-dgps.log", "sirfstarv-nmea.log", "ublox-neo-m9n-nmea.log",
                             "ublox-zed-f9p-nmea.log"}) {
        SCOPED_TRACE(name);
        // Ours: the parser's fixes, all taken as standing.
        CAccuracyModel model;
        for (const NmeaEpoch& e : ParseNmeaEpochs(ReadFile(RecordingPath(name)))) {
            if (!NmeaFixIsValid(e)) continue;
            const double t = e.time->hour * 3600.0 + e.time->minute * 60.0 + e.time->second;
            model.AddFix(t, *e.latitude, *e.longitude, e.altitudeSeaLevel, true);
        }

        // Independent: gpsd's fixes, the plane at their mean, sorted.
        const std::vector<GpsdFix> fixes = GpsdFixes(ReadFile(RecordingPath(std::string(name) + ".chk")));
        ASSERT_EQ(model.Count(), fixes.size());
        double lat = 0, lon = 0, alt = 0;
        std::size_t alts = 0;
        for (const GpsdFix& f : fixes) {
            lat += f.lat;
            lon += f.lon;
            if (f.alt) alt += *f.alt, ++alts;
        }
        const double n = static_cast<double>(fixes.size());
        lat /= n;
        lon /= n;
        if (alts) alt /= static_cast<double>(alts);
        const GeographicLib::LocalCartesian plane(lat, lon, alt);
        std::vector<double> d;
        double squares = 0;
        for (const GpsdFix& f : fixes) {
            double x = 0, y = 0, z = 0;
            plane.Forward(f.lat, f.lon, f.alt.value_or(alt), x, y, z);
            d.push_back(std::hypot(x, y));
            squares += x * x + y * y;
        }
        std::sort(d.begin(), d.end());
        const std::size_t count = d.size();

        const AccuracyFigures& f = model.Figures();
        EXPECT_NEAR(f.meanLat, lat, 1e-8);
        EXPECT_NEAR(f.meanLon, lon, 1e-8);
        EXPECT_NEAR(f.cep50, d[(count * 50 + 99) / 100 - 1], 1e-3);
        EXPECT_NEAR(f.cep95, d[(count * 95 + 99) / 100 - 1], 1e-3);
        EXPECT_NEAR(f.largest, d.back(), 1e-3);
        EXPECT_NEAR(f.drms2, 2.0 * std::sqrt(squares / n), 1e-3);
        if (alts) {
            ASSERT_TRUE(f.altitudeMean);
            EXPECT_NEAR(*f.altitudeMean, alt, 1e-3);
        }
        EXPECT_GT(f.cep95, 0.0);
    }
}

TEST(AccuracyModel, PlotScaleKeepsCep95AtAboutTwoThirds) {
    const struct {
        double cep95, radius, ring;
    } cases[] = {
        {0.0, 0.1, 0.05},    {1.0, 1.5, 0.5},       {1.01, 2.0, 1.0},  {0.8, 1.2, 0.5},
        {2.0, 3.0, 1.0},     {3.4, 6.0, 2.0},       {5.0, 8.0, 2.0},   {6.0, 10.0, 5.0},
        {0.0123, 0.1, 0.05}, {123.0, 200.0, 100.0}, {kNaN, 0.1, 0.05},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cep95);
        EXPECT_NEAR(AccuracyPlotRadius(c.cep95), c.radius, 1e-12);
        EXPECT_NEAR(AccuracyRingStep(c.radius), c.ring, 1e-12);
        if (c.cep95 >= 0.1) {
            const double fill = c.cep95 / AccuracyPlotRadius(c.cep95);
            EXPECT_GT(fill, 0.5);
            EXPECT_LE(fill, 2.0 / 3.0 + 1e-12);
        }
    }
}

struct ReferenceCase {
    const char* text;
    bool ok;
    double lat, lon;
    std::optional<double> alt;
};

TEST(AccuracyModel, ReferencePositionText) {
    const ReferenceCase cases[] = {
        {"35.6812362,139.7671248", true, 35.6812362, 139.7671248, std::nullopt},
        {" -33.5 , 151.25 , 12.5 ", true, -33.5, 151.25, 12.5},
        {"+90,-180", true, 90.0, -180.0, std::nullopt},
        {"35.6", false, 0, 0, std::nullopt},
        {"35.6,139.7,1,2", false, 0, 0, std::nullopt},
        {"35,6,139,7", false, 0, 0, std::nullopt},  // a comma as decimal separator
        {"91,0", false, 0, 0, std::nullopt},
        {"0,180.5", false, 0, 0, std::nullopt},
        {"nan,0", false, 0, 0, std::nullopt},
        {"1e1,0", false, 0, 0, std::nullopt},
        {"35.6,,", false, 0, 0, std::nullopt},
        {"", false, 0, 0, std::nullopt},
        {"北緯35,139", false, 0, 0, std::nullopt},
    };
    for (const ReferenceCase& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<GeoPosition> p = ParseReferencePosition(c.text);
        ASSERT_EQ(p.has_value(), c.ok);
        if (!p) continue;
        EXPECT_DOUBLE_EQ(p->lat, c.lat);
        EXPECT_DOUBLE_EQ(p->lon, c.lon);
        EXPECT_EQ(p->alt, c.alt);
    }
}

TEST(AccuracyModel, GstDeviationsFromSentences) {
    // The last GST counts; empty fields are none; other sentences and bad
    // checksums are passed over.
    const std::string text =
        "$GPGGA,131519.00,5000.0,N,00800.0,E,1,08,1.0,100.0,M,47.0,M,,*4B\r\n"
        "$GPGST,131519.00,11,,,,0.70,0.49,1.1*53\r\n"
        "$GPGST,131520.00,18,,,,0.90,0.59,1.3*51\r\n";  // bad checksum
    const std::optional<GstDeviations> g = LastGstIn(text);
    ASSERT_TRUE(g);
    EXPECT_DOUBLE_EQ(*g->lat, 0.70);
    EXPECT_DOUBLE_EQ(*g->lon, 0.49);
    EXPECT_DOUBLE_EQ(*g->alt, 1.1);
    const std::optional<GstDeviations> empty = LastGstIn("$GNGST,091419.00,,,,,,,*63\n");
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->lat);
    EXPECT_FALSE(LastGstIn("$GPRMC,\r\n"));
}

TEST(AccuracyModel, RowsOfTheView) {
    CAccuracyModel model;
    std::vector<std::pair<std::string, std::string>> rows = AccuracyRows(model);
    ASSERT_GE(rows.size(), 8u);
    EXPECT_EQ(rows[0], (std::pair<std::string, std::string>{"件数", "0"}));
    EXPECT_EQ(rows[2].second, "-");
    model.AddFix(0, 35.6812363, 139.7671248, 40.0, true);
    model.Claims().hdop.Add(0.8);
    model.Claims().hdop.Add(1.0);
    model.AddFix(90061, 35.6812363, 139.7671248, 42.0, true);
    rows = AccuracyRows(model);
    const auto value = [&rows](const std::string& label) {
        for (const auto& [l, v] : rows)
            if (l == label) return v;
        return std::string("(none)");
    };
    EXPECT_EQ(value("件数"), "2");
    EXPECT_EQ(value("期間"), "1日 01:01:01");
    EXPECT_EQ(value("平均位置"), "35.6812363, 139.7671248");
    EXPECT_EQ(value("CEP50"), "0.000 m");
    EXPECT_EQ(value("高度 平均"), "41.00 m");
    EXPECT_EQ(value("高度 σ"), "1.414 m");
    EXPECT_EQ(value("HDOP"), "0.90");
    EXPECT_EQ(value("水平誤差"), "-");
    EXPECT_EQ(AccuracyMetres(12.345), "12.35 m");
    EXPECT_EQ(AccuracyMetres(1234.56), "1234.6 m");
}

}  // namespace
