/*
 * Pins down the text of the GGA and RMC sentences made from a sensor report, and how they reach
 * the log file. The synthesis tests fill a MemoryReport and a CPropList of supported fields, then
 * call Build, which derives speed and course first, makes the text from them and checks line ends
 * and checksums before handing back the two lines. The log tests send such data through WriteNmea
 * into a file in a temporary folder and read it back. Computed speed and course depend on the
 * previous position and the last course, so tests of them pass both along from call to call.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "report/file_output.h"
#include "report/nmea.h"
#include "sensor/memory_report.h"
#include "support/temp_dir.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The fix of the examples: 2009-07-05 03:04:05.678 UTC at Tokyo station.
CGis ExampleFix() {
    // The bias is in minutes, UTC minus local time: -540 puts local time nine hours ahead, as the
    // two times below show. The literal sentences further down are written for these values, so a
    // change here generally needs new expected text and checksums there.
    CGis g(-540);
    g.m_valid = TRUE;
    g.m_utc = OleDate(2009, 7, 5, 3, 4, 5);
    g.m_local = OleDate(2009, 7, 5, 12, 4, 5);
    g.m_milliseconds = 678;
    g.m_lat = 35.681236;
    g.m_lon = 139.767125;
    return g;
}

// Gives a valid position at 12:00 and the given second of one fixed day, with local time equal to
// UTC. Computed speeds rest on the difference between two such seconds. The second has to stay
// within 0 to 59, because OleDate treats 60 as invalid instead of carrying it into the minute.
CGis Fix(double lat, double lon, int second, unsigned ms = 0) {
    CGis g(0);
    g.m_valid = TRUE;
    g.m_utc = OleDate(2016, 10, 2, 12, 0, second);
    g.m_local = g.m_utc;
    g.m_milliseconds = ms;
    g.m_lat = lat;
    g.m_lon = lon;
    return g;
}

// Cuts at CR LF only, so a lone LF stays inside its line. A final CR LF does not produce an empty
// last element: "a\r\nb\r\n" gives a and b, and so does "a\r\nb". Callers that care about the
// final line break must look at the raw text.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find("\r\n", at);
        if (end == std::string::npos) {
            lines.push_back(text.substr(at));
            break;
        }
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

// The comma-separated fields of a line without its checksum; field 0 is the
// sentence name.
std::vector<std::string> Fields(const std::string& line) {
    // Without a '*' find returns npos and substr keeps the whole line.
    const std::string body = line.substr(0, line.find('*'));
    std::vector<std::string> fields;
    std::stringstream in(body);
    std::string f;
    while (std::getline(in, f, ',')) fields.push_back(f);
    // getline yields nothing after a final comma, so the last empty field has to be added by hand:
    // "M,," would otherwise split into two fields instead of three, and indexes counted from the
    // sentence layout would run past the end.
    if (!body.empty() && body.back() == ',') fields.push_back("");
    return fields;
}

// Recomputes the checksum of a finished line.
void ExpectValidChecksum(const std::string& line) {
    // A failing ASSERT leaves only this helper, not the calling test. The comparison relies on
    // AppendNmeaChecksum, which the NmeaChecksum test holds against literal results.
    const std::size_t star = line.find('*');
    ASSERT_NE(std::string::npos, star) << line;
    std::string body = line.substr(0, star);
    AppendNmeaChecksum(body);
    EXPECT_EQ(line, body);
}

// Builds the two lines for a report and checks their shape.
struct Built {
    // The lines are kept without CR LF but with their checksums. Both stay empty when the text did
    // not split into exactly two lines.
    std::string gga, rmc;
};

// Runs the two steps in the order they depend on each other: the motion from the previous
// position, then the text that contains it. By default nothing is computed from positions, as
// calcSpeed is off and the previous record is not valid. A caller that passes lastCourse gets it
// updated, because the conditional expression below yields the caller's variable itself and not a
// copy.
Built Build(const CGis& current, MemoryReport* report, const CPropList& flags, BOOL calcSpeed = FALSE,
            const CGis& previous = CGis(0), double* lastCourse = nullptr) {
    // Takes the course when the caller does not want to follow it from one call to the next.
    double course = 0.0;
    const DerivedMotion motion =
        MotionFromPrevious(previous, current, NmeaReceiverSpeed(report, flags), flags.TRUE_HEADING_DEGREES != FALSE,
                           calcSpeed, lastCourse ? *lastCourse : course);
    const std::string text = BuildNmeaSentences(current, report, flags, motion);
    const auto lines = SplitLines(text);
    EXPECT_EQ(2u, lines.size()) << text;
    // SplitLines hides whether the last line was terminated, hence this look at the text itself.
    EXPECT_EQ("\r\n", text.substr(text.size() - 2));
    Built b;
    if (lines.size() == 2) {
        b.gga = lines[0];
        b.rmc = lines[1];
        ExpectValidChecksum(b.gga);
        ExpectValidChecksum(b.rmc);
        // rfind with position 0 can match only at the start, so a result of 0 means the line
        // begins with this prefix.
        EXPECT_EQ(0u, b.gga.rfind("$GPGGA,", 0));
        EXPECT_EQ(0u, b.rmc.rfind("$GPRMC,", 0));
    }
    return b;
}

// RMC fields.
constexpr std::size_t kRmcStatus = 2, kRmcSpeed = 7, kRmcCourse = 8, kRmcVariation = 10, kRmcDirection = 11,
                      kRmcMode = 12;
// GGA fields.
constexpr std::size_t kGgaQuality = 6, kGgaAltitude = 9;

}  // namespace

// The '$' itself is left out of the XOR. One 'A' gives its own code 41, two cancel to 00, and the
// bytes e3, 81, 82 give e3^81 = 62 and 62^82 = e0, which shows that bytes above 7f are taken
// unsigned. A text with nothing after the '$' gets no checksum at all.
TEST(NmeaChecksum, XorsEverythingAfterTheDollarInLowerCaseHex) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"", ""},
        {"$", "$"},
        {"$A", "$A*41"},
        {"$AA", "$AA*00"},
        {"$GPGGA,030405.67,3540.874159,N,13946.027499,E,1,00,,0.0,M,0.0,M,,",
         "$GPGGA,030405.67,3540.874159,N,13946.027499,E,1,00,,0.0,M,0.0,M,,*7d"},
        {"$\xe3\x81\x82", "$\xe3\x81\x82*e0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        std::string s = c.in;
        AppendNmeaChecksum(s);
        EXPECT_EQ(c.out, s);
    }
}

// Rounding works on the binary value, so 123.45, stored slightly above, goes up to 123.5 while
// 12.35 goes down. Three whole digits are a minimum: 0.96 becomes 001.0 and 1234.5 keeps its four.
// Infinity is written as 0, but a finite value that is too large gets the cap.
TEST(NmeaTenths, RoundsToTenthsWithAtLeastThreeWholeDigits) {
    struct Case {
        double v;
        const char* text;
    } cases[] = {
        {0.0, "000.0"},
        {12.34, "012.3"},
        {123.45, "123.5"},
        {12.97, "013.0"},
        {12.35, "012.3"},  // 12.35 as a double lies just below 12.35
        {0.96, "001.0"},
        {99.96, "100.0"},
        {87.5, "087.5"},
        {1234.5, "1234.5"},
        {0.04, "000.0"},
        // Not a speed or a course: written as 0.
        {-0.04, "000.0"},
        {-5.0, "000.0"},
        {-0.0, "000.0"},
        {kNaN, "000.0"},
        {kInf, "000.0"},
        {-kInf, "000.0"},
        // Too large for the field: capped, never overflowing.
        {1e300, "999999999.9"},
        {3e9, "999999999.9"},
        {999999999.9, "999999999.9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.v);
        EXPECT_EQ(c.text, FormatTenths(c.v));
    }
}

// Each test gets a new fixture, so values and flags set in one do not reach the next. Within one
// test they stay, also from one round of a loop to the next.
class NmeaSynthesis : public testing::Test {
protected:
    ComPtr<MemoryReport> report = MemoryReport::Create();
    // A flag says that the sensor supports the field. With the flag off, a value in the report is
    // ignored and the default is written; with the flag on and no value, the field reads as zero.
    CPropList flags;
};

// With no flag set the sentences claim an ordinary valid position: quality 1, status A, mode A.
// Dilution, age, station and magnetic variation stay empty, while altitude, separation, speed and
// course are written as zeros.
TEST_F(NmeaSynthesis, SensorWithoutOptionalFieldsGivesTheDefaults) {
    const Built b = Build(ExampleFix(), report.Get(), flags);
    // The latitude 35.681236 is 35 degrees and 0.681236 * 60 = 40.87416 minutes, written as
    // 40.874159 because the digits are cut off and not rounded. In the same way 5.678 seconds
    // become 05.67.
    EXPECT_EQ("$GPGGA,030405.67,3540.874159,N,13946.027499,E,1,00,,0.0,M,0.0,M,,*7d", b.gga);
    EXPECT_EQ("$GPRMC,030405.67,A,3540.874159,N,13946.027499,E,000.0,000.0,050709,,,A*5a", b.rmc);
}

// Satellites are padded to two digits and the station to four, so 8 reads 08 and 123 reads 0123.
// The other numbers carry one decimal without padding.
TEST_F(NmeaSynthesis, FixDataFieldsFromTheSensor) {
    flags.FIX_QUALITY = TRUE;
    flags.SATELLITES_USED_COUNT = TRUE;
    flags.HORIZONAL_DILUTION_OF_PRECISION = TRUE;
    flags.ALTITUDE_ANTENNA_SEALEVEL_METERS = TRUE;
    flags.GEOIDAL_SEPARATION = TRUE;
    flags.DGPS_DATA_AGE = TRUE;
    flags.DIFFERENTIAL_REFERENCE_STATION_ID = TRUE;
    report->SetInt(SENSOR_DATA_TYPE_FIX_QUALITY, 2);
    report->SetInt(SENSOR_DATA_TYPE_SATELLITES_USED_COUNT, 8);
    report->SetDouble(SENSOR_DATA_TYPE_HORIZONAL_DILUTION_OF_PRECISION, 0.9);
    report->SetDouble(SENSOR_DATA_TYPE_ALTITUDE_ANTENNA_SEALEVEL_METERS, 41.3);
    report->SetDouble(SENSOR_DATA_TYPE_GEOIDAL_SEPARATION, 36.7);
    report->SetDouble(SENSOR_DATA_TYPE_DGPS_DATA_AGE, 2.0);
    report->SetInt(SENSOR_DATA_TYPE_DIFFERENTIAL_REFERENCE_STATION_ID, 123);
    const Built b = Build(ExampleFix(), report.Get(), flags);
    EXPECT_EQ("$GPGGA,030405.67,3540.874159,N,13946.027499,E,2,08,0.9,41.3,M,36.7,M,2.0,0123*79", b.gga);
}

// Supported but absent differs from unsupported: quality becomes 0 instead of 1, status V instead
// of A, and the dilution 0.0 instead of empty. Mode is A in both cases, since 0 maps to A.
TEST_F(NmeaSynthesis, SupportedButMissingValuesReadAsZero) {
    flags.FIX_QUALITY = TRUE;
    flags.SATELLITES_USED_COUNT = TRUE;
    flags.HORIZONAL_DILUTION_OF_PRECISION = TRUE;
    flags.DGPS_DATA_AGE = TRUE;
    flags.DIFFERENTIAL_REFERENCE_STATION_ID = TRUE;
    flags.GPS_STATUS = TRUE;
    flags.GPS_SELECTION_MODE = TRUE;
    flags.MAGNETIC_VARIATION = TRUE;
    const Built b = Build(ExampleFix(), report.Get(), flags);
    // The checksum is cut off here because Build has already verified it.
    EXPECT_EQ("$GPGGA,030405.67,3540.874159,N,13946.027499,E,0,00,0.0,0.0,M,0.0,M,0.0,0000",
              b.gga.substr(0, b.gga.find('*')));
    const auto rmc = Fields(b.rmc);
    EXPECT_EQ("V", rmc[kRmcStatus]);
    EXPECT_EQ("0.0", rmc[kRmcVariation]);
    EXPECT_EQ("E", rmc[kRmcDirection]);
    EXPECT_EQ("A", rmc[kRmcMode]);
}

// The signed variation -7.3 is split into the magnitude 7.3 and the letter W, and the value 1
// means A as status but D as mode.
TEST_F(NmeaSynthesis, RecommendedMinimumFieldsFromTheSensor) {
    flags.SPEED_KNOTS = TRUE;
    flags.TRUE_HEADING_DEGREES = TRUE;
    flags.MAGNETIC_VARIATION = TRUE;
    flags.GPS_STATUS = TRUE;
    flags.GPS_SELECTION_MODE = TRUE;
    report->SetDouble(SENSOR_DATA_TYPE_SPEED_KNOTS, 12.34);
    report->SetDouble(SENSOR_DATA_TYPE_TRUE_HEADING_DEGREES, 87.5);
    report->SetDouble(SENSOR_DATA_TYPE_MAGNETIC_VARIATION, -7.3);
    report->SetInt(SENSOR_DATA_TYPE_GPS_STATUS, 1);
    report->SetInt(SENSOR_DATA_TYPE_GPS_SELECTION_MODE, 1);
    const Built b = Build(ExampleFix(), report.Get(), flags);
    EXPECT_EQ("$GPRMC,030405.67,A,3540.874159,N,13946.027499,E,012.3,087.5,050709,7.3,W,D*28", b.rmc);
}

// The direction comes from the sign before rounding, so -0.01 is written as 0.0 but still as W,
// while a plain 0.0 is E. 12.25 is exact in binary and therefore a true tie, which goes to the
// even digit: 12.2.
TEST_F(NmeaSynthesis, MagneticVariationGivesMagnitudeAndDirection) {
    flags.MAGNETIC_VARIATION = TRUE;
    struct Case {
        double v;
        const char* text;
        const char* direction;
    } cases[] = {{-7.3, "7.3", "W"}, {7.3, "7.3", "E"}, {0.0, "0.0", "E"}, {-0.01, "0.0", "W"}, {-12.25, "12.2", "W"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.v);
        report->SetDouble(SENSOR_DATA_TYPE_MAGNETIC_VARIATION, c.v);
        const auto rmc = Fields(Build(ExampleFix(), report.Get(), flags).rmc);
        EXPECT_EQ(c.text, rmc[kRmcVariation]);
        EXPECT_EQ(c.direction, rmc[kRmcDirection]);
    }
}

// The antenna value is used when it is supported and at least 0.1, and otherwise the sea level
// value under the same condition; if neither qualifies the field is 0.0. Sea level 0.05 shows that
// the limit applies there too, as mere rounding would have given 0.1. NaN and negative values fail
// the comparison and fall through.
TEST_F(NmeaSynthesis, AltitudePrefersTheAntennaThenSeaLevelAboveOneDecimetre) {
    struct Case {
        BOOL antennaFlag;
        double antenna;
        BOOL seaFlag;
        double sea;
        const char* text;
    } cases[] = {
        {TRUE, 0.05, TRUE, 12.0, "12.0"},  {TRUE, -3.0, FALSE, 50.0, "0.0"}, {TRUE, 41.3, TRUE, 12.0, "41.3"},
        {FALSE, 41.3, TRUE, 12.0, "12.0"}, {TRUE, 0.1, TRUE, 12.0, "0.1"},   {FALSE, 0.0, TRUE, 0.05, "0.0"},
        {FALSE, 0.0, TRUE, -20.0, "0.0"},  {FALSE, 0.0, FALSE, 12.0, "0.0"}, {TRUE, kNaN, TRUE, 7.0, "7.0"},
        {TRUE, -kInf, TRUE, kNaN, "0.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.antenna << " / " << c.sea);
        flags.ALTITUDE_ANTENNA_SEALEVEL_METERS = c.antennaFlag;
        flags.ALTITUDE_SEALEVEL_METERS = c.seaFlag;
        // Both values are stored whatever the flags say, so a case with a flag off proves that the
        // stored value is ignored.
        report->SetDouble(SENSOR_DATA_TYPE_ALTITUDE_ANTENNA_SEALEVEL_METERS, c.antenna);
        report->SetDouble(SENSOR_DATA_TYPE_ALTITUDE_SEALEVEL_METERS, c.sea);
        EXPECT_EQ(c.text, Fields(Build(ExampleFix(), report.Get(), flags).gga)[kGgaAltitude]);
    }
}

// One number is stored as status and as mode because the two mappings differ. For status only 1
// gives A; for mode 0 gives A, 1 gives D, and the other values tried give N.
TEST_F(NmeaSynthesis, StatusAndModeMapping) {
    flags.GPS_STATUS = TRUE;
    flags.GPS_SELECTION_MODE = TRUE;
    struct Case {
        int value;
        const char* status;
        const char* mode;
    } cases[] = {{0, "V", "A"}, {1, "A", "D"}, {2, "V", "N"}, {-1, "V", "N"}, {7, "V", "N"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        report->SetInt(SENSOR_DATA_TYPE_GPS_STATUS, c.value);
        report->SetInt(SENSOR_DATA_TYPE_GPS_SELECTION_MODE, c.value);
        const auto rmc = Fields(Build(ExampleFix(), report.Get(), flags).rmc);
        EXPECT_EQ(c.status, rmc[kRmcStatus]);
        EXPECT_EQ(c.mode, rmc[kRmcMode]);
    }
    // A value present in the report but not supported is not read.
    flags = CPropList();
    // The report still holds 7 from the last case, which would read V and N. The two As below are
    // the defaults for unsupported fields.
    const auto rmc = Fields(Build(ExampleFix(), report.Get(), flags).rmc);
    EXPECT_EQ("A", rmc[kRmcStatus]);
    EXPECT_EQ("A", rmc[kRmcMode]);
}

TEST_F(NmeaSynthesis, FixQualityIsWrittenAsTheSensorGivesIt) {
    flags.FIX_QUALITY = TRUE;
    report->SetInt(SENSOR_DATA_TYPE_FIX_QUALITY, 6);
    EXPECT_EQ("6", Fields(Build(ExampleFix(), report.Get(), flags).gga)[kGgaQuality]);
}

// Follows one receiver through several reports, with lastCourse carried by hand. The order
// matters: each step starts from the course the step before it left behind.
TEST_F(NmeaSynthesis, SpeedAndCourseFromSuccessivePositions) {
    double lastCourse = 0.0;
    // First report of a run: no valid previous record.
    CGis previous(0);
    auto rmc = Fields(Build(Fix(35.0, 139.0, 0), report.Get(), flags, TRUE, previous, &lastCourse).rmc);
    EXPECT_EQ("000.0", rmc[kRmcSpeed]);
    EXPECT_EQ("000.0", rmc[kRmcCourse]);

    // 91.288 m east in 10 s: 17.745 knots on course 90.
    previous = Fix(35.0, 139.0, 0);
    // 91.288 m in 10 s is 9.1288 m/s, and times 3600 / 1852 that makes 17.745 knots, written as
    // 017.7.
    rmc = Fields(Build(Fix(35.0, 139.001, 10), report.Get(), flags, TRUE, previous, &lastCourse).rmc);
    EXPECT_EQ("017.7", rmc[kRmcSpeed]);
    EXPECT_EQ("090.0", rmc[kRmcCourse]);
    EXPECT_EQ(90.0, lastCourse);

    // Standing still: speed 0, the course stays where it was.
    previous = Fix(35.0, 139.001, 10);
    // Two equal positions have no direction between them, so the remembered 90 is written and kept
    // instead of dropping to 0.
    rmc = Fields(Build(Fix(35.0, 139.001, 20), report.Get(), flags, TRUE, previous, &lastCourse).rmc);
    EXPECT_EQ("000.0", rmc[kRmcSpeed]);
    EXPECT_EQ("090.0", rmc[kRmcCourse]);
    EXPECT_EQ(90.0, lastCourse);

    // Moving south-west.
    rmc = Fields(Build(Fix(34.999, 139.0, 30), report.Get(), flags, TRUE, Fix(35.0, 139.001, 20), &lastCourse).rmc);
    // 0.001 degrees south is about 111 m and 0.001 degrees west about 91 m, which puts the course
    // a little over 219. Both the field and the remembered value hold whole degrees.
    EXPECT_EQ("219.0", rmc[kRmcCourse]);
    EXPECT_EQ(219.0, lastCourse);

    // After a new start (course reset, no valid previous record) it is 0
    // until the position changes.
    lastCourse = 0.0;
    // The invalid previous record is enough to suppress the computation, even though the caller's
    // last position was elsewhere.
    rmc = Fields(Build(Fix(35.0, 139.0, 40), report.Get(), flags, TRUE, CGis(0), &lastCourse).rmc);
    EXPECT_EQ("000.0", rmc[kRmcCourse]);
    rmc = Fields(Build(Fix(35.0, 139.0, 41), report.Get(), flags, TRUE, Fix(35.0, 139.0, 40), &lastCourse).rmc);
    EXPECT_EQ("000.0", rmc[kRmcCourse]);
}

// With the setting off the remembered course is neither written nor changed: the field reads
// 000.0, not 123.0, although the two positions would give 90.
TEST_F(NmeaSynthesis, NoComputationWhenTheSettingIsOff) {
    double lastCourse = 123.0;
    const auto rmc =
        Fields(Build(Fix(35.0, 139.001, 10), report.Get(), flags, FALSE, Fix(35.0, 139.0, 0), &lastCourse).rmc);
    EXPECT_EQ("000.0", rmc[kRmcSpeed]);
    EXPECT_EQ("000.0", rmc[kRmcCourse]);
    EXPECT_EQ(123.0, lastCourse);
}

// A speed from the sensor replaces the computed one and also decides about the course. At 0 the
// receiver counts as standing, so the remembered 45 is written although the positions differ. At 3
// knots the course is computed from the positions, but the speed remains 3.0 and not 17.7.
TEST_F(NmeaSynthesis, SensorSpeedDecidesWhetherACourseIsComputed) {
    flags.SPEED_KNOTS = TRUE;
    double lastCourse = 45.0;
    const CGis previous = Fix(35.0, 139.0, 0);
    const CGis current = Fix(35.0, 139.001, 10);

    report->SetDouble(SENSOR_DATA_TYPE_SPEED_KNOTS, 0.0);
    auto rmc = Fields(Build(current, report.Get(), flags, TRUE, previous, &lastCourse).rmc);
    EXPECT_EQ("000.0", rmc[kRmcSpeed]);
    EXPECT_EQ("045.0", rmc[kRmcCourse]);

    report->SetDouble(SENSOR_DATA_TYPE_SPEED_KNOTS, 3.0);
    rmc = Fields(Build(current, report.Get(), flags, TRUE, previous, &lastCourse).rmc);
    EXPECT_EQ("003.0", rmc[kRmcSpeed]);
    EXPECT_EQ("090.0", rmc[kRmcCourse]);
    EXPECT_EQ(90.0, lastCourse);
}

// Speed and heading are independent: the speed is still computed from the positions while the
// sensor's 271.26 is written as 271.3. The remembered course keeps its 45, as it holds computed
// courses only.
TEST_F(NmeaSynthesis, SensorHeadingLeavesTheLastComputedCourseAlone) {
    flags.TRUE_HEADING_DEGREES = TRUE;
    report->SetDouble(SENSOR_DATA_TYPE_TRUE_HEADING_DEGREES, 271.26);
    double lastCourse = 45.0;
    const auto rmc =
        Fields(Build(Fix(35.0, 139.001, 10), report.Get(), flags, TRUE, Fix(35.0, 139.0, 0), &lastCourse).rmc);
    EXPECT_EQ("017.7", rmc[kRmcSpeed]);
    EXPECT_EQ("271.3", rmc[kRmcCourse]);
    EXPECT_EQ(45.0, lastCourse);
}

// The same bad value serves as speed, heading and both coordinates. For the coordinates in the
// loop only the shape is tested, through Build, which insists on two lines with valid checksums.
TEST_F(NmeaSynthesis, BadSpeedsHeadingsAndCoordinatesGiveWellFormedLines) {
    flags.SPEED_KNOTS = TRUE;
    flags.TRUE_HEADING_DEGREES = TRUE;
    const double bad[] = {kNaN, kInf, -kInf, -12.5, 1e300};
    for (double v : bad) {
        SCOPED_TRACE(v);
        report->SetDouble(SENSOR_DATA_TYPE_SPEED_KNOTS, v);
        report->SetDouble(SENSOR_DATA_TYPE_TRUE_HEADING_DEGREES, v);
        const auto rmc = Fields(Build(Fix(v, v, 10), report.Get(), flags).rmc);
        // Only 1e300 is finite and positive, so it alone reaches the cap. NaN compares unequal and
        // takes the other branch.
        const char* expected = v == 1e300 ? "999999999.9" : "000.0";
        EXPECT_EQ(expected, rmc[kRmcSpeed]);
        EXPECT_EQ(expected, rmc[kRmcCourse]);
    }

    // Computed from a position that is not a number.
    flags = CPropList();
    // A nonzero start value shows that the course field falls to 000.0 here and does not repeat
    // the remembered 10.
    double lastCourse = 10.0;
    const auto rmc =
        Fields(Build(Fix(kNaN, kNaN, 10), report.Get(), flags, TRUE, Fix(35.0, 139.0, 0), &lastCourse).rmc);
    EXPECT_EQ("000.0", rmc[kRmcSpeed]);
    EXPECT_EQ("000.0", rmc[kRmcCourse]);
    EXPECT_EQ("0000.000000", rmc[3]);
    EXPECT_EQ("N", rmc[4]);
}

// An all-zero SYSTEMTIME is no valid date, so its fields split to -1 each. Two-digit padding
// leaves "-1" as it is, and hours, minutes and seconds run together as -1-1-1.
TEST_F(NmeaSynthesis, UnreadableTimeGivesMinusOneParts) {
    CGis fix = ExampleFix();
    fix.m_utc = OleDate::FromSystemTime(SYSTEMTIME{});
    // The hundredths come from this member and not from m_utc; left at 678 they would still print
    // as .67.
    fix.m_milliseconds = 0;
    const Built b = Build(fix, report.Get(), flags);
    EXPECT_EQ("-1-1-1.00", Fields(b.gga)[1]);
    EXPECT_EQ("-1-1-1.00", Fields(b.rmc)[1]);
    EXPECT_EQ("-1-1-1", Fields(b.rmc)[9]);
}

// ---------------------------------------------------------------------------
// Writing the NMEA log.

namespace {

// Binary mode keeps CR LF as it is in the file. A file that cannot be opened reads as an empty
// string.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

class NmeaLog : public testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test writes to a path built
    // from an empty folder name.
    void SetUp() override { ASSERT_FALSE(dir.Path().empty()); }

    // Writes a report at current as report handling does: speed and course
    // from the previous fix for a new fix, which then becomes the previous.
    void Write(const CGis& current, BOOL sameTime) {
        // The log object is made anew for each report from logPath, so a test may change the path
        // between two calls. What must outlast a report, the previous position and the last
        // course, lives in the fixture.
        NmeaLogFile log = NmeaLogFile::AtPath(logPath);
        // No write watch is handed over here, so every report that fails to write puts its own
        // line into logLines.
        NmeaHost host{flags, log, [this](const std::string& line) { logLines.push_back(line); }};
        DerivedMotion motion;
        if (!sameTime)
            motion = MotionFromPrevious(previous, current, NmeaReceiverSpeed(report.Get(), flags),
                                        flags.TRUE_HEADING_DEGREES != FALSE, calcSpeed, lastCourse);
        WriteNmea(host, current, report.Get(), sameTime, motion);
        // Only after the motion has been computed and written, or the position would be compared
        // with itself. A repeat changes neither this nor lastCourse.
        if (!sameTime) previous = current;
    }

    // Has to be declared before logPath, whose initializer calls dir.Path(); members are
    // initialized in order of declaration.
    TempDir dir;
    std::string logPath = dir.Path() + "/nmea_20090705_120405.log";
    CPropList flags;
    BOOL calcSpeed = TRUE;
    CGis previous{0};
    double lastCourse = 0.0;
    std::vector<std::string> logLines;
    ComPtr<MemoryReport> report = MemoryReport::Create();
};

TEST_F(NmeaLog, EachReportAppendsTwoLinesAndNothingIsTruncated) {
    { std::ofstream(logPath, std::ios::binary) << "existing\r\n"; }
    CGis first = Fix(35.0, 139.0, 0);
    Write(first, FALSE);
    CGis second = Fix(35.0, 139.001, 10);
    Write(second, FALSE);

    const auto lines = SplitLines(ReadFile(logPath));
    // One line from before plus two for each of the two reports.
    ASSERT_EQ(5u, lines.size());
    EXPECT_EQ("existing", lines[0]);
    EXPECT_EQ(0u, lines[1].rfind("$GPGGA,120000.00,3500.000000,N,13900.000000,E,", 0));
    EXPECT_EQ(0u, lines[2].rfind("$GPRMC,120000.00,A,", 0));
    EXPECT_EQ(0u, lines[3].rfind("$GPGGA,120010.00,", 0));
    EXPECT_EQ("017.7", Fields(lines[4])[kRmcSpeed]);
    EXPECT_EQ("090.0", Fields(lines[4])[kRmcCourse]);
    EXPECT_EQ("\r\n", ReadFile(logPath).substr(ReadFile(logPath).size() - 2));
    EXPECT_TRUE(logLines.empty());
}

TEST_F(NmeaLog, NewFileIsCreatedReadableAndWritableForEveryoneLessTheUmask) {
    Write(Fix(35.0, 139.0, 0), FALSE);
    struct stat st {};
    ASSERT_EQ(0, stat(logPath.c_str(), &st));
    // umask can only be read by setting it, so a value is set and the old one put back at once.
    // With a mask of 022 the file must have mode 0644.
    const mode_t mask = umask(022);
    umask(mask);
    EXPECT_EQ(0666u & ~mask, st.st_mode & 0777u);
}

// The file must not even be created for a repeat without sentences of its own.
TEST_F(NmeaLog, RepeatedReportWritesNothing) {
    previous = Fix(35.0, 139.0, 0);
    Write(Fix(36.0, 140.0, 10), TRUE);
    EXPECT_EQ(-1, access(logPath.c_str(), F_OK));
    EXPECT_TRUE(logLines.empty());
}

// Sensor sentences bypass both synthesis and the repeat check, and their checksums are not
// recomputed: "$GPGGA,1" would give 4b, yet its *11 arrives unchanged in the file.
TEST_F(NmeaLog, SensorSentencesAreWrittenAsDeliveredEvenForRepeats) {
    flags.NMEA_SENTENCE = TRUE;
    previous = Fix(35.0, 139.0, 0);
    const CGis current = Fix(36.0, 140.0, 10);
    CGis writer = current;

    // Without a final line break: CR LF is added. Inner lone LFs were made
    // CR LF when the text was read.
    report->SetText(SENSOR_DATA_TYPE_NMEA_SENTENCE, "$GPGSA,A,3*00\n$GPGGA,1*11");
    Write(writer, FALSE);
    // A repeated report writes its text again.
    Write(writer, TRUE);
    // Ending in a line break: nothing more is added.
    report->SetText(SENSOR_DATA_TYPE_NMEA_SENTENCE, "$GPVTG,x*22\r\n");
    Write(writer, FALSE);

    EXPECT_EQ("$GPGSA,A,3*00\r\n$GPGGA,1*11\r\n$GPGSA,A,3*00\r\n$GPGGA,1*11\r\n$GPVTG,x*22\r\n", ReadFile(logPath));
    EXPECT_TRUE(logLines.empty());
}

// A supported but empty sentence text counts as none, so the usual two lines are made from the
// position.
TEST_F(NmeaLog, EmptySensorTextFallsBackToSynthesis) {
    flags.NMEA_SENTENCE = TRUE;
    report->SetText(SENSOR_DATA_TYPE_NMEA_SENTENCE, "");
    Write(Fix(35.0, 139.0, 0), FALSE);
    const auto lines = SplitLines(ReadFile(logPath));
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ(0u, lines[0].rfind("$GPGGA,", 0));

    // Missing altogether, and a repeat: nothing.
    report->Remove(SENSOR_DATA_TYPE_NMEA_SENTENCE);
    Write(Fix(35.0, 139.0, 0), TRUE);
    EXPECT_EQ(2u, SplitLines(ReadFile(logPath)).size());
}

TEST_F(NmeaLog, UnwritableLogReportsOncePerReport) {
    // The parent folder does not exist and is not created, so opening the file fails.
    logPath = dir.Path() + "/missing-folder/nmea.log";
    Write(Fix(35.0, 139.0, 0), FALSE);
    ASSERT_EQ(1u, logLines.size());
    EXPECT_EQ("NMEAファイル出力エラー\r\n", logLines[0]);

    Write(Fix(35.0, 139.001, 10), FALSE);
    // The count rises by one for each report, not for each of its two lines.
    EXPECT_EQ(2u, logLines.size());

    // The sensor's own sentences fail the same way.
    flags.NMEA_SENTENCE = TRUE;
    report->SetText(SENSOR_DATA_TYPE_NMEA_SENTENCE, "$GPGGA,1*11");
    Write(Fix(35.0, 139.002, 20), FALSE);
    EXPECT_EQ(3u, logLines.size());

    // A repeat without sentences writes nothing and reports nothing.
    flags.NMEA_SENTENCE = FALSE;
    Write(Fix(35.0, 139.002, 20), TRUE);
    EXPECT_EQ(3u, logLines.size());
}

TEST_F(NmeaLog, ReadOnlyFolderReportsTheError) {
    // Root may write into a folder without write permission, so the expected error would not
    // occur.
    if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
    const std::string folder = dir.Path() + "/ro";
    ASSERT_EQ(0, mkdir(folder.c_str(), 0555));
    logPath = folder + "/nmea.log";
    Write(Fix(35.0, 139.0, 0), FALSE);
    rmdir(folder.c_str());
    EXPECT_EQ(1u, logLines.size());
}
