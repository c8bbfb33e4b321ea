// The outputs beside the position file and the NMEA log that map tools and
// the live page read: the fix values they show, the live page's script file
// and the GPX track.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "report/fix_values.h"
#include "report/gpx_track.h"
#include "report/live_page.h"
#include "report/report_processor.h"
#include "sensor/memory_report.h"
#include "support/test_time.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

class RecordingProcessor : public CReportProcessor {
public:
    std::string log;
    BOOL nmeaChecked = TRUE;

protected:
    void AppendLog(std::string_view text) override { log += text; }
    BOOL IsNmeaLogChecked() override { return nmeaChecked; }
    BOOL IsDetailWindowOpen() override { return FALSE; }
    void SetDetailText(const std::string&) override {}
};

std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs a command through the shell; its exit status (-1 when it could not
// be run).
int RunCommand(const std::string& command) {
    const int status = std::system(command.c_str());
    return status == -1 || !WIFEXITED(status) ? -1 : WEXITSTATUS(status);
}

std::string Quote(const fs::path& p) { return "'" + p.string() + "'"; }

CPropList AllFields() {
    CPropList list;
#define ZANTROPE_SET(name, pid) list.name = TRUE;
    ZANTROPE_LOCATION_KEYS(ZANTROPE_SET)
#undef ZANTROPE_SET
    return list;
}

struct FixSample {
    SYSTEMTIME stamp;
    double lat;
    double lon;
    double ele;
};

ComPtr<MemoryReport> FullFix(const FixSample& f) {
    auto r = MemoryReport::Create();
    r->SetTimestamp(f.stamp);
    r->SetDouble(SENSOR_DATA_TYPE_LATITUDE_DEGREES, f.lat);
    r->SetDouble(SENSOR_DATA_TYPE_LONGITUDE_DEGREES, f.lon);
    r->SetDouble(SENSOR_DATA_TYPE_ALTITUDE_SEALEVEL_METERS, f.ele);
    r->SetInt(SENSOR_DATA_TYPE_FIX_QUALITY, 1);
    r->SetInt(SENSOR_DATA_TYPE_SATELLITES_USED_COUNT, 9);
    r->SetDouble(SENSOR_DATA_TYPE_HORIZONAL_DILUTION_OF_PRECISION, 0.9);
    r->SetDouble(SENSOR_DATA_TYPE_VERTICAL_DILUTION_OF_PRECISION, 1.4);
    r->SetDouble(SENSOR_DATA_TYPE_POSITION_DILUTION_OF_PRECISION, 1.7);
    r->SetDouble(SENSOR_DATA_TYPE_SPEED_KNOTS, 10.0);
    r->SetDouble(SENSOR_DATA_TYPE_TRUE_HEADING_DEGREES, 271.5);
    return r;
}

}  // namespace

// ---- fix values --------------------------------------------------------

TEST(FixValues, KnownOnlyWhenSupportedPresentAndFinite) {
    auto r = MemoryReport::Create();
    r->SetDouble(SENSOR_DATA_TYPE_LATITUDE_DEGREES, 35.5);
    r->SetDouble(SENSOR_DATA_TYPE_LONGITUDE_DEGREES, 139.25);
    r->SetDouble(SENSOR_DATA_TYPE_SPEED_KNOTS, std::nan(""));
    r->SetDouble(SENSOR_DATA_TYPE_HORIZONAL_DILUTION_OF_PRECISION, 0.8);  // flag cleared below
    r->SetInt(SENSOR_DATA_TYPE_SATELLITES_USED_COUNT, 7);
    r->SetDouble(SENSOR_DATA_TYPE_ALTITUDE_ANTENNA_SEALEVEL_METERS, -3.5);
    r->SetDouble(SENSOR_DATA_TYPE_ALTITUDE_SEALEVEL_METERS, 12.0);
    CPropList list = AllFields();
    list.HORIZONAL_DILUTION_OF_PRECISION = FALSE;

    const FixValues f = ReadFixValues(r.Get(), list);
    EXPECT_EQ(35.5, f.latitude.value_or(0));
    EXPECT_EQ(139.25, f.longitude.value_or(0));
    EXPECT_FALSE(f.speedKnots);  // NaN
    EXPECT_FALSE(f.hdop);        // not supported
    EXPECT_FALSE(f.vdop);        // missing: unknown, not 0
    EXPECT_FALSE(f.fixQuality);
    EXPECT_EQ(7, f.satellitesUsed.value_or(-1));
    EXPECT_EQ(-3.5, f.elevation.value_or(0));  // the antenna's height first, below sea level too
    EXPECT_TRUE(f.HasPosition());

    r->SetInt(SENSOR_DATA_TYPE_FIX_QUALITY, 0);
    EXPECT_FALSE(ReadFixValues(r.Get(), list).HasPosition());  // "no fix" says the position is not one
    r->SetInt(SENSOR_DATA_TYPE_FIX_QUALITY, 1);
    r->SetDouble(SENSOR_DATA_TYPE_LATITUDE_DEGREES, 91.0);
    EXPECT_FALSE(ReadFixValues(r.Get(), list).HasPosition());
}

TEST(FixValues, IsoUtcTime) {
    EXPECT_EQ("2016-10-02T15:30:00.250Z",
              FormatIsoUtc(OleDate::FromSystemTime(MakeStamp(2016, 10, 2, 15, 30, 0, 0)), 250));
    EXPECT_EQ("", FormatIsoUtc(OleDate::FromSystemTime(SYSTEMTIME{}), 0));  // a zeroed stamp is no time
}

// ---- live page ---------------------------------------------------------

TEST(LiveTrack, StaysBoundedKeepsTheWholeSessionAndEndsAtTheNewestFix) {
    LiveTrack track(8);
    for (int i = 0; i < 100; ++i) track.Add(i, 0.0);
    const auto points = track.Points();
    ASSERT_LE(points.size(), 9u);
    EXPECT_EQ(0.0, points.front().lat);  // the start of the session
    EXPECT_EQ(99.0, points.back().lat);  // and where it is now
    for (std::size_t i = 1; i < points.size(); ++i) EXPECT_LT(points[i - 1].lat, points[i].lat);
    // The JSON kept up as points come and go says the same.
    std::string expected = "[";
    for (std::size_t i = 0; i < points.size(); ++i)
        expected += (i ? ",[" : "[") + std::to_string(static_cast<int>(points[i].lat)) + ".0000000,0.0000000]";
    expected += "]";
    std::string json;
    track.AppendJson(json);
    EXPECT_EQ(expected, json);

    track.Clear();
    EXPECT_TRUE(track.Points().empty());
    track.Add(std::nan(""), 1.0);
    EXPECT_TRUE(track.Points().empty());
}

TEST(LivePage, ScriptText) {
    LiveTrack track;
    track.Add(35.5, 139.25);
    track.Add(35.5001, 139.2502);
    LivePosition p;
    p.lat = 35.5001;
    p.lon = 139.2502;
    p.hasFix = true;
    p.time = "2016-10-02T15:30:01.000Z";
    p.written = "2016-10-02T15:30:01.120Z";
    p.speedKnots = 12.25;
    p.courseDegrees = std::nan("");  // not a number: null, never NaN in the script
    p.satellites = 8;
    EXPECT_EQ(
        "zantropePosition({\"lat\":35.500100000,\"lon\":139.250200000,\"fix\":true,"
        "\"time\":\"2016-10-02T15:30:01.000Z\",\"written\":\"2016-10-02T15:30:01.120Z\","
        "\"speedKnots\":12.250,\"course\":null,\"elevation\":null,\"satellites\":8,"
        "\"track\":[[35.5000000,139.2500000],[35.5001000,139.2502000]],\"trip\":null});\n",
        LivePageScriptText(p, track));
    // The trip, once there is one, with a fixed number of decimals.
    p.trip = LiveTrip{1234.5678, 95.25, 46.66666, 54.0};
    const std::string withTrip = LivePageScriptText(p, track);
    EXPECT_NE(
        std::string::npos,
        withTrip.find(",\"trip\":{\"distance\":1234.57,\"moving\":95.250,\"average\":46.67,\"highest\":54.00}});\n"))
        << withTrip;
    // Not a number anywhere in it: no trip rather than NaN in the script.
    p.trip->average = std::nan("");
    EXPECT_NE(std::string::npos, LivePageScriptText(p, track).find(",\"trip\":null});\n"));
    EXPECT_EQ(
        "zantropePosition({\"lat\":0.000000000,\"lon\":0.000000000,\"fix\":false,\"time\":null,"
        "\"written\":null,\"speedKnots\":null,\"course\":null,\"elevation\":null,\"satellites\":null,"
        "\"track\":[],\"trip\":null});\n",
        LivePageScriptText(LivePosition{}, LiveTrack{}));
    EXPECT_EQ("/a/b/~pos.js", LivePageScriptPath("/a/b/~pos.txt"));
}

TEST(LivePage, WrittenWithThePositionFileForEveryReport) {
    TempDir dir;
    RecordingProcessor p;
    p.nmeaChecked = FALSE;
    p.SetTimeZoneBias(BiasToSpan(-540));
    p.SetPositionFilePath((fs::path(dir.Path()) / "~pos.txt").string());
    CPropList fields;
    fields.LATITUDE_DEGREES = TRUE;
    fields.LONGITUDE_DEGREES = TRUE;
    p.SetSupportedFields(fields);
    p.PrepareReceiving("", fs::path(dir.Path()).string());

    auto fix = [](int second, double lat) {
        auto r = MemoryReport::Create();
        r->SetTimestamp(MakeStamp(2016, 10, 2, 15, 30, second, 500));
        r->SetDouble(SENSOR_DATA_TYPE_LATITUDE_DEGREES, lat);
        r->SetDouble(SENSOR_DATA_TYPE_LONGITUDE_DEGREES, 139.25);
        return r;
    };
    p.HandleReport(fix(0, 35.5).Get(), FALSE, TRUE);
    const std::string first = ReadFile(fs::path(dir.Path()) / "~pos.js");
    EXPECT_NE(std::string::npos, first.find("\"lat\":35.500000000,\"lon\":139.250000000,\"fix\":true,"
                                            "\"time\":\"2016-10-02T15:30:00.500Z\""));
    EXPECT_NE(std::string::npos, first.find("\"speedKnots\":null"));  // nothing to work it out from yet

    // One second and about 111 m further north: about 216 knots due north,
    // worked out from the two fixes as the sensor gives no speed.
    p.HandleReport(fix(1, 35.501).Get(), FALSE, TRUE);
    const std::string second = ReadFile(fs::path(dir.Path()) / "~pos.js");
    EXPECT_EQ("35.501000, 139.250000\r\n", ReadFile(fs::path(dir.Path()) / "~pos.txt"));  // unchanged bytes
    const std::smatch m = [&] {
        std::smatch out;
        std::regex_search(second, out, std::regex("\"speedKnots\":([0-9.]+),\"course\":([0-9.]+)"));
        return out;
    }();
    ASSERT_EQ(3u, m.size()) << second;
    EXPECT_NEAR(215.8, std::stod(m[1]), 1.0);
    EXPECT_EQ(0.0, std::stod(m[2]));
    EXPECT_NE(std::string::npos, second.find("\"track\":[[35.5000000,139.2500000],[35.5010000,139.2500000]]"));

    // A status check rewrites both files with its position but adds nothing
    // to the track; no temporary file is left behind.
    p.HandleReport(fix(1, 36.0).Get(), TRUE, FALSE);
    const std::string third = ReadFile(fs::path(dir.Path()) / "~pos.js");
    EXPECT_NE(std::string::npos, third.find("\"lat\":36.000000000"));
    EXPECT_NE(std::string::npos, third.find("\"track\":[[35.5000000,139.2500000],[35.5010000,139.2500000]]"));
    int files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(fs::path(dir.Path()))) ++files;
    EXPECT_EQ(2, files);

    // A new start of receiving starts a new track.
    p.PrepareReceiving("", fs::path(dir.Path()).string());
    p.HandleReport(fix(5, 35.6).Get(), FALSE, TRUE);
    EXPECT_NE(std::string::npos,
              ReadFile(fs::path(dir.Path()) / "~pos.js").find("\"track\":[[35.6000000,139.2500000]]"));
}

// The trip of the receiving run in the script file: none while the receiver
// stands, then the steps of its drive with the receiver's own speed as the
// highest; a new start of receiving starts it again.
TEST(LivePage, CarriesTheTripOfTheRun) {
    TempDir dir;
    RecordingProcessor p;
    p.nmeaChecked = FALSE;
    p.SetTimeZoneBias(BiasToSpan(-540));
    p.SetPositionFilePath((fs::path(dir.Path()) / "~pos.txt").string());
    CPropList fields;
    fields.LATITUDE_DEGREES = TRUE;
    fields.LONGITUDE_DEGREES = TRUE;
    fields.SPEED_KNOTS = TRUE;
    p.SetSupportedFields(fields);
    p.PrepareReceiving("", fs::path(dir.Path()).string());

    // One fix a second, 0.0002 degrees (about 22 m) north each at 43.2 knots
    // (22.2 m/s) after 5 s at rest.
    auto fix = [&p](int second, double lat, double knots) {
        auto r = MemoryReport::Create();
        r->SetTimestamp(MakeStamp(2016, 10, 2, 15, 30, second, 0));
        r->SetDouble(SENSOR_DATA_TYPE_LATITUDE_DEGREES, lat);
        r->SetDouble(SENSOR_DATA_TYPE_LONGITUDE_DEGREES, 139.25);
        r->SetDouble(SENSOR_DATA_TYPE_SPEED_KNOTS, knots);
        p.HandleReport(r.Get(), FALSE, TRUE);
    };
    const fs::path js = fs::path(dir.Path()) / "~pos.js";
    for (int s = 0; s < 5; ++s) fix(s, 35.5, 0.1);
    EXPECT_NE(std::string::npos, ReadFile(js).find(",\"trip\":null});"));
    for (int s = 5; s < 15; ++s) fix(s, 35.5 + 0.0002 * (s - 4), 43.2);
    const std::string text = ReadFile(js);
    std::smatch m;
    ASSERT_TRUE(
        std::regex_search(text, m,
                          std::regex(",\"trip\":\\{\"distance\":([0-9]+\\.[0-9]{2}),\"moving\":([0-9]+\\.[0-9]{3}),"
                                     "\"average\":([0-9]+\\.[0-9]{2}),\"highest\":([0-9]+\\.[0-9]{2})\\}\\}\\);\n$")))
        << text;
    // Ten steps of 0.0002 degrees at 35.5 degrees north, 22.19 m each.
    EXPECT_NEAR(221.9, std::stod(m[1]), 0.1);
    EXPECT_EQ("10.000", m[2].str());
    EXPECT_NEAR(79.9, std::stod(m[3]), 0.1);
    EXPECT_EQ("80.01", m[4].str());  // 43.2 knots in km/h

    p.PrepareReceiving("", fs::path(dir.Path()).string());
    fix(20, 35.6, 43.2);
    EXPECT_NE(std::string::npos, ReadFile(js).find(",\"trip\":null});"));
}

// ---- GPX track ---------------------------------------------------------

TEST(GpxTrack, PointTextCarriesEveryKnownValueInSchemaOrder) {
    GpxPoint point;
    point.lat = 35.681236;
    point.lon = -139.767125;
    point.time = "2009-07-05T03:04:05.678Z";
    point.values.elevation = 41.3;
    point.values.fixQuality = 2;
    point.values.satellitesUsed = 8;
    point.values.hdop = 0.9;
    point.values.vdop = 1.25;
    point.values.pdop = 1.5;
    point.values.speedKnots = 10.0;
    point.values.courseDegrees = 87.5;
    EXPECT_EQ(
        "<trkpt lat=\"35.681236000\" lon=\"-139.767125000\"><ele>41.300</ele>"
        "<time>2009-07-05T03:04:05.678Z</time><fix>dgps</fix><sat>8</sat><hdop>0.90</hdop>"
        "<vdop>1.25</vdop><pdop>1.50</pdop><extensions><gpxtpx:TrackPointExtension>"
        "<gpxtpx:speed>5.144</gpxtpx:speed><gpxtpx:course>87.50</gpxtpx:course>"
        "</gpxtpx:TrackPointExtension></extensions></trkpt>\n",
        GpxTrackPointText(point));

    GpxPoint bare;
    bare.lat = 1.0;
    bare.lon = 2.0;
    EXPECT_EQ("<trkpt lat=\"1.000000000\" lon=\"2.000000000\"></trkpt>\n", GpxTrackPointText(bare));
}

TEST(GpxTrack, FixTypes) {
    struct Case {
        std::optional<std::int32_t> quality;
        std::optional<double> elevation;
        const char* fix;
    };
    for (const Case& c :
         {Case{std::nullopt, 1.0, ""}, Case{0, 1.0, "none"}, Case{1, std::nullopt, "2d"}, Case{1, 1.0, "3d"},
          Case{4, 1.0, "3d"}, Case{2, 1.0, "dgps"}, Case{3, 1.0, "pps"}, Case{6, 1.0, ""}, Case{8, 1.0, ""}}) {
        FixValues v;
        v.fixQuality = c.quality;
        v.elevation = c.elevation;
        EXPECT_EQ(c.fix, GpxFixType(v)) << c.quality.value_or(-1);
    }
    EXPECT_EQ("/a/nmea_20161003_003000.gpx", GpxPathForNmeaLog("/a/nmea_20161003_003000.log"));
}

// The processor writes the track beside the NMEA log; the file is a closed,
// well-formed document after every fix (xmllint), a new segment follows a
// stop and start or a gap, and GPSBabel reads back the same points, times
// and elevations.
TEST(GpxTrack, BesideTheNmeaLogWellFormedAfterEveryFixAndReadBackByGpsBabel) {
    ASSERT_EQ(0, RunCommand("command -v xmllint >/dev/null && command -v gpsbabel >/dev/null"))
        << "xmllint (libxml2-utils) and gpsbabel are needed (tools/install-deps.sh installs them)";
    TempDir dir;
    RecordingProcessor p;
    p.SetTimeZoneBias(BiasToSpan(-540));
    p.SetPositionFilePath((fs::path(dir.Path()) / "~pos.txt").string());
    CPropList fields = AllFields();
    fields.NMEA_SENTENCE = FALSE;
    p.SetSupportedFields(fields);

    const std::vector<std::vector<FixSample>> runs = {
        {{MakeStamp(2016, 10, 2, 15, 30, 0, 0), 35.681236, 139.767125, 41.3},
         {MakeStamp(2016, 10, 2, 15, 30, 1, 250), 35.681301, 139.767002, 41.9},
         // more than a minute later: a new segment
         {MakeStamp(2016, 10, 2, 15, 32, 0, 0), -33.856784, 151.215297, -2.5}},
        // receiving stopped and started again: a new segment
        {{MakeStamp(2016, 10, 2, 15, 40, 0, 999), 51.477928, -0.001545, 45.0}},
    };
    std::vector<FixSample> all;
    const fs::path gpx = fs::path(dir.Path()) / "nmea_20161003_003000.gpx";
    for (const auto& run : runs) {
        p.PrepareReceiving(fs::path(dir.Path()).string(), fs::path(dir.Path()).string());
        for (const FixSample& f : run) {
            p.HandleReport(FullFix(f).Get(), FALSE, TRUE);
            p.HandleReport(FullFix(f).Get(), FALSE, TRUE);  // the same time again: no second point
            ASSERT_EQ(0, RunCommand("xmllint --noout " + Quote(gpx))) << ReadFile(gpx);
            all.push_back(f);
        }
    }
    EXPECT_TRUE(fs::exists(fs::path(dir.Path()) / "nmea_20161003_003000.log"));
    EXPECT_EQ(std::string::npos, p.log.find("GPX"));

    const std::string text = ReadFile(gpx);
    auto count = [&](const std::string& s) {
        int n = 0;
        for (std::size_t at = text.find(s); at != std::string::npos; at = text.find(s, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(4, count("<trkpt "));
    EXPECT_EQ(3, count("<trkseg>"));
    EXPECT_EQ(0u, text.rfind("<?xml", 0));
    EXPECT_TRUE(text.ends_with(GpxTrackWriter::Tail()));

    const fs::path back = fs::path(dir.Path()) / "back.gpx";
    ASSERT_EQ(0, RunCommand("gpsbabel -t -i gpx -f " + Quote(gpx) + " -o gpx -F " + Quote(back)));
    const std::string babel = ReadFile(back);
    const std::regex pointRe(
        "<trkpt lat=\"([-0-9.]+)\" lon=\"([-0-9.]+)\">\\s*<ele>([-0-9.]+)</ele>\\s*<time>([^<]+)</time>");
    std::vector<std::smatch> points;
    for (auto it = std::sregex_iterator(babel.begin(), babel.end(), pointRe); it != std::sregex_iterator(); ++it)
        points.push_back(*it);
    ASSERT_EQ(all.size(), points.size()) << babel;
    const char* times[] = {"2016-10-02T15:30:00Z", "2016-10-02T15:30:01.250Z", "2016-10-02T15:32:00Z",
                           "2016-10-02T15:40:01Z"};  // 999 ms counts as the next second, as everywhere
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_NEAR(all[i].lat, std::stod(points[i][1]), 1e-9);
        EXPECT_NEAR(all[i].lon, std::stod(points[i][2]), 1e-9);
        EXPECT_NEAR(all[i].ele, std::stod(points[i][3]), 1e-6);
        EXPECT_EQ(times[i], points[i][4].str());
    }
    int segments = 0;
    for (std::size_t at = babel.find("<trkseg>"); at != std::string::npos; at = babel.find("<trkseg>", at + 1))
        ++segments;
    EXPECT_EQ(3, segments);
}

TEST(GpxTrack, ContinuesAFileOfAnEarlierRunAndLeavesForeignFilesAlone) {
    TempDir dir;
    GpxPoint point;
    point.lat = 1.0;
    point.lon = 2.0;
    const fs::path path = fs::path(dir.Path()) / "t.gpx";
    {
        GpxTrackWriter first;
        ASSERT_TRUE(first.Append(path.string(), point));
    }
    GpxTrackWriter second;  // a new run of the program
    ASSERT_TRUE(second.Append(path.string(), point));
    const std::string text = ReadFile(path);
    EXPECT_NE(std::string::npos, text.find("</trkpt>\n</trkseg>\n<trkseg>\n<trkpt"));
    EXPECT_TRUE(text.ends_with(GpxTrackWriter::Tail()));

    // Not a file this writer made (or one cut short): never written into.
    const fs::path foreign = fs::path(dir.Path()) / "foreign.gpx";
    std::ofstream(foreign) << "<gpx>something else</gpx>\n";
    EXPECT_FALSE(second.Append(foreign.string(), point));
    EXPECT_EQ("<gpx>something else</gpx>\n", ReadFile(foreign));
    EXPECT_FALSE(second.Append((fs::path(dir.Path()) / "missing" / "t.gpx").string(), point));
}

TEST(GpxTrack, AnUnwritableFolderIsReportedOnceNotForEveryFix) {
    TempDir dir;
    RecordingProcessor p;
    p.SetPositionFilePath((fs::path(dir.Path()) / "~pos.txt").string());
    CPropList fields = AllFields();
    fields.NMEA_SENTENCE = FALSE;
    p.SetSupportedFields(fields);
    p.PrepareReceiving((fs::path(dir.Path()) / "missing").string(), fs::path(dir.Path()).string());
    for (int s = 0; s < 3; ++s)
        p.HandleReport(FullFix({MakeStamp(2020, 1, 1, 0, 0, s, 0), 1, 2, 3}).Get(), FALSE, TRUE);
    std::size_t gpxLines = 0;
    for (std::size_t at = p.log.find("GPXファイル出力エラー\r\n"); at != std::string::npos;
         at = p.log.find("GPXファイル出力エラー\r\n", at + 1))
        ++gpxLines;
    EXPECT_EQ(1u, gpxLines);
    EXPECT_NE(std::string::npos, p.log.find("NMEAファイル出力エラー"));
}

// ---- speed and course from the previous fix ------------------------------

namespace {

// The speed (knots) and course of the newest fix as each output shows it;
// nullopt where the output shows none.
struct ShownMotion {
    std::optional<double> pageSpeed, pageCourse;
    std::optional<double> gpxSpeed, gpxCourse;  // the newest trkpt's
    std::string nmeaSpeed, nmeaCourse;          // the newest $GPRMC's
};

std::optional<double> JsonNumber(const std::string& text, const std::string& key) {
    std::smatch m;
    if (!std::regex_search(text, m, std::regex("\"" + key + "\":([-0-9.]+|null)")) || m[1] == "null")
        return std::nullopt;
    return std::stod(m[1]);
}

ShownMotion Shown(const fs::path& dir, const std::string& logName) {
    ShownMotion s;
    const std::string page = ReadFile(dir / "~pos.js");
    s.pageSpeed = JsonNumber(page, "speedKnots");
    s.pageCourse = JsonNumber(page, "course");
    const std::string gpx = ReadFile(dir / (logName.substr(0, logName.size() - 4) + ".gpx"));
    const std::string point = gpx.substr(gpx.rfind("<trkpt "));
    std::smatch m;
    if (std::regex_search(point, m, std::regex("<gpxtpx:speed>([0-9.]+)<")))
        s.gpxSpeed = std::stod(m[1]) * 3600.0 / 1852.0;
    if (std::regex_search(point, m, std::regex("<gpxtpx:course>([0-9.]+)<"))) s.gpxCourse = std::stod(m[1]);
    const std::string nmea = ReadFile(dir / logName);
    const std::string rmc = nmea.substr(nmea.rfind("$GPRMC,"));
    std::vector<std::string> fields;
    std::stringstream in(rmc);
    for (std::string f; std::getline(in, f, ',');) fields.push_back(f);
    s.nmeaSpeed = fields.at(7);
    s.nmeaCourse = fields.at(8);
    return s;
}

// A processor that writes every output into dir, for a receiver that gives
// positions and, when receiverSpeed is set, its speed.
void PrepareMotionRun(RecordingProcessor& p, const fs::path& dir, bool receiverSpeed) {
    p.SetTimeZoneBias(BiasToSpan(-540));
    p.SetPositionFilePath((dir / "~pos.txt").string());
    CPropList fields;
    fields.LATITUDE_DEGREES = TRUE;
    fields.LONGITUDE_DEGREES = TRUE;
    fields.SPEED_KNOTS = receiverSpeed ? TRUE : FALSE;
    p.SetSupportedFields(fields);
    p.PrepareReceiving(dir.string(), dir.string());
}

// A fix at 35 N on the given longitude at a second of one minute.
ComPtr<MemoryReport> FixOnParallel(int second, double lon, std::optional<double> speed = std::nullopt) {
    auto r = MemoryReport::Create();
    r->SetTimestamp(MakeStamp(2016, 10, 2, 15, 30, second, 0));
    r->SetDouble(SENSOR_DATA_TYPE_LATITUDE_DEGREES, 35.0);
    r->SetDouble(SENSOR_DATA_TYPE_LONGITUDE_DEGREES, lon);
    if (speed) r->SetDouble(SENSOR_DATA_TYPE_SPEED_KNOTS, *speed);
    return r;
}

}  // namespace

// A receiver that gives neither speed nor course, driving east and then
// standing: the live page, the GPX track and the NMEA log show the same
// speed and course worked out from the previous fix, and while standing all
// three keep the course it last moved on. With working out switched off the
// page and the track show none and the log its zeros.
TEST(DerivedMotion, TheLivePageTheGpxTrackAndTheNmeaLogAgreeAlsoWhileStanding) {
    struct Step {
        int second;
        double lon;
        std::optional<double> speed;  // knots, as the page and the track show it
        std::optional<double> course;
        const char* nmeaSpeed;
        const char* nmeaCourse;
    };
    const Step drive[] = {
        {0, 139.0, std::nullopt, std::nullopt, "000.0", "000.0"},  // nothing to work it out from
        {10, 139.001, 17.745, 90.0, "017.7", "090.0"},             // about 91 m east in 10 s
        {11, 139.001, 0.0, 90.0, "000.0", "090.0"},                // standing: the course stays
        {12, 139.001, 0.0, 90.0, "000.0", "090.0"},
    };
    for (const BOOL workOut : {TRUE, FALSE}) {
        SCOPED_TRACE(workOut ? "worked out" : "switched off");
        TempDir dir;
        RecordingProcessor p;
        p.SetCalcSpeed(workOut);
        PrepareMotionRun(p, fs::path(dir.Path()), false);
        for (const Step& step : drive) {
            SCOPED_TRACE(step.second);
            p.HandleReport(FixOnParallel(step.second, step.lon).Get(), FALSE, TRUE);
            const ShownMotion shown = Shown(fs::path(dir.Path()), p.NmeaLogName());
            const std::optional<double> speed = workOut ? step.speed : std::nullopt;
            const std::optional<double> course = workOut ? step.course : std::nullopt;
            for (const auto& [what, value] :
                 {std::pair{"page speed", shown.pageSpeed}, {"gpx speed", shown.gpxSpeed}}) {
                ASSERT_EQ(speed.has_value(), value.has_value()) << what;
                if (speed) {
                    EXPECT_NEAR(*speed, *value, 0.01) << what;
                }
            }
            EXPECT_EQ(course, shown.pageCourse);
            EXPECT_EQ(course, shown.gpxCourse);
            EXPECT_EQ(workOut ? step.nmeaSpeed : "000.0", shown.nmeaSpeed);
            EXPECT_EQ(workOut ? step.nmeaCourse : "000.0", shown.nmeaCourse);
        }
    }
}

// The receiver's own speed and course go to the page and the track as they
// are, from the fix that carries them; only what it leaves out is worked
// out.
TEST(DerivedMotion, TheReceiversOwnValuesComeFromTheirOwnFix) {
    TempDir dir;
    RecordingProcessor p;
    PrepareMotionRun(p, fs::path(dir.Path()), true);
    const struct {
        int second;
        double lon;
        double speed;
        std::optional<double> course;
    } fixes[] = {{0, 139.0, 3.0, std::nullopt}, {10, 139.001, 4.0, 90.0}, {11, 139.001, 0.0, 90.0}};
    for (const auto& f : fixes) {
        SCOPED_TRACE(f.second);
        p.HandleReport(FixOnParallel(f.second, f.lon, f.speed).Get(), FALSE, TRUE);
        const ShownMotion shown = Shown(fs::path(dir.Path()), p.NmeaLogName());
        ASSERT_TRUE(shown.pageSpeed && shown.gpxSpeed);
        EXPECT_EQ(f.speed, *shown.pageSpeed);
        EXPECT_NEAR(f.speed, *shown.gpxSpeed, 0.01);
        EXPECT_EQ(f.course, shown.pageCourse);
        EXPECT_EQ(f.course, shown.gpxCourse);
    }
}
