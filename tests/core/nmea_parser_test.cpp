/*
 * Runs receiver text through the NMEA parsing chain and checks what comes out at its end. Single
 * lines go through ParseNmeaSentence; whole texts go through ParseNmeaEpochs, or piece by piece
 * through NmeaEpochParser, where Push delivers finished epochs and Finish releases the last one.
 * An epoch gathers the sentences of one time of day, and BuildNmeaReport turns it into a sensor
 * report that is read back key by key. Several tests share the kFixture lines and count on their
 * order, and two tests also have an outside Python decoder read the text.
 */
#include "sensor/sources/common/nmea_parser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "report/report_values.h"
#include "sensor/sources/replay/replay_sensor.h"

namespace {

// Receiver output used throughout; every line is checked with a third-party
// decoder in FixtureLinesDecodeIndependently.
const char* const kFixture[] = {
    "$GPGGA,092750.25,5321.6802,N,00630.3372,W,2,08,1.03,61.7,M,55.2,M,3.0,0123*5F",
    "$GPRMC,092750.25,A,5321.6802,N,00630.3372,W,0.02,31.66,280511,4.1,W,D*0D",
    "$GNGSA,A,3,02,05,,,,,,,,,,,1.9,1.0,1.6*25",
    "$GNGSA,A,3,65,71,,,,,,,,,,,2.5,2.0,2.2*2C",
    "$GPGSV,2,1,05,02,62,040,44,05,48,120,42,07,33,200,39,09,71,300,46*70",
    "$GPGSV,2,2,05,13,25,080,*41",
    "$GLGSV,1,1,02,65,52,070,40,71,35,140,*65",
    "$GPGGA,092751.25,5321.6803,N,00630.3373,W,1,06,1.2,62.0,M,55.2,M,,*4B",
    "$GPVTG,54.70,T,,M,5.50,N,10.19,K,A*32",
    "$GPGGA,235959.999,3540.8742,S,13946.0341,E,1,06,0.9,10.0,M,36.7,M,,*71",
    "$GPRMC,235959.999,V,3540.8742,S,13946.0341,E,,,311299,,,N*66",
};

// Puts the fixture lines together as one CR LF stream. The order matters to the epoch tests:
// entries 0 to 6 belong to 09:27:50.25, entries 7 and 8 to the following second, and entries 9 and
// 10 to 23:59:59.999.
std::string FixtureText() {
    std::string text;
    for (const char* line : kFixture) text += std::string(line) + "\r\n";
    return text;
}

// Sentence bodies ("$GPGGA,...") with their checksums, one a line, CR LF.
std::string Sentences(const std::vector<std::string>& bodies) {
    std::string text;
    // The checksum is worked out here, so a body in a test can be edited without recomputing its
    // two digits by hand.
    for (const std::string& body : bodies) text += WithNmeaChecksum(body) + "\r\n";
    return text;
}

// Goes up two levels from the test data directory, so /a/tests/data gives /a. The macro's path
// must have no trailing slash, because parent_path would then strip just the slash and the result
// would end one level too low. The tools and src paths used below hang from this root.
std::string SourceRoot() { return std::filesystem::path(ZANTROPE_TEST_DATA).parent_path().parent_path().string(); }

// Runs the third-party check over a file; its output and exit status.
int CheckWithPynmea2(const std::string& path, std::string* output) {
    // Standard error is merged into the pipe, so a Python traceback or a missing module ends up in
    // the output that a failing test prints.
    const std::string command = "/usr/bin/python3 " + SourceRoot() + "/tools/check_nmea_lines.py '" + path + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    // -1 keeps a pipe that could not be opened apart from 0, the one value the callers accept as
    // success.
    if (!pipe) return -1;
    // The buffer size does not limit the result: longer lines arrive in pieces and are appended
    // one after the other.
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) *output += buffer;
    // This is the wait status of the shell, not the plain exit code; on Linux an exit code of 1
    // comes back as 256. Compare it with 0 and nothing else.
    return pclose(pipe);
}

TEST(NmeaSentence, ChecksumsLengthAndCharactersDecideWhatIsAccepted) {
    // The six characters of "GPTXT," come on top of a full limit's worth of letters, so the line
    // is too long even before the start character and the checksum are added. Its checksum is
    // correct, which leaves the length as the reason for refusal.
    const std::string longBody = "GPTXT," + std::string(kMaxNmeaLineLength, 'A');
    struct Case {
        std::string line;
        bool accepted;
    } cases[] = {
        {kFixture[0], true},
        {std::string(kFixture[0]) + "\r\n", true},
        {"$GNGSA,A,3,02,05,,,,,,,,,,,1.9,1.0,1.6*25", true},
        {"$GPGGA,092750.25,5321.6802,N,00630.3372,W,2,08,1.03,61.7,M,55.2,M,3.0,0123*5E", false},  // wrong sum
        {"$GPGGA,092750.25,5321.6802,N,00630.3372,W,2,08,1.03,61.7,M,55.2,M,3.0,0123", false},     // none
        {"$GPGGA,092750.25,5321.6802,N,00630.3372,W,2,08,1.03,61.7,M,55.2,M,3.0,0123*5", false},   // one digit
        {"GPGGA,092750.25,5321.6802,N,00630.3372,W,2,08,1.03,61.7,M,55.2,M,3.0,0123*5F", false},   // no '$'
        // Truncated, with a checksum made for what is left: sentences the
        // receiver sent, too short to read (NmeaRuleOf says so).
        {WithNmeaChecksum("$GPGGA,092750.25,5321.6802,N"), true},
        {WithNmeaChecksum("$GPRMC,092750.25,A"), true},
        {WithNmeaChecksum("$GPGSV,1"), true},
        {WithNmeaChecksum("$" + longBody), false},                  // over-long
        {WithNmeaChecksum("$GPTXT,01,01,02,\xE6\x97\xA5"), false},  // not ASCII
        {WithNmeaChecksum("$GPTXT,01,01,02,a\tb"), false},          // control character
        {"$GP*GA,1,2*17", false},                                   // a star in the body
        {WithNmeaChecksum("$gpgga,1,2,3,4,5,6,7,8,9,10,11,12,13,14"), false},
        {WithNmeaChecksum("$PUBX,00,092750.25"), true},  // proprietary: kept as text
        {"", false},
        {"$*00", false},
    };
    // The result is an optional, so has_value alone tells acceptance. EXPECT lets the loop go on
    // after a mismatch, and the streamed line tells which row it was.
    for (const Case& c : cases) EXPECT_EQ(ParseNmeaSentence(c.line).has_value(), c.accepted) << c.line;

    const auto gga = ParseNmeaSentence(kFixture[0]);
    ASSERT_TRUE(gga);
    EXPECT_EQ(gga->talker, "GP");
    EXPECT_EQ(gga->type, "GGA");
    // The address is split into talker and type and is not counted as a field, so the first field
    // is the time and the fourteenth is the station number.
    EXPECT_EQ(gga->fields.size(), 14u);
    EXPECT_EQ(gga->text, kFixture[0]);
    // Lower-case hexadecimal is accepted as well.
    std::string lower = kFixture[3];
    // Entry 3 ends in *2C, so its last digit has a letter whose case can change. A sum made of
    // decimal digits, such as the 25 of entry 2, would show nothing here.
    lower.replace(lower.size() - 2, 2, "2c");
    EXPECT_TRUE(ParseNmeaSentence(lower));
}

TEST(NmeaSentence, FixtureLinesDecodeIndependently) {
    const std::filesystem::path path = std::filesystem::temp_directory_path() / "zantrope_nmea_fixture.nmea";
    {
        // The inner block closes the stream, and so flushes it, before the script opens the file.
        // Binary mode keeps the CR LF pairs as they were written.
        std::ofstream out(path, std::ios::binary);
        out << FixtureText();
    }
    std::string output;
    const int status = CheckWithPynmea2(path.string(), &output);
    std::filesystem::remove(path);
    EXPECT_EQ(status, 0) << output;
    // On success the script prints the number of lines it decoded, here 11. The exact comparison
    // also catches a line that was skipped without an error, and a warning on standard error would
    // fail it too.
    EXPECT_EQ(output, std::to_string(std::size(kFixture)) + "\n");
}

TEST(NmeaEpochs, GgaRmcGsaAndGsvMakeOneReport) {
    // Starts at a value the parser would not give for this text, so the check for 0 proves that
    // the counter was written and not just left alone.
    std::size_t rejected = 99;
    const std::vector<NmeaEpoch> epochs = ParseNmeaEpochs(FixtureText(), &rejected);
    EXPECT_EQ(rejected, 0u);
    // Three different times appear in the fixture: 092750.25, 092751.25 and 235959.999. Sentences
    // without a time, such as GSA, GSV and VTG, join the epoch that is open when they arrive.
    ASSERT_EQ(epochs.size(), 3u);

    const NmeaEpoch& e = epochs[0];
    const ComPtr<MemoryReport> r = BuildNmeaReport(e, NmeaEpochTimestamp(e));
    SYSTEMTIME ts{};
    r->GetTimestamp(&ts);
    EXPECT_EQ(ts.wYear, 2011);
    EXPECT_EQ(ts.wMonth, 5);
    EXPECT_EQ(ts.wDay, 28);
    EXPECT_EQ(ts.wDayOfWeek, 6);  // a Saturday
    EXPECT_EQ(ts.wHour, 9);
    EXPECT_EQ(ts.wMinute, 27);
    EXPECT_EQ(ts.wSecond, 50);
    EXPECT_EQ(ts.wMilliseconds, 250);

    // NMEA packs degrees and minutes together: 5321.6802 is 53 degrees and 21.6802 minutes, and
    // 21.6802 / 60 = 0.36133667. In the same way 00630.3372 gives 6.50562, which turns negative
    // for W.
    EXPECT_NEAR(ReadReportDouble(r.Get(), SENSOR_DATA_TYPE_LATITUDE_DEGREES), 53.36133667, 1e-8);
    EXPECT_NEAR(ReadReportDouble(r.Get(), SENSOR_DATA_TYPE_LONGITUDE_DEGREES), -6.50562, 1e-8);
    EXPECT_EQ(ReadReportInt(r.Get(), SENSOR_DATA_TYPE_FIX_QUALITY), 2);
    EXPECT_EQ(ReadReportInt(r.Get(), SENSOR_DATA_TYPE_SATELLITES_USED_COUNT), 8);
    EXPECT_DOUBLE_EQ(ReadReportDouble(r.Get(), SENSOR_DATA_TYPE_HORIZONAL_DILUTION_OF_PRECISION), 1.03);
    // The two GSA sentences disagree, with 1.9 and 1.6 in the GPS one and 2.5 and 2.2 in the
    // GLONASS one. The values of the first are expected. The horizontal value above is the GGA's
    // 1.03, not the 1.0 or 2.0 from GSA.
    EXPECT_DOUBLE_EQ(ReadReportDouble(r.Get(), SENSOR_DATA_TYPE_POSITION_DILUTION_OF_PRECISION), 1.9);
    EXPECT_DOUBLE_EQ(ReadReportDouble(r.Get(), SENSOR_DATA_TYPE_VERTICAL_DILUTION_OF_PRECISION), 1.6);
    EXPECT_DOUBLE_EQ(ReadReportDouble(r.Get(), SENSOR_DATA_TYPE_ALTITUDE_SEALEVEL_METERS), 61.7);
    EXPECT_DOUBLE_EQ(ReadReportDouble(r.Get(), SENSOR_DATA_TYPE_GEOIDAL_SEPARATION), 55.2);
    EXPECT_DOUBLE_EQ(ReadReportDouble(r.Get(), SENSOR_DATA_TYPE_DGPS_DATA_AGE), 3.0);
    // The field reads 0123 and must be taken as decimal; read as octal because of its leading
    // zero, it would become 83.
    EXPECT_EQ(ReadReportInt(r.Get(), SENSOR_DATA_TYPE_DIFFERENTIAL_REFERENCE_STATION_ID), 123);
    EXPECT_EQ(ReadReportInt(r.Get(), SENSOR_DATA_TYPE_GPS_STATUS), 1);
    EXPECT_DOUBLE_EQ(ReadReportDouble(r.Get(), SENSOR_DATA_TYPE_SPEED_KNOTS), 0.02);
    EXPECT_DOUBLE_EQ(ReadReportDouble(r.Get(), SENSOR_DATA_TYPE_TRUE_HEADING_DEGREES), 31.66);
    // A westerly variation is stored as a negative number, so the fields 4.1 and W give -4.1.
    EXPECT_DOUBLE_EQ(ReadReportDouble(r.Get(), SENSOR_DATA_TYPE_MAGNETIC_VARIATION), -4.1);
    EXPECT_EQ(ReadReportInt(r.Get(), SENSOR_DATA_TYPE_GPS_SELECTION_MODE), 1);
    EXPECT_EQ(ReadReportInt(r.Get(), SENSOR_DATA_TYPE_GPS_OPERATION_MODE), 1);

    // One GSA per system: the used satellites add up.
    EXPECT_EQ(ReadReportInt32Vector(r.Get(), SENSOR_DATA_TYPE_SATELLITES_USED_PRNS),
              (std::vector<std::int32_t>{2, 5, 65, 71}));
    // GSV in two parts from GPS and one from GLONASS.
    EXPECT_EQ(ReadReportInt(r.Get(), SENSOR_DATA_TYPE_SATELLITES_IN_VIEW), 7);
    // The in-view arrays run in parallel: slot i of the numbers, ids, elevations, azimuths and
    // signal ratios describes the same satellite. The count of 7 is four satellites from the first
    // GPS part, one from the second and two from GLONASS.
    EXPECT_EQ(ReadReportInt32Vector(r.Get(), SENSOR_DATA_TYPE_SATELLITES_IN_VIEW_PRNS),
              (std::vector<std::int32_t>{2, 5, 7, 9, 13, 65, 71}));
    EXPECT_EQ(ReadReportInt32Vector(r.Get(), SENSOR_DATA_TYPE_SATELLITES_IN_VIEW_ID),
              (std::vector<std::int32_t>{2, 5, 7, 9, 13, 65, 71}));
    EXPECT_EQ(ReadReportDoubleVector(r.Get(), SENSOR_DATA_TYPE_SATELLITES_IN_VIEW_ELEVATION),
              (std::vector<double>{62, 48, 33, 71, 25, 52, 35}));
    EXPECT_EQ(ReadReportDoubleVector(r.Get(), SENSOR_DATA_TYPE_SATELLITES_IN_VIEW_AZIMUTH),
              (std::vector<double>{40, 120, 200, 300, 80, 70, 140}));
    // Satellites 13 and 71 were sent with an empty signal field. They still need a slot to keep
    // the arrays aligned, so the report holds 0 for them.
    EXPECT_EQ(ReadReportDoubleVector(r.Get(), SENSOR_DATA_TYPE_SATELLITES_IN_VIEW_STN_RATIO),
              (std::vector<double>{44, 42, 39, 46, 0, 40, 0}));

    // The epoch's own sentences, CR LF separated.
    std::string expected;
    // The first seven fixture lines make up this epoch, the GSA and GSV sentences included. Adding
    // a line to that group means raising this bound.
    for (int i = 0; i < 7; ++i) expected += std::string(kFixture[i]) + "\r\n";
    EXPECT_EQ(ReadReportText(r.Get(), SENSOR_DATA_TYPE_NMEA_SENTENCE), expected);
}

TEST(NmeaEpochs, OnlyFieldsTheSentencesCarriedAreSet) {
    const std::vector<NmeaEpoch> epochs = ParseNmeaEpochs(FixtureText());
    ASSERT_EQ(epochs.size(), 3u);

    // GGA and VTG only: no date, no RMC status, no satellites lists of its
    // own (the sky shown is the first epoch's, a second before).
    const ComPtr<MemoryReport> second = BuildNmeaReport(epochs[1], NmeaEpochTimestamp(epochs[1]));
    EXPECT_FALSE(epochs[1].date);
    EXPECT_TRUE(second->Has(SENSOR_DATA_TYPE_LATITUDE_DEGREES));
    EXPECT_FALSE(second->Has(SENSOR_DATA_TYPE_GPS_STATUS));
    // The GGA of this epoch ends in two empty fields. They must leave the age and the station
    // unset, since a 0 would read as a real value.
    EXPECT_FALSE(second->Has(SENSOR_DATA_TYPE_DGPS_DATA_AGE));
    EXPECT_FALSE(second->Has(SENSOR_DATA_TYPE_DIFFERENTIAL_REFERENCE_STATION_ID));
    EXPECT_FALSE(second->Has(SENSOR_DATA_TYPE_SATELLITES_USED_PRNS));
    // The epoch's own list is unset, yet the report below shows 7 satellites. Whoever needs to
    // know whether this epoch brought GSV sentences has to ask inView and not the report.
    EXPECT_FALSE(epochs[1].inView);
    EXPECT_EQ(ReadReportInt(second.Get(), SENSOR_DATA_TYPE_SATELLITES_IN_VIEW), 7);
    EXPECT_FALSE(second->Has(SENSOR_DATA_TYPE_MAGNETIC_VARIATION));
    // VTG fills what RMC would have given.
    EXPECT_DOUBLE_EQ(ReadReportDouble(second.Get(), SENSOR_DATA_TYPE_SPEED_KNOTS), 5.5);
    EXPECT_DOUBLE_EQ(ReadReportDouble(second.Get(), SENSOR_DATA_TYPE_TRUE_HEADING_DEGREES), 54.7);
    EXPECT_EQ(ReadReportInt(second.Get(), SENSOR_DATA_TYPE_GPS_SELECTION_MODE), 0);
    SYSTEMTIME ts{};
    second->GetTimestamp(&ts);
    // Year 0 marks a timestamp without a date. The date from the RMC of the epoch before is not
    // carried over, while the time of day is still filled in from the GGA.
    EXPECT_EQ(ts.wYear, 0);
    EXPECT_EQ(ts.wSecond, 51);

    // A void RMC with empty speed and course, south latitude, .999 kept.
    const NmeaEpoch& third = epochs[2];
    const ComPtr<MemoryReport> r = BuildNmeaReport(third, NmeaEpochTimestamp(third));
    EXPECT_EQ(ReadReportInt(r.Get(), SENSOR_DATA_TYPE_GPS_STATUS), 2);
    EXPECT_EQ(ReadReportInt(r.Get(), SENSOR_DATA_TYPE_GPS_SELECTION_MODE), 5);
    EXPECT_FALSE(r->Has(SENSOR_DATA_TYPE_SPEED_KNOTS));
    EXPECT_FALSE(r->Has(SENSOR_DATA_TYPE_TRUE_HEADING_DEGREES));
    // 3540.8742 is 35 + 40.8742 / 60 = 35.68123667 degrees, negative for S. The position is
    // reported although the RMC is void, so readers must look at the status before they use it.
    EXPECT_NEAR(ReadReportDouble(r.Get(), SENSOR_DATA_TYPE_LATITUDE_DEGREES), -35.68123667, 1e-8);
    r->GetTimestamp(&ts);
    // The date field has two year digits: 311299 becomes 1999 here, while 280511 in the first
    // epoch became 2011.
    EXPECT_EQ(ts.wYear, 1999);
    EXPECT_EQ(ts.wMonth, 12);
    EXPECT_EQ(ts.wDay, 31);
    EXPECT_EQ(ts.wMilliseconds, 999);

    // The supported fields are those any epoch delivers.
    const std::vector<PROPERTYKEY> fields = NmeaSupportedFields(epochs);
    auto has = [&](const PROPERTYKEY& key) { return std::find(fields.begin(), fields.end(), key) != fields.end(); };
    EXPECT_TRUE(has(SENSOR_DATA_TYPE_NMEA_SENTENCE));
    EXPECT_TRUE(has(SENSOR_DATA_TYPE_SATELLITES_IN_VIEW_STN_RATIO));
    EXPECT_TRUE(has(SENSOR_DATA_TYPE_MAGNETIC_VARIATION));
    EXPECT_FALSE(has(SENSOR_DATA_TYPE_FIX_TYPE));
    EXPECT_FALSE(has(SENSOR_DATA_TYPE_ALTITUDE_ELLIPSOID_METERS));
    EXPECT_FALSE(has(SENSOR_DATA_TYPE_CITY));
    // The total pins the whole set, so a field that appears or vanishes unnoticed fails here. A
    // change that makes the report carry one more value from these fixture lines has to raise this
    // number.
    EXPECT_EQ(fields.size(), 25u);
}

TEST(NmeaEpochs, SelectionModesAndStatus) {
    const struct {
        const char* mode;
        std::int32_t expected;
    } cases[] = {{"A", 0}, {"D", 1}, {"E", 2}, {"M", 3}, {"S", 4}, {"N", 5}};
    for (const auto& c : cases) {
        // The mode letter is the twelfth field of the RMC. The two empty fields before it are the
        // magnetic variation and its direction, and leaving out one of their commas would shift
        // the letter into the wrong place.
        const std::string rmc =
            WithNmeaChecksum(std::string("$GPRMC,120000,A,3540.0,N,13946.0,E,1.0,90.0,010124,,,") + c.mode);
        const std::vector<NmeaEpoch> epochs = ParseNmeaEpochs(rmc);
        ASSERT_EQ(epochs.size(), 1u) << rmc;
        // An optional is compared with a plain number, so an unset mode fails the check instead of
        // being read as 0, which is the value for A.
        EXPECT_EQ(epochs[0].selectionMode, c.expected) << c.mode;
    }
    // An unknown mode letter leaves the field unset.
    const std::vector<NmeaEpoch> odd =
        ParseNmeaEpochs(WithNmeaChecksum("$GPRMC,120000,A,3540.0,N,13946.0,E,1.0,90.0,010124,,,X"));
    // The odd letter costs its own field and nothing more: the sentence is still accepted and
    // still makes an epoch.
    ASSERT_EQ(odd.size(), 1u);
    EXPECT_FALSE(odd[0].selectionMode);
}

TEST(NmeaEpochs, GroupsByTimeAndSkipsBadLines) {
    const std::string text = std::string(kFixture[0]) + "\n" +
                             "garbage\n"
                             "\n" +
                             // A bad checksum: skipped, the epoch goes on.
                             "$GPRMC,092750.25,A,5321.6802,N,00630.3372,W,0.02,31.66,280511,4.1,W,D*0E\n" +
                             kFixture[4] + "\n" + kFixture[5] + "\n" +
                             // The same GSV set again in the same epoch is not counted twice.
                             kFixture[4] + "\n" + kFixture[5] + "\n" +
                             // A part number beyond the total is ignored.
                             WithNmeaChecksum("$GPGSV,2,3,05,30,10,010,20") + "\n" +
                             // A GGA of a receiver with no time yet cannot be placed:
                             // it stays with the epoch as text, unread.
                             WithNmeaChecksum("$GPGGA,,,,,,0,00,99.99,,,,,,") + "\n" +
                             kFixture[7];  // next second, no line end
    std::size_t rejected = 0;
    const std::vector<NmeaEpoch> epochs = ParseNmeaEpochs(text, &rejected);
    // The two rejected lines are "garbage" and the RMC with the wrong checksum. The blank line is
    // not counted, and neither are the out-of-range GSV part and the GGA without a time, which are
    // well-formed sentences.
    EXPECT_EQ(rejected, 2u);
    ASSERT_EQ(epochs.size(), 2u);
    ASSERT_TRUE(epochs[0].inView);
    // Satellites 2, 5, 7 and 9 come from part one and 13 from part two. The repeated set adds
    // none, and satellite 30 from part 3 of 2 must not appear.
    EXPECT_EQ(epochs[0].inView->size(), 5u);
    // The one date in this text stands in the RMC with the wrong checksum, so a date here would
    // mean that a refused line had been read after all.
    EXPECT_FALSE(epochs[0].date);
    EXPECT_EQ(epochs[0].sentences.size(), 7u);  // the well-formed ones
    EXPECT_EQ(epochs[0].fixQuality, 2);         // the timeless GGA's quality 0 is not read
    EXPECT_EQ(epochs[1].satellitesUsed, 6);
}

TEST(NmeaEpochs, OddValuesNeverCrashAndAreLeftOut) {
    // The first five lines have readable times and make one epoch apiece. The GSV and GSA lines
    // have no time and so join the fifth epoch, and the last two lines have times that cannot be
    // read. The checks by index below depend on this order.
    const std::string lines[] = {
        WithNmeaChecksum("$GPGGA,120000,9100.0,N,13946.0,E,1,08,nan,inf,M,1e999,M,-1,-5"),  // latitude > 90
        WithNmeaChecksum("$GPGGA,120001,3560.0,N,13946.0,E,x,-3,1.0,,M,,M,,"),              // minutes 60
        WithNmeaChecksum("$GPGGA,120002,3540.0,Q,13946.0,E,1,08,1.0,,M,,M,,"),              // hemisphere
        WithNmeaChecksum("$GPGGA,120003,3540.0,N,18100.0,E,1,99999999999,1.0,,M,,M,,"),     // longitude
        WithNmeaChecksum("$GPRMC,120004,A,,N,13946.0,E,-1,400,310224,200,W,A"),             // 31 Feb
        WithNmeaChecksum("$GPGSV,x,1,05,02,62,040,44"),
        WithNmeaChecksum("$GPGSV,1,1,05,,62,040,44,-3,1,1,1,07,nan,abc,"),
        WithNmeaChecksum("$GPGSA,A,3,x,02,,,,,,,,,,,,,"),
        WithNmeaChecksum("$GPGGA,250000,3540.0,N,13946.0,E,1,08,1.0,,M,,M,,"),  // hour 25
        WithNmeaChecksum("$GPGGA,120005.x,3540.0,N,13946.0,E,1,08,1.0,,M,,M,,"),
    };
    std::string text;
    for (const std::string& l : lines) text += l + "\r\n";
    std::size_t rejected = 0;
    const std::vector<NmeaEpoch> epochs = ParseNmeaEpochs(text, &rejected);
    ASSERT_EQ(epochs.size(), 5u);
    for (const NmeaEpoch& e : epochs) {
        // The fourth line has a good latitude but a longitude of 181 degrees, and its latitude
        // must be unset as well: the position is taken as a pair or not at all.
        EXPECT_FALSE(e.latitude) << e.sentences.front();
        EXPECT_FALSE(e.date);
        EXPECT_FALSE(e.speedKnots);
        EXPECT_FALSE(e.trueHeading);
        EXPECT_FALSE(e.magneticVariation);
        EXPECT_FALSE(e.dgpsAge);
        EXPECT_FALSE(e.stationId);
        EXPECT_FALSE(e.altitudeSeaLevel);
        EXPECT_FALSE(e.geoidalSeparation);
        // The ratio is allowed to be present, because several of the lines carry a normal 1.0.
        // What must not get through is the nan of the first line.
        if (e.hdop) {
            EXPECT_TRUE(std::isfinite(*e.hdop));
        }
        // Every report can be built and read.
        const ComPtr<MemoryReport> r = BuildNmeaReport(e, NmeaEpochTimestamp(e));
        EXPECT_FALSE(r->Has(SENSOR_DATA_TYPE_LATITUDE_DEGREES));
    }
    // The second line has x as its quality and -3 as its satellite count, while the fourth has a
    // count of 99999999999, which does not fit in 32 bits. They are dropped rather than clamped or
    // wrapped.
    EXPECT_FALSE(epochs[1].fixQuality);
    EXPECT_FALSE(epochs[1].satellitesUsed);
    EXPECT_FALSE(epochs[3].satellitesUsed);
    // The satellites with a number are kept; unreadable values stay empty.
    ASSERT_TRUE(epochs[4].inView);
    // Three GSV entries are left out here: the one whose set has x as its total, the one without a
    // number, and the one numbered -3. Satellite 7 stays, although its elevation is nan and its
    // azimuth is abc.
    ASSERT_EQ(epochs[4].inView->size(), 1u);
    EXPECT_EQ((*epochs[4].inView)[0].prn, 7);
    EXPECT_FALSE((*epochs[4].inView)[0].elevation);
    EXPECT_FALSE((*epochs[4].inView)[0].azimuth);
    EXPECT_FALSE((*epochs[4].inView)[0].snr);
    EXPECT_EQ(epochs[4].usedPrns, (std::vector<std::int32_t>{2}));
    // Well-formed lines whose time cannot be read are left out, not counted.
    EXPECT_EQ(rejected, 0u);
}

// Day 0 is 1 January 1970 and weekday 0 is Sunday, so that Thursday gives 4. For 29 February 2000,
// 30 years of 365 days plus 7 leap days make 10957, and another 59 days make 11016. The row with
// -1 covers days before the epoch, where a division that rounds towards zero would go wrong.
TEST(NmeaDates, CivilDaysAndWeekdaysRoundTrip) {
    const struct {
        int y, m, d;
        std::int64_t days;
        int weekday;
    } cases[] = {{1970, 1, 1, 0, 4}, {2000, 2, 29, 11016, 2}, {2026, 3, 14, 20526, 6}, {1969, 12, 31, -1, 3}};
    for (const auto& c : cases) {
        EXPECT_EQ(DaysFromCivil(c.y, c.m, c.d), c.days);
        const NmeaDate back = CivilFromDays(c.days);
        EXPECT_EQ(back.year, c.y);
        EXPECT_EQ(back.month, c.m);
        EXPECT_EQ(back.day, c.d);
        EXPECT_EQ(DayOfWeek(c.y, c.m, c.d), c.weekday);
    }
}

TEST(BuiltinRecording, EveryLineIsAValidSentence) {
    const std::string_view recording = BuiltinReplayRecording();
    std::size_t lines = 0, rejected = 0;
    std::size_t start = 0;
    while (start < recording.size()) {
        std::size_t end = recording.find('\n', start);
        // A last line without a newline ends at the end of the text. Start then moves one past the
        // size and the loop stops, while a recording that does end in a newline yields no extra
        // empty line.
        if (end == std::string_view::npos) end = recording.size();
        ++lines;
        // The piece may still end in a carriage return, which the parser accepts as part of the
        // line ending.
        if (!ParseNmeaSentence(recording.substr(start, end - start))) ++rejected;
        start = end + 1;
    }
    // Guards the check below it: an empty or badly cut recording would otherwise pass with nothing
    // rejected.
    EXPECT_GT(lines, 1000u);
    EXPECT_EQ(rejected, 0u);

    const std::vector<NmeaEpoch> epochs = ParseNmeaEpochs(recording, &rejected);
    EXPECT_EQ(rejected, 0u);
    ASSERT_GE(epochs.size(), 180u);  // a few minutes at one fix a second
    for (const NmeaEpoch& e : epochs) {
        // Replay needs each of these in every epoch, so a recording with one gap in its dates or
        // satellite lists fails here. The assertion also comes first because the next line reads
        // usedPrns through its optional.
        ASSERT_TRUE(e.date && e.time && e.latitude && e.longitude && e.inView && e.usedPrns && e.speedKnots);
        EXPECT_EQ(static_cast<std::size_t>(*e.satellitesUsed), e.usedPrns->size());
    }
    // The same bytes as the file in the source tree, which decodes
    // independently.
    const std::string path = SourceRoot() + "/src/res/replay.nmea";
    std::ifstream in(path, std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Compares the built-in text with the file byte for byte, line endings included, so the two
    // must be changed together. A file that cannot be opened reads as empty and fails here too.
    EXPECT_EQ(file, recording);
    std::string output;
    EXPECT_EQ(CheckWithPynmea2(path, &output), 0) << output;
}

}  // namespace

namespace {

const std::string kGga = "$GPGGA,092750.25,5321.6802,N,00630.3372,W,2,08,1.03,61.7,M,55.2,M,3.0,0123*5F";
// One second later than kGga, so that the pair makes two epochs. It is the fixture RMC with 50
// changed to 51; '0' and '1' differ in the lowest bit alone, which turns the checksum 0D into 0C.
const std::string kRmc = "$GPRMC,092751.25,A,5321.6802,N,00630.3372,W,0.02,31.66,280511,4.1,W,D*0C";

TEST(NmeaFraming, RecoversSentencesFromWhatReceiversReallySend) {
    const struct Case {
        std::string text;
        std::size_t epochs, rejected;
        const char* what;
    } cases[] = {
        {kGga + "\r\n" + kRmc + "\r\n", 2, 0, "CR LF"},
        {kGga + "\n" + kRmc + "\n", 2, 0, "LF only"},
        {kGga + "\r" + kRmc + "\r", 2, 0, "CR only"},
        {"  " + kGga + "\r\n \t" + kRmc, 2, 0, "leading blanks"},
        {"$" + kGga + "\r\n$" + kRmc + "\r\n", 2, 0, "doubled start character"},
        {"\xb5\x62\x01\x07junk" + kGga + "\r\n" + kRmc + "\r\n", 2, 1, "binary junk before a sentence"},
        {kGga + kRmc + "\r\n", 2, 0, "two sentences spliced on one line"},
        {kGga.substr(0, 30) + kRmc + "\r\n", 1, 1, "a cut sentence followed by a whole one"},
        {"$PXXX," + std::string(kMaxNmeaLineLength + 10, 'A') + "*00\r\n" + kGga, 1, 1, "overlong"},
        {"\r\n\r\n\n" + kGga + "\r\n\r\n", 1, 0, "blank lines are not counted"},
    };
    // Every row runs twice, whole and in single bytes, and must give the same counts. This shows
    // that line ends, start characters and the length limit are handled the same when they fall
    // between two pushes.
    for (const Case& c : cases) {
        std::size_t rejected = 0;
        const std::vector<NmeaEpoch> epochs = ParseNmeaEpochs(c.text, &rejected);
        EXPECT_EQ(epochs.size(), c.epochs) << c.what;
        EXPECT_EQ(rejected, c.rejected) << c.what;
        // The same bytes handed over one at a time give the same epochs.
        NmeaEpochParser parser;
        std::vector<NmeaEpoch> bytewise;
        // The view points at a loop variable that is gone after this step, so the parser has to
        // copy the bytes it wants to keep beyond the call.
        for (char ch : c.text) parser.Push(std::string_view(&ch, 1), bytewise);
        // An epoch is closed by the arrival of the next time, so the last one comes out only here.
        // Some rows also end without a line end, and their last line is not complete until this
        // call.
        parser.Finish(bytewise);
        EXPECT_EQ(bytewise.size(), c.epochs) << c.what;
        EXPECT_EQ(parser.RejectedLines(), c.rejected) << c.what;
    }
    // A proprietary sentence longer than the old 120 characters is kept.
    const std::string longProprietary =
        WithNmeaChecksum("$PGLOR,1,STA," + std::string(130, '1') + ",0.000,0.000,-1,0,0,0,0,0,0,0");
    EXPECT_TRUE(ParseNmeaSentence(longProprietary));
}

// Every sentence the receiver sends is kept, in the stream and in its
// epoch's text, whatever its address; what is not read is never taken for
// something it is not, and each line not read is counted once, by reason.
TEST(NmeaFraming, KeepsEverySentenceAndCountsWhatItDoesNotRead) {
    const std::string gga = WithNmeaChecksum("$GNGGA,143012.00,3540.0,N,13946.0,E,1,12,0.8,40.0,M,36.7,M,,");
    const std::vector<std::string> kept = {
        gga, WithNmeaChecksum("$GYOACC,143012.00,0.012,0.009,0.021,0.005"), WithNmeaChecksum("$SNRSTAT,1,2,45,38,12"),
        // Read as what they seem to be, these would move the fix.
        WithNmeaChecksum("$GNGGA1,143012.00,1000.0,S,01000.0,W,1,12,0.8,40.0,M,36.7,M,,"),
        WithNmeaChecksum("$GN,143012.00,1000.0,S,01000.0,W,1,12,0.8,40.0,M,36.7,M,,"),
        WithNmeaChecksum("$GPGSV,1"),  // too few fields: no satellites, no crash
        WithNmeaChecksum("$GPGSV,1,1"), WithNmeaChecksum("!AIVDM,1,1,,B,177KQJ5000G?tO`K>RA1wUbN0TKH,0"),
        WithNmeaChecksum("$GPGST,143012.00,1.0,,,,1.0,1.0,2.0"),  // understood, kept as text
        WithNmeaChecksum("$GPRMC,,V,,,,,,,,,,N"),                 // no time yet
    };
    const std::vector<std::string> refused = {
        "$GYOACC,143012.00,0.012,0.009,0.021,0.005*00",  // wrong checksum
        "$SNRSTAT,1,2,45,38,12",                         // none
        WithNmeaChecksum("$gyoacc,143012.00"),           // lower-case address
        WithNmeaChecksum("$GYOACC,\x7F"),                // control character
        "#BESTPOSA,COM1,0,55.0,FINESTEERING",            // no sentence at all
    };
    std::string text;
    for (const std::string& line : kept) text += line + "\r\n";
    for (const std::string& line : refused) text += line + "\r\n";
    // This later time closes the first epoch. It stands after the refused lines, so it also shows
    // that a run of bad lines does not stop the parser from reading on.
    text += WithNmeaChecksum("$GNGGA,143013.00,3540.0,N,13946.0,E,1,12,0.8,40.0,M,36.7,M,,") + "\r\n";

    NmeaEpochParser parser;
    parser.KeepStream();
    std::vector<NmeaEpoch> epochs;
    parser.Push(text, epochs);
    parser.Finish(epochs);
    std::string expected;
    for (const std::string& line : kept) expected += line + "\r\n";
    expected += WithNmeaChecksum("$GNGGA,143013.00,3540.0,N,13946.0,E,1,12,0.8,40.0,M,36.7,M,,") + "\r\n";
    // The kept stream holds the accepted sentences in the order they came, with CR LF after each
    // one and the refused lines left out. Sentences that were accepted but not read are in it as
    // well.
    EXPECT_EQ(parser.TakeStream(), expected);
    ASSERT_EQ(epochs.size(), 2u);
    EXPECT_EQ(epochs[0].sentences, kept);
    // The $GNGGA1 and $GN lines carry 1000.0,S and 01000.0,W at the same time of day. Had one of
    // them been taken for a GGA, the position could have become -10 and -10 degrees.
    EXPECT_DOUBLE_EQ(*epochs[0].latitude, 35.0 + 40.0 / 60.0);
    EXPECT_DOUBLE_EQ(*epochs[0].longitude, 139.0 + 46.0 / 60.0);
    // The two short GSV sentences must leave the list unset, not present and empty, because an
    // empty list would say that the receiver sees no satellites.
    EXPECT_FALSE(epochs[0].inView);
    EXPECT_FALSE(epochs[0].gpsStatus);  // the timeless RMC's V is not read
    EXPECT_TRUE(NmeaFixIsValid(epochs[0]));

    const struct {
        NmeaSkip why;
        std::size_t count;
    } counts[] = {
        {NmeaSkip::Junk, 1},    {NmeaSkip::Overlong, 0},    {NmeaSkip::Characters, 1}, {NmeaSkip::Checksum, 2},
        {NmeaSkip::Address, 1}, {NmeaSkip::UnknownType, 6}, {NmeaSkip::FewFields, 2},  {NmeaSkip::NoTime, 1},
    };
    // The nine unread sentences fall under three reasons: six unknown types (GYOACC, SNRSTAT,
    // GNGGA1, GN, AIVDM and GST), two GSV with too few fields and one RMC without a time. The five
    // refused lines fall under junk, characters, checksum and address.
    for (const auto& c : counts) EXPECT_EQ(parser.Skipped(c.why), c.count) << static_cast<int>(c.why);
    // Rejected lines are the refused ones alone: 1 junk, 1 characters, 2 checksum and 1 address
    // make 5. Unknown types, short sentences and missing times have their own counts but do not
    // add to this one.
    EXPECT_EQ(parser.RejectedLines(), 5u);
    EXPECT_EQ(parser.AcceptedSentences(), kept.size() + 1);
}

TEST(NmeaValidity, OnlyPositionsTheReceiverCallsAFixAreFixes) {
    // The bodies of one row form a single epoch, so a row can show how sentences act together: a
    // void RMC overrules a good GGA, while a 3D GSA makes up for a GGA that counts 0 satellites.
    // The checksum is added in the loop.
    const struct Case {
        std::vector<std::string> bodies;
        bool valid;
        const char* what;
    } cases[] = {
        {{"$GPRMC,120000,A,3540.0,N,13946.0,E,1.0,90.0,010124,,,A"}, true, "RMC A"},
        {{"$GPRMC,120000,V,3540.0,N,13946.0,E,1.0,90.0,010124,,,N"}, false, "RMC V"},
        {{"$GPRMC,120000,A,3540.0,N,13946.0,E,1.0,90.0,010124,,,S"}, false, "RMC A in simulator mode"},
        {{"$GPRMC,120000,A,,,,,,,010124,,,A"}, false, "RMC A without position"},
        {{"$GPGGA,120000,3540.0,N,13946.0,E,1,08,1.0,40.0,M,36.7,M,,"}, true, "GGA quality 1"},
        {{"$GPGGA,120000,3540.0,N,13946.0,E,0,08,1.0,40.0,M,36.7,M,,"}, false, "GGA quality 0"},
        {{"$GPGGA,120000,3540.0,N,13946.0,E,8,08,1.0,40.0,M,36.7,M,,"}, false, "GGA simulator"},
        {{"$GPGGA,120000,3540.0,N,13946.0,E,7,08,1.0,40.0,M,36.7,M,,"}, false, "GGA manual input"},
        {{"$GPGGA,120000,3540.0,N,13946.0,E,6,08,1.0,40.0,M,36.7,M,,"}, true, "GGA dead reckoning"},
        {{"$GPGGA,120000,3540.0,N,13946.0,E,4,12,1.0,40.0,M,36.7,M,1.0,0001"}, true, "GGA RTK fixed"},
        {{"$GPGGA,120000,3540.0,N,13946.0,E,1,00,3.3,40.0,M,36.7,M,,"}, false, "GGA with 0 satellites"},
        {{"$GPGGA,120000,3540.0,N,13946.0,E,1,00,3.3,40.0,M,36.7,M,,", "$GPGSA,A,3,01,02,03,,,,,,,,,,2.0,1.0,1.7"},
         true,
         "0 satellites, but a GSA 3D fix"},
        {{"$GPGGA,120000,0000.0000,N,00000.0000,E,1,05,1.0,0.0,M,0.0,M,,"}, false, "the 0/0 cold-start position"},
        {{"$GPGLL,3540.0,N,13946.0,E,120000,A,A"}, true, "GLL A"},
        {{"$GPGLL,3540.0,N,13946.0,E,120000,V,N"}, false, "GLL V"},
        {{"$GNGNS,120000,3540.0,N,13946.0,E,AN,08,1.0,40.0,36.7,,"}, true, "GNS with a GPS fix"},
        {{"$GNGNS,120000,3540.0,N,13946.0,E,NN,00,,,,,"}, false, "GNS without a fix"},
        {{"$GPRMC,120000,V,3540.0,N,13946.0,E,,,010124,,,N",
          "$GPGGA,120000,3540.0,N,13946.0,E,1,06,0.9,10.0,M,36.7,M,,"},
         false,
         "RMC V beside GGA quality 1: the invalid mark wins"},
    };
    for (const Case& c : cases) {
        std::string text;
        for (const std::string& b : c.bodies) text += WithNmeaChecksum(b) + "\r\n";
        const std::vector<NmeaEpoch> epochs = ParseNmeaEpochs(text);
        ASSERT_EQ(epochs.size(), 1u) << c.what;
        EXPECT_EQ(NmeaFixIsValid(epochs[0]), c.valid) << c.what;
    }
    // Positions from GLL and GNS alone.
    const std::vector<NmeaEpoch> gll = ParseNmeaEpochs(WithNmeaChecksum("$GPGLL,3540.0,S,13946.0,W,120000,A,A"));
    ASSERT_EQ(gll.size(), 1u);
    // S and W apply to the whole value, minutes included: -35 - 40/60, not -35 + 40/60.
    EXPECT_NEAR(*gll[0].latitude, -35.0 - 40.0 / 60.0, 1e-12);
    EXPECT_NEAR(*gll[0].longitude, -139.0 - 46.0 / 60.0, 1e-12);
}

TEST(NmeaSatellites, NumbersAreUniqueAcrossSystems) {
    // Numbers are moved into one range per system. GPS keeps its own, but 33 becomes 120 (plus
    // 87); GLONASS 6 becomes 70 (plus 64), Galileo 5 becomes 305, BeiDou 5 becomes 405 and QZSS 2
    // becomes 194 (plus 192). A number that already lies in its system's range stays as it is,
    // like GL 70.
    const struct Case {
        const char* talker;
        std::int32_t number;
        // 0 stands for a sentence without a system id. The id matters for the talker GN, which
        // covers several systems: the same number 5 becomes 5, 305 or 405 for the ids 1, 3 and 4.
        int systemId;
        // A result of 0 means that the number names no satellite, as with 0 itself, 999, or 99
        // from a Galileo talker.
        std::int32_t id;
    } cases[] = {
        {"GP", 5, 0, 5},
        {"GP", 33, 0, 120},
        {"GP", 51, 0, 138},
        {"GP", 70, 0, 70},
        {"GP", 193, 0, 193},
        {"GL", 70, 0, 70},
        {"GL", 6, 0, 70},
        {"GA", 5, 0, 305},
        {"GA", 102, 0, 302},
        {"GA", 211, 0, 301},
        {"GB", 5, 0, 405},
        {"BD", 38, 0, 438},
        {"GB", 205, 0, 405},
        {"GQ", 2, 0, 194},
        {"QZ", 1, 0, 193},
        {"GN", 5, 3, 305},
        {"GN", 5, 4, 405},
        {"GN", 5, 1, 5},
        {"GN", 70, 2, 70},
        {"GN", 2, 5, 194},
        {"GN", 0, 0, 0},
        {"GN", 999, 0, 0},
        {"GA", 99, 0, 0},
        // BeiDou as 201-263 without a system id, 201 and 202 too; QZSS's
        // own talker keeps its whole range.
        {"GN", 201, 0, 401},
        {"GP", 202, 0, 402},
        {"GN", 263, 0, 463},
        {"GN", 200, 0, 200},
        {"GQ", 202, 0, 202},
        {"GB", 201, 0, 401},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NmeaSatelliteId(c.talker, c.number, c.systemId), c.id) << c.talker << " " << c.number;
}

// A receiver that lists its BeiDou satellites in GSV under their own talker
// and in a GSA without a system id by 201-263 marks them used, as gpsd
// numbers them (401-463).
TEST(NmeaSatellites, BeidouByTwoHundredsInGsaAreUsed) {
    const std::string text = Sentences({
        "$GNGGA,120000,3540.0,N,13946.0,E,1,06,0.9,40.0,M,36.7,M,,",
        "$GNGSA,A,3,05,07,,,,,,,,,,,1.5,0.9,1.2",
        "$GNGSA,A,3,201,202,214,227,,,,,,,,,1.5,0.9,1.2",
        "$GPGSV,1,1,02,05,40,100,41,07,20,200,37",
        "$GBGSV,1,1,04,01,45,120,40,02,30,240,38,14,20,300,35,27,60,030,44",
    });
    const std::vector<NmeaEpoch> epochs = ParseNmeaEpochs(text);
    ASSERT_EQ(epochs.size(), 1u);
    ASSERT_TRUE(epochs[0].usedPrns && epochs[0].inView);
    // The GSA numbers are moved by 200, so 201 becomes 401, while the GBGSV numbers are moved by
    // 400, so 01 becomes 401 too. Both must reach the same id, or a used satellite would not be
    // found in the in-view list.
    EXPECT_EQ(*epochs[0].usedPrns, (std::vector<std::int32_t>{5, 7, 401, 402, 414, 427}));
    std::vector<std::int32_t> inView;
    for (const NmeaSatellite& s : *epochs[0].inView) inView.push_back(s.prn);
    EXPECT_EQ(inView, (std::vector<std::int32_t>{5, 7, 401, 402, 414, 427}));
}

// Where two sentences of one epoch give the same value, the one the
// receiver means as the fix's own wins, in whichever order they come.
TEST(NmeaEpochs, TheFixSentenceWinsOverTheSupplementaryOne) {
    // The five sentences disagree on purpose wherever they give the same value, such as a speed of
    // 5 against 7 or an altitude of 40 against 55, so that a value from the wrong sentence shows
    // up.
    const std::string rmc = WithNmeaChecksum("$GPRMC,120000,A,3540.0,N,13946.0,E,5.0,90.0,010124,3.0,W,A");
    const std::string vtg = WithNmeaChecksum("$GPVTG,45.0,T,,M,7.0,N,13.0,K,A");
    const std::string gga = WithNmeaChecksum("$GPGGA,120000,3540.0,N,13946.0,E,2,08,0.9,40.0,M,36.7,M,2.0,0012");
    const std::string gsa = WithNmeaChecksum("$GPGSA,A,3,05,07,,,,,,,,,,,1.5,1.2,1.1");
    const std::string gns = WithNmeaChecksum("$GNGNS,120000,3540.0,N,13946.0,E,DD,08,0.7,55.0,30.0,3.0,0099");
    struct Case {
        const char* what;
        std::vector<std::string> lines;
    } cases[] = {
        {"RMC, VTG, GGA, GSA, GNS", {rmc, vtg, gga, gsa, gns}},
        {"GGA, GNS, GSA, VTG, RMC", {gga, gns, gsa, vtg, rmc}},
    };
    // VTG comes after RMC in the first order and before it in the second. A parser that kept the
    // last speed would report 7 in the first, and one that kept the first speed would report 7 in
    // the second.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string text;
        for (const std::string& l : c.lines) text += l + "\r\n";
        const std::vector<NmeaEpoch> epochs = ParseNmeaEpochs(text);
        // Both orders begin with a sentence that has a time, so VTG and GSA, which have none, join
        // that epoch.
        ASSERT_EQ(epochs.size(), 1u);
        const NmeaEpoch& e = epochs[0];
        EXPECT_EQ(e.speedKnots, 5.0);  // RMC's, not VTG's
        EXPECT_EQ(e.trueHeading, 90.0);
        EXPECT_EQ(e.magneticVariation, -3.0);
        EXPECT_EQ(e.altitudeSeaLevel, 40.0);  // GGA's, not GNS's
        EXPECT_EQ(e.geoidalSeparation, 36.7);
        EXPECT_EQ(e.dgpsAge, 2.0);
        EXPECT_EQ(e.stationId, 12);
        EXPECT_EQ(e.hdop, 0.9);  // GGA's, not GSA's or GNS's
        // GSA is the one sentence here that gives these two ratios, so they are taken from it even
        // though its horizontal ratio loses to the GGA's.
        EXPECT_EQ(e.pdop, 1.5);
        EXPECT_EQ(e.vdop, 1.1);
        EXPECT_EQ(e.fixQuality, 2);
    }
}

// What the receiver left empty stays empty, through the merging of signal
// sets; the report, whose arrays need a number per slot, carries 0 there.
TEST(NmeaSatellites, ValuesNotSentStayEmpty) {
    constexpr std::optional<double> none;
    struct Case {
        const char* what;
        std::vector<std::string> gsv;  // the epoch's GSV sentences, without checksum
        std::int32_t prn;
        std::optional<double> elevation, azimuth, snr;
    } cases[] = {
        {"all sent", {"$GPGSV,1,1,01,05,40,100,30"}, 5, 40.0, 100.0, 30.0},
        {"not located yet", {"$GPGSV,1,1,01,05,,,14"}, 5, none, none, 14.0},
        {"not tracked", {"$GPGSV,1,1,01,05,40,100,"}, 5, 40.0, 100.0, none},
        {"a signal of 0 is sent", {"$GPGSV,1,1,01,05,40,100,00"}, 5, 40.0, 100.0, 0.0},
        {"elevation 0 on the horizon is sent", {"$GPGSV,1,1,01,05,00,000,20"}, 5, 0.0, 0.0, 20.0},
        {"only the azimuth missing", {"$GPGSV,1,1,01,05,12,,20"}, 5, 12.0, none, 20.0},
        {"nothing but the number", {"$GLGSV,1,1,01,71,,,"}, 71, none, none, none},
        // Dual band: the second signal's set leaves the position empty.
        {"second set without position",
         {"$GPGSV,1,1,01,05,40,100,30,1", "$GPGSV,1,1,01,05,,,41,8"},
         5,
         40.0,
         100.0,
         41.0},
        {"position only in the second set",
         {"$GPGSV,1,1,01,05,,,30,1", "$GPGSV,1,1,01,05,40,100,,8"},
         5,
         40.0,
         100.0,
         30.0},
        {"no signal in either set", {"$GPGSV,1,1,01,05,40,100,,1", "$GPGSV,1,1,01,05,,,,8"}, 5, 40.0, 100.0, none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text =
            Sentences({"$GPGGA,120000,3540.0,N,13946.0,E,1,05,1.0,40.0,M,36.7,M,,"}) + Sentences(c.gsv);
        // The GGA comes first because GSV has no time of its own; without it there would be no
        // epoch to hold the satellite.
        const std::vector<NmeaEpoch> epochs = ParseNmeaEpochs(text);
        ASSERT_EQ(epochs.size(), 1u);
        ASSERT_TRUE(epochs[0].inView);
        ASSERT_EQ(epochs[0].inView->size(), 1u);
        const NmeaSatellite& s = epochs[0].inView->front();
        EXPECT_EQ(s.prn, c.prn);
        EXPECT_EQ(s.elevation, c.elevation);
        EXPECT_EQ(s.azimuth, c.azimuth);
        // Comparing optionals keeps a 0 that was sent apart from a value that was not. With two
        // signal sets, an empty field in one leaves the other's value standing: 30 and 41 give 41,
        // and 30 and empty give 30.
        EXPECT_EQ(s.snr, c.snr);

        const ComPtr<MemoryReport> r = BuildNmeaReport(epochs[0], NmeaEpochTimestamp(epochs[0]));
        // The report cannot tell a missing value from a real 0, as both come out as 0.0. Code that
        // needs the difference has to use the epoch.
        EXPECT_EQ(ReadReportDoubleVector(r.Get(), SENSOR_DATA_TYPE_SATELLITES_IN_VIEW_ELEVATION),
                  std::vector<double>{c.elevation.value_or(0.0)});
        EXPECT_EQ(ReadReportDoubleVector(r.Get(), SENSOR_DATA_TYPE_SATELLITES_IN_VIEW_AZIMUTH),
                  std::vector<double>{c.azimuth.value_or(0.0)});
        EXPECT_EQ(ReadReportDoubleVector(r.Get(), SENSOR_DATA_TYPE_SATELLITES_IN_VIEW_STN_RATIO),
                  std::vector<double>{c.snr.value_or(0.0)});
    }
}

// Quectel receivers send BeiDou in $PQGSV and $PQGSA: BeiDou's numbers (as
// 1-63 or 201-263), used flags from $PQGSA, beside the other systems.
TEST(NmeaSatellites, QuectelBeidouSentencesAreRead) {
    const std::string text = Sentences({
        "$GNGGA,120000,3540.0,N,13946.0,E,1,06,1.0,40.0,M,36.7,M,,", "$GPGSV,1,1,02,05,40,100,30,07,20,200,25",
        "$PQGSV,2,1,05,05,41,101,31,07,,,22,08,60,300,44,09,10,010,", "$PQGSV,2,2,05,213,33,133,38",
        "$GPGSA,A,3,05,07,,,,,,,,,,,1.5,1.0,1.1", "$PQGSA,A,3,05,08,213,,,,,,,,,,1.5,1.0,1.1",
        "$PQGSV,1",  // too short to be a GSV: kept as text, nothing read
    });
    const std::vector<NmeaEpoch> epochs = ParseNmeaEpochs(text);
    ASSERT_EQ(epochs.size(), 1u);
    const NmeaEpoch& e = epochs[0];
    EXPECT_EQ(e.sentences.size(), 7u);
    ASSERT_TRUE(e.inView);
    struct Expected {
        std::int32_t prn;
        std::optional<double> elevation, snr;
    };
    // The list is expected in rising order of id, whatever the order of the sentences. GPS 5 and
    // BeiDou 5 are separate entries, 5 and 405, and 213 becomes 413.
    const Expected expected[] = {
        {5, 40.0, 30.0},   {7, 20.0, 25.0},           {405, 41.0, 31.0}, {407, std::nullopt, 22.0},
        {408, 60.0, 44.0}, {409, 10.0, std::nullopt}, {413, 33.0, 38.0},
    };
    ASSERT_EQ(e.inView->size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ((*e.inView)[i].prn, expected[i].prn) << i;
        EXPECT_EQ((*e.inView)[i].elevation, expected[i].elevation) << i;
        EXPECT_EQ((*e.inView)[i].snr, expected[i].snr) << i;
    }
    // BeiDou 407 and 409 are in view but missing from $PQGSA, so they do not count as used.
    EXPECT_EQ(*e.usedPrns, (std::vector<std::int32_t>{5, 7, 405, 408, 413}));
    EXPECT_EQ(e.satellitesUsed, 6);  // the GNGGA's count is larger than the used set
}

TEST(NmeaSatellites, SignalSetsMergeAndUsedSatellitesCountOnce) {
    const std::string text = WithNmeaChecksum("$GPGGA,120000,3540.0,N,13946.0,E,1,03,1.0,40.0,M,36.7,M,,") + "\r\n" +
                             WithNmeaChecksum("$GLGGA,120000,3540.0,N,13946.0,E,1,02,1.0,40.0,M,36.7,M,,") + "\r\n" +
                             // L1 then L5 of GPS 5; L5 of GPS 7 is stronger.
                             WithNmeaChecksum("$GPGSV,1,1,02,05,40,100,30,07,20,200,25,1") + "\r\n" +
                             WithNmeaChecksum("$GPGSV,1,1,02,05,40,100,,07,20,200,41,8") + "\r\n" +
                             // Galileo 5 and BeiDou 5 are other satellites.
                             WithNmeaChecksum("$GAGSV,1,1,01,05,10,010,20,7") + "\r\n" +
                             WithNmeaChecksum("$GBGSV,1,1,01,05,11,011,21,1") + "\r\n" +
                             WithNmeaChecksum("$GPGSA,A,3,05,07,09,,,,,,,,,,1.5,1.0,1.1,1") + "\r\n" +
                             WithNmeaChecksum("$GNGSA,A,3,05,07,09,,,,,,,,,,1.5,1.0,1.1,1") + "\r\n" +
                             WithNmeaChecksum("$GNGSA,A,3,05,,,,,,,,,,,,1.5,1.0,1.1,3") + "\r\n";
    const std::vector<NmeaEpoch> epochs = ParseNmeaEpochs(text);
    ASSERT_EQ(epochs.size(), 1u);
    const NmeaEpoch& e = epochs[0];
    ASSERT_TRUE(e.inView);
    ASSERT_EQ(e.inView->size(), 4u);
    EXPECT_EQ((*e.inView)[0].prn, 5);
    // The second set has no signal for GPS 5, so 30 stands. For GPS 7 the two sets give 25 and 41,
    // and the stronger one is kept.
    EXPECT_EQ((*e.inView)[0].snr, 30.0);
    EXPECT_EQ((*e.inView)[1].prn, 7);
    EXPECT_EQ((*e.inView)[1].snr, 41.0);
    EXPECT_EQ((*e.inView)[2].prn, 305);
    EXPECT_EQ((*e.inView)[3].prn, 405);
    // Satellites 5, 7 and 9 are listed by both the GP and the GN sentence but appear once. The
    // last GSA has system id 3, which makes its 5 Galileo's 305. BeiDou's 405 is in view but in no
    // GSA.
    EXPECT_EQ(*e.usedPrns, (std::vector<std::int32_t>{5, 7, 9, 305}));
    EXPECT_EQ(e.satellitesUsed, 5);  // 3 + 2 from the GGA of each system; the used set has 4
}

}  // namespace

namespace {

TEST(NmeaEpochs, AQuietReceiversEpochCanBeClosedWithoutWaitingForTheNext) {
    NmeaEpochParser parser;
    std::vector<NmeaEpoch> closed;
    EXPECT_FALSE(parser.CloseGathered());  // nothing yet
    // Nothing is delivered yet: the parser cannot know that the burst is over until a later time
    // arrives or the caller closes the epoch.
    parser.Push(kGga + "\r\n" + WithNmeaChecksum("$GPGSA,A,3,02,05,,,,,,,,,,,1.9,1.0,1.6") + "\r\n", closed);
    EXPECT_TRUE(closed.empty());
    // Before the receiver's epochs are known, a short pause may be one in
    // the middle of the burst; a long one closes the epoch.
    EXPECT_FALSE(parser.CloseGathered());
    // The argument says that the pause was a long one, which closes the epoch even though the same
    // call without it has just declined.
    const std::optional<NmeaEpoch> e = parser.CloseGathered(true);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->sentences.size(), 2u);
    EXPECT_TRUE(NmeaFixIsValid(*e));
    // Sentences without a time alone make no epoch.
    parser.Push(WithNmeaChecksum("$GPGSV,1,1,01,05,40,100,30") + "\r\n", closed);
    EXPECT_FALSE(parser.CloseGathered());
    parser.Push(kRmc + "\r\n", closed);
    parser.Finish(closed);
    // The first epoch was already handed out by CloseGathered, so neither Push nor Finish may
    // deliver it again. What remains is the epoch of the RMC.
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0].sentences.size(), 2u);  // the GSV went with the next epoch
}

}  // namespace
