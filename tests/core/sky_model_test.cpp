/*
 * Tests how satellite data becomes what a sky view shows: a point in a unit circle, a
 * constellation, a signal fraction, a kind of fix. The snapshot tests fill a MemoryReport by hand
 * or from NMEA text, pass its raw pointer to ReadSkySnapshot and compare the resulting fields. The
 * FixHistory tests skip the report and add hand-made snapshots at chosen times in seconds.
 * CSkyModel joins both halves, so its test checks that Update reaches snapshot and history, and
 * that Clear empties them.
 */
#include "report/sky_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

#include "sensor/memory_report.h"
#include "sensor/sources/common/nmea_parser.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct PositionCase {
    double azimuth, elevation;
    double x, y;
};

TEST(SkyPosition, PlacesNorthUpEastRight) {
    const double h = std::sqrt(0.5);
    // The rows follow r = (90 - elevation) / 90, x = r sin(azimuth), y = -r cos(azimuth), with y
    // growing downwards as on a screen. Elevation 30 gives r = 60 / 90 = 2/3, elevation 60 gives
    // 1/3. Elevation is limited to 0 to 90 first, so -5 gives r = 1 and not 1.06.
    const PositionCase cases[] = {
        {0.0, 90.0, 0.0, 0.0},          // zenith
        {123.0, 90.0, 0.0, 0.0},        // zenith whatever the azimuth
        {0.0, 0.0, 0.0, -1.0},          // north horizon: top
        {90.0, 0.0, 1.0, 0.0},          // east horizon: right
        {180.0, 0.0, 0.0, 1.0},         // south horizon: bottom
        {270.0, 0.0, -1.0, 0.0},        // west horizon: left
        {45.0, 0.0, h, -h},             // north-east quadrant
        {135.0, 0.0, h, h},             // south-east
        {225.0, 0.0, -h, h},            // south-west
        {315.0, 0.0, -h, -h},           // north-west
        {90.0, 30.0, 2.0 / 3.0, 0.0},   // the 30° ring
        {180.0, 60.0, 0.0, 1.0 / 3.0},  // the 60° ring
        {450.0, 0.0, 1.0, 0.0},         // azimuth modulo 360
        {-90.0, 0.0, -1.0, 0.0},        // negative azimuth
        {90.0, -5.0, 1.0, 0.0},         // below the horizon: on it
        {90.0, 95.0, 0.0, 0.0},         // beyond the zenith: at it
        {kNaN, 45.0, 0.0, 0.0},         // nothing known: centre
        {10.0, kNaN, 0.0, 0.0},
    };
    for (const PositionCase& c : cases) {
        const SkyPoint p = SkyPosition(c.azimuth, c.elevation);
        EXPECT_NEAR(c.x, p.x, 1e-12) << "az " << c.azimuth << " el " << c.elevation;
        EXPECT_NEAR(c.y, p.y, 1e-12) << "az " << c.azimuth << " el " << c.elevation;
    }
}

TEST(Constellation, FollowsGpsdNumbering) {
    // Many rows sit at range edges: 32 is GPS and 33 SBAS, 64 SBAS and 65 GLONASS, 336 Galileo and
    // 337 Other. SBAS has two separate ranges, since 97, between 64 and 120, is Other. Zero and
    // negative numbers must give Other as well.
    const struct {
        int id;
        Constellation c;
    } cases[] = {
        {1, Constellation::Gps},       {32, Constellation::Gps},     {33, Constellation::Sbas},
        {64, Constellation::Sbas},     {65, Constellation::Glonass}, {96, Constellation::Glonass},
        {97, Constellation::Other},    {120, Constellation::Sbas},   {158, Constellation::Sbas},
        {193, Constellation::Qzss},    {202, Constellation::Qzss},   {301, Constellation::Galileo},
        {336, Constellation::Galileo}, {401, Constellation::BeiDou}, {444, Constellation::BeiDou},
        {463, Constellation::BeiDou},  {0, Constellation::Other},    {-3, Constellation::Other},
        {337, Constellation::Other},   {500, Constellation::Other},
    };
    for (const auto& c : cases) EXPECT_EQ(c.c, ConstellationOf(c.id)) << c.id;
}

TEST(Constellation, EachHasItsOwnColourAndName) {
    std::set<std::tuple<int, int, int>> colours;
    std::set<std::string_view> names;
    // The cast needs enumerators numbered from 0 to kConstellationCount - 1 without gaps. The sets
    // drop duplicates, so two constellations sharing a colour or a name would leave a set smaller
    // than the count.
    for (std::size_t i = 0; i < kConstellationCount; ++i) {
        const auto c = static_cast<Constellation>(i);
        const SkyColour col = ConstellationColour(c);
        colours.insert({col.r, col.g, col.b});
        names.insert(ConstellationName(c));
    }
    EXPECT_EQ(kConstellationCount, colours.size());
    EXPECT_EQ(kConstellationCount, names.size());
    EXPECT_EQ((SkyColour{0x00, 0x72, 0xB2}), ConstellationColour(Constellation::Gps));
    EXPECT_EQ("みちびき", ConstellationName(Constellation::Qzss));
}

TEST(SignalFraction, ScalesToFiftyAndClips) {
    EXPECT_DOUBLE_EQ(0.0, SignalFraction(0.0));
    EXPECT_DOUBLE_EQ(0.0, SignalFraction(-4.0));
    EXPECT_DOUBLE_EQ(0.0, SignalFraction(kNaN));
    EXPECT_DOUBLE_EQ(0.5, SignalFraction(25.0));
    EXPECT_DOUBLE_EQ(1.0, SignalFraction(50.0));
    EXPECT_DOUBLE_EQ(1.0, SignalFraction(63.0));
}

// A report with satellites in view given as parallel arrays.
ComPtr<MemoryReport> SkyReport(const std::vector<std::int32_t>& prns, const std::vector<double>& el,
                               const std::vector<double>& az, const std::vector<double>& snr,
                               const std::vector<std::int32_t>& used) {
    // One index in prns, el, az and snr describes one satellite, while used is a separate list of
    // satellite numbers. The lengths are not compared here, so a test can pass arrays that end
    // early.
    auto r = MemoryReport::Create();
    r->SetInt32Vector(SENSOR_DATA_TYPE_SATELLITES_IN_VIEW_PRNS, prns);
    r->SetDoubleVector(SENSOR_DATA_TYPE_SATELLITES_IN_VIEW_ELEVATION, el);
    r->SetDoubleVector(SENSOR_DATA_TYPE_SATELLITES_IN_VIEW_AZIMUTH, az);
    r->SetDoubleVector(SENSOR_DATA_TYPE_SATELLITES_IN_VIEW_STN_RATIO, snr);
    r->SetInt32Vector(SENSOR_DATA_TYPE_SATELLITES_USED_PRNS, used);
    return r;
}

TEST(SkySnapshot, SortsByConstellationThenNumberAndMarksUsed) {
    // GLONASS, Galileo, GPS, BeiDou, QZSS, SBAS and GPS again, mixed up.
    auto r = SkyReport({70, 305, 12, 419, 194, 33, 3}, {10, 20, 30, 40, 50, 60, 70},
                       {100, 110, 120, 130, 140, 150, 160}, {31, 32, 33, 34, 35, 36, 0}, {12, 305, 419, 0});
    const SkySnapshot s = ReadSkySnapshot(r.Get());
    ASSERT_EQ(7u, s.satellites.size());
    // The constellation decides before the number: sorted by number alone, SBAS 33 would come
    // third and QZSS 194 before Galileo 305.
    const std::int32_t order[] = {3, 12, 70, 305, 419, 194, 33};
    for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(order[i], s.satellites[i].id) << i;

    // Satellite 12 was third in the input, so its values must be the third of each array. This
    // catches a sort that moves the numbers but leaves the other values behind.
    const SkySatellite& gps12 = s.satellites[1];
    EXPECT_EQ(Constellation::Gps, gps12.system);
    EXPECT_TRUE(gps12.used);
    EXPECT_EQ(SatelliteMark::Filled, gps12.Mark());
    EXPECT_DOUBLE_EQ(30.0, gps12.elevation);
    EXPECT_DOUBLE_EQ(120.0, gps12.azimuth);
    EXPECT_DOUBLE_EQ(33.0, gps12.snr);

    const SkySatellite& glonass = s.satellites[2];
    EXPECT_FALSE(glonass.used);
    EXPECT_EQ(SatelliteMark::Hollow, glonass.Mark());
    EXPECT_EQ(3u, s.UsedInView());
    // No count given: the used numbers are counted, the empty slot not.
    EXPECT_EQ(3, s.usedCount);
}

TEST(SkySnapshot, ShortArraysAndUnlocatedSatellites) {
    // The azimuth array ends early; satellite 7 has no place yet (0, 0);
    // slot 0 is empty; satellite 9 comes twice (two signals).
    auto r = SkyReport({5, 7, 0, 9, 9, 11}, {45, 0, 0, 20, 20, 15}, {90, 0, 0, 200, 200}, {40, 22, 0, 18, 41}, {});
    const SkySnapshot s = ReadSkySnapshot(r.Get());
    // Six slots leave four satellites: the slot numbered 0 is dropped and the two entries for 9
    // become one.
    ASSERT_EQ(4u, s.satellites.size());
    EXPECT_TRUE(s.satellites[0].placed);   // 5
    // Elevation 0 with azimuth 0 is read as no position, so a satellite exactly there would count
    // as unplaced too. Its signal is still kept.
    EXPECT_FALSE(s.satellites[1].placed);  // 7: not located
    EXPECT_DOUBLE_EQ(22.0, s.satellites[1].snr);
    EXPECT_EQ(9, s.satellites[2].id);
    EXPECT_DOUBLE_EQ(41.0, s.satellites[2].snr);  // the stronger signal
    EXPECT_FALSE(s.satellites[3].placed);         // 11: no azimuth
    EXPECT_DOUBLE_EQ(0.0, s.satellites[3].snr);   // no signal value
    // The used list is present but empty, which gives 0; a report without the list gives -1, as
    // the next test shows.
    EXPECT_EQ(0, s.usedCount);
}

TEST(SkySnapshot, AbsentValuesStayNotGiven) {
    auto r = MemoryReport::Create();
    const SkySnapshot empty = ReadSkySnapshot(r.Get());
    EXPECT_TRUE(empty.satellites.empty());
    // Negative stands for not given, so that a real 0, such as no satellite used, stays distinct.
    EXPECT_EQ(-1, empty.usedCount);
    EXPECT_LT(empty.hdop, 0.0);
    EXPECT_LT(empty.errorRadius, 0.0);
    EXPECT_EQ(FixKind::Unknown, empty.fix);

    r->SetInt(SENSOR_DATA_TYPE_SATELLITES_USED_COUNT, 9);
    r->SetDouble(SENSOR_DATA_TYPE_HORIZONAL_DILUTION_OF_PRECISION, 0.9);
    r->SetDouble(SENSOR_DATA_TYPE_ERROR_RADIUS_METERS, kNaN);
    const SkySnapshot given = ReadSkySnapshot(r.Get());
    EXPECT_EQ(9, given.usedCount);
    EXPECT_DOUBLE_EQ(0.9, given.hdop);
    EXPECT_LT(given.errorRadius, 0.0);

    const SkySnapshot none = ReadSkySnapshot(nullptr);
    EXPECT_TRUE(none.satellites.empty());
}

TEST(FixKind, FromWhatTheReportCarries) {
    struct Case {
        int quality;  // -1: absent
        int status;   // -1: absent
        bool position, altitude;
        FixKind expected;
    };
    // The quality is looked at first, then the status, then the position and altitude. Qualities 1
    // and 3 say only that there is a fix, so the altitude chooses between 2D and 3D; the others
    // name their kind. Status 1 needs a position as well: without one the result is NoFix, while a
    // report with none of these fields gives Unknown.
    const Case cases[] = {
        {0, -1, true, true, FixKind::NoFix},      {1, -1, true, false, FixKind::Fix2D},
        {1, -1, true, true, FixKind::Fix3D},      {2, -1, true, true, FixKind::Dgps},
        {3, -1, true, true, FixKind::Fix3D},      {4, -1, true, true, FixKind::RtkFixed},
        {5, -1, true, true, FixKind::RtkFloat},   {6, -1, true, true, FixKind::DeadReckoning},
        {7, -1, true, true, FixKind::Manual},     {8, -1, true, true, FixKind::Simulated},
        {-1, 2, true, true, FixKind::NoFix},                                           // RMC only, status V
        {-1, 1, true, false, FixKind::Fix2D},                                          // RMC only, status A
        {-1, 1, false, false, FixKind::NoFix},                                         // valid, yet no position
        {-1, -1, true, true, FixKind::Fix3D},                                          // position and altitude only
        {-1, -1, false, false, FixKind::Unknown}, {0, 1, true, true, FixKind::NoFix},  // the quality wins
    };
    for (const Case& c : cases) {
        auto r = MemoryReport::Create();
        if (c.quality >= 0) r->SetInt(SENSOR_DATA_TYPE_FIX_QUALITY, c.quality);
        if (c.status >= 0) r->SetInt(SENSOR_DATA_TYPE_GPS_STATUS, c.status);
        if (c.position) {
            r->SetDouble(SENSOR_DATA_TYPE_LATITUDE_DEGREES, 35.0);
            r->SetDouble(SENSOR_DATA_TYPE_LONGITUDE_DEGREES, 139.0);
        }
        if (c.altitude) r->SetDouble(SENSOR_DATA_TYPE_ALTITUDE_SEALEVEL_METERS, 12.0);
        EXPECT_EQ(c.expected, ReadSkySnapshot(r.Get()).fix)
            << "quality " << c.quality << " status " << c.status << " pos " << c.position << " alt " << c.altitude;
    }
    // The fix type field when there is no quality: 4 is RTK.
    auto r = MemoryReport::Create();
    r->SetInt(SENSOR_DATA_TYPE_FIX_TYPE, 4);
    EXPECT_EQ(FixKind::RtkFixed, ReadSkySnapshot(r.Get()).fix);
    EXPECT_EQ("3D測位", FixKindText(FixKind::Fix3D));
    EXPECT_EQ("測位なし", FixKindText(FixKind::NoFix));
}

SkySnapshot Used(int used, double hdop = -1.0) {
    SkySnapshot s;
    s.usedCount = used;
    s.hdop = hdop;
    return s;
}

TEST(FixHistory, KeepsTenMinutesOneSamplePerSecond) {
    FixHistory h;
    EXPECT_TRUE(h.Empty());
    h.Add(1000.2, Used(4));
    h.Add(1000.9, Used(5));  // same second: the latest counts
    ASSERT_EQ(1u, h.Size());
    EXPECT_EQ(5, h.Newest().used);

    h.Add(1001.0, Used(6));
    h.Add(1600.0, Used(7));  // exactly ten minutes after the first
    ASSERT_EQ(3u, h.Size());
    EXPECT_EQ(1000, h.At(0).second);

    // 1601.5 counts as second 1601. Second 1000 is now 601 s old and goes; 1001 is exactly 600 s
    // old and stays. Left are 1001, 1600 and 1601, so seconds without a sample are not filled in.
    h.Add(1601.5, Used(8));  // the first sample is now older than ten minutes
    ASSERT_EQ(3u, h.Size());
    EXPECT_EQ(1001, h.At(0).second);
    EXPECT_EQ(8, h.Newest().used);
    EXPECT_EQ(8, h.MaxUsed());

    h.Add(5000.0, Used(9, 1.5));  // after a long pause only the new sample is left
    ASSERT_EQ(1u, h.Size());
    EXPECT_DOUBLE_EQ(1.5, h.MaxHdop());
    EXPECT_LT(h.MaxErrorRadius(), 0.0);
}

TEST(FixHistory, StaysBoundedAndOrderedOverManyWraps) {
    FixHistory h;
    // Two samples fall in each second, from 0 to 2499.5 s, so the newest second is 2499 and the
    // oldest kept is 2499 - 600 = 1899.
    for (int i = 0; i < 5000; ++i) h.Add(i * 0.5, Used(i % 40));
    // 2500 seconds passed; the last 601 seconds (both ends counted) remain.
    ASSERT_EQ(static_cast<std::size_t>(FixHistory::kHistorySeconds + 1), h.Size());
    for (std::size_t i = 1; i < h.Size(); ++i) EXPECT_EQ(h.At(i - 1).second + 1, h.At(i).second);
    EXPECT_EQ(2499, h.Newest().second);
    // A clock that steps back counts as the newest second.
    h.Add(10.0, Used(3));
    EXPECT_EQ(2499, h.Newest().second);
    // The late sample replaces the one of second 2499 instead of being added, which keeps the
    // seconds ascending.
    EXPECT_EQ(3, h.Newest().used);
    h.Clear();
    EXPECT_TRUE(h.Empty());
    // Times no clock gives are clamped, never undefined.
    h.Add(1e300, Used(1));
    // Converting a double outside the integer type's range is undefined in C++, so the limit has
    // to be applied before the conversion. 1e300 and infinity end at the same second, and NaN then
    // replaces that sample.
    h.Add(std::numeric_limits<double>::infinity(), Used(2));
    h.Add(kNaN, Used(3));
    EXPECT_EQ(1u, h.Size());
    EXPECT_EQ(3, h.Newest().used);
}

TEST(SkyModel, UpdateKeepsSnapshotAndHistory) {
    CSkyModel m;
    EXPECT_FALSE(m.HasData());
    auto r = SkyReport({3, 70}, {40, 50}, {10, 20}, {30, 40}, {3});
    r->SetInt(SENSOR_DATA_TYPE_SATELLITES_USED_COUNT, 1);
    m.Update(r.Get(), 10.0);
    m.Update(r.Get(), 11.0);
    m.Update(r.Get(), 11.5, false);  // fetched again on demand: snapshot only
    EXPECT_TRUE(m.HasData());
    // An update replaces the snapshot, so there are two satellites and not four, while seconds 10
    // and 11 each add a history sample.
    EXPECT_EQ(2u, m.Snapshot().satellites.size());
    EXPECT_EQ(2u, m.History().Size());
    m.Clear();
    EXPECT_FALSE(m.HasData());
    EXPECT_TRUE(m.Snapshot().satellites.empty());
    EXPECT_TRUE(m.History().Empty());
}

// The reports of gpsd's source are read alike: SkySnapshot.FromGpsdReports,
// with the gpsd source's tests (they link libgps).
TEST(SkySnapshot, FromNmeaReports) {
    // Only GGA carries a time; the other sentences join its epoch. Its quality 1 with altitude
    // 83.1 gives Fix3D, its count 02 gives two used satellites, and GSA names 10 and 18 as those.
    const char* text =
        "$GPGGA,223745.00,3806.62964,N,12237.61382,W,1,02,0.54,83.1,M,-29.5,M,,*58\n"
        "$GPGSA,A,3,10,18,,,,,,,,,,,0.99,0.54,0.83*00\n"
        "$GPGSV,1,1,02,10,30,225,36,18,68,358,40*74\n"
        "$GLGSV,1,1,01,67,55,052,40*56\n";
    const std::vector<NmeaEpoch> epochs = ParseNmeaEpochs(text);
    ASSERT_EQ(1u, epochs.size());
    const SkySnapshot s = ReadSkySnapshot(BuildNmeaReport(epochs[0], NmeaEpochTimestamp(epochs[0])).Get());
    ASSERT_EQ(3u, s.satellites.size());
    EXPECT_EQ(Constellation::Gps, s.satellites[0].system);
    EXPECT_TRUE(s.satellites[1].used);
    EXPECT_EQ(Constellation::Glonass, s.satellites[2].system);
    EXPECT_FALSE(s.satellites[2].used);
    EXPECT_DOUBLE_EQ(52.0, s.satellites[2].azimuth);
    EXPECT_EQ(2, s.usedCount);
    EXPECT_EQ(FixKind::Fix3D, s.fix);
}

}  // namespace
