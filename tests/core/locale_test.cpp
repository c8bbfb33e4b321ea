// The NMEA log, the position file and the field texts must not change when a
// toolkit switches the process to a locale with a decimal comma.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

#include "report/file_output.h"
#include "report/nmea.h"
#include "sensor/memory_report.h"
#include "support/temp_dir.h"

namespace {

// What one run of Produce writes, kept as text so that runs under two locales can be compared
// member by member.
struct Outputs {
    std::string sentences;
    std::string fields;
    std::string positionFile;
};

// Formats under whatever locale is current. The inputs are constants, so two runs can differ only
// through the locale.
Outputs Produce() {
    CGis previous(-540);
    previous.m_valid = TRUE;
    previous.m_utc = OleDate(2009, 7, 5, 3, 4, 0);
    previous.m_milliseconds = 120;
    previous.m_lat = 35.68;
    previous.m_lon = 139.766;
    // The copy carries over validity and offset; only time and position move. The two fixes lie
    // 5.558 seconds apart, from 3:04:00.120 to 3:04:05.678.
    CGis current = previous;
    current.m_utc = OleDate(2009, 7, 5, 3, 4, 5);
    current.m_milliseconds = 678;
    current.m_lat = 35.681236;
    current.m_lon = 139.767125;

    ComPtr<MemoryReport> report = MemoryReport::Create();
    CPropList flags;
    flags.HORIZONAL_DILUTION_OF_PRECISION = TRUE;
    flags.ALTITUDE_ANTENNA_SEALEVEL_METERS = TRUE;
    flags.GEOIDAL_SEPARATION = TRUE;
    flags.DGPS_DATA_AGE = TRUE;
    flags.MAGNETIC_VARIATION = TRUE;
    report->SetDouble(SENSOR_DATA_TYPE_HORIZONAL_DILUTION_OF_PRECISION, 0.9);
    report->SetDouble(SENSOR_DATA_TYPE_ALTITUDE_ANTENNA_SEALEVEL_METERS, 41.3);
    report->SetDouble(SENSOR_DATA_TYPE_GEOIDAL_SEPARATION, 36.7);
    report->SetDouble(SENSOR_DATA_TYPE_DGPS_DATA_AGE, 2.0);
    // The sign must end up as a direction letter: -7.3 is looked for below as "7.3,W".
    report->SetDouble(SENSOR_DATA_TYPE_MAGNETIC_VARIATION, -7.3);

    Outputs out;
    double lastCourse = 0.0;
    const DerivedMotion motion = MotionFromPrevious(previous, current, NmeaReceiverSpeed(report.Get(), flags),
                                                    flags.TRUE_HEADING_DEGREES != FALSE, TRUE, lastCourse);
    out.sentences = BuildNmeaSentences(current, report.Get(), flags, motion);
    out.fields = current.FormatTime() + "|" + current.FormatDate() + "|" + current.FormatLatitude() + "|" +
                 current.FormatLongitude() + "|" + FormatTenths(12.34);

    const TempDir dir;
    // If the directory or the write fails, positionFile stays empty in both runs and they would
    // still match; the check against the literal text catches that.
    if (!dir.Path().empty() && WritePositionFile(dir.File("~pos.txt"), 35.5, 139.25))
        out.positionFile = dir.Read("~pos.txt");
    return out;
}

}  // namespace

TEST(Locale, OutputsAreTheSameUnderADecimalCommaLocale) {
    // Copied at once, because a later setlocale call may overwrite the string it returned.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    ASSERT_NE(nullptr, std::setlocale(LC_ALL, "C"));
    const Outputs c = Produce();

    // A failed setlocale leaves "C" in force, so the earlier locale is put back before leaving.
    // FAIL and GTEST_SKIP both return from the test; the environment variable chooses between
    // them.
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) {
        std::setlocale(LC_ALL, previous.c_str());
        if (std::getenv("ZANTROPE_REQUIRE_LOCALES")) FAIL() << "locale de_DE.UTF-8 is not installed";
        GTEST_SKIP() << "locale de_DE.UTF-8 is not installed";
    }
    // The locale really has a decimal comma, so the comparison means something.
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 0.5);
    const std::string probeText = probe;
    const Outputs de = Produce();
    // Restored ahead of the checks, so that they and later tests run under the locale the process
    // had.
    std::setlocale(LC_ALL, previous.c_str());

    EXPECT_EQ("0,5", probeText);
    EXPECT_EQ(c.sentences, de.sentences);
    EXPECT_EQ(c.fields, de.fields);
    EXPECT_EQ(c.positionFile, de.positionFile);
    EXPECT_EQ("35.500000, 139.250000\r\n", de.positionFile);
    // Literal text as well as the comparison, since two runs that are wrong in the same way would
    // be equal.
    EXPECT_NE(std::string::npos, de.sentences.find(",0.9,41.3,M,36.7,M,2.0,"));
    EXPECT_NE(std::string::npos, de.sentences.find(",7.3,W,A*"));
}
