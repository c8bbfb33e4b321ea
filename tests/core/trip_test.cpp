// The recorded trip through report handling without a window: the NMEA log,
// the position file and the message log are compared byte for byte with the
// expected files in tests/data, which tools/check_trip_nmea.py checks
// independently against the trip with a third-party NMEA decoder.
//
// ZANTROPE_REGENERATE_TRIP=1 writes the expected files instead.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "report/report_processor.h"
#include "support/nmea_log_run.h"
#include "support/test_time.h"
#include "support/trip.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

void CheckOrRegenerate(const std::string& name, const std::string& actual) {
    const std::string path = TripDataPath(name);
    if (std::getenv("ZANTROPE_REGENERATE_TRIP")) {
        std::ofstream(path, std::ios::binary) << actual;
        return;
    }
    const std::string expected = ReadWholeFile(path);
    ASSERT_FALSE(expected.empty()) << path;
    EXPECT_EQ(expected, actual) << name;
}

}  // namespace

TEST(Trip, ReportHandlingWritesTheExpectedNmeaLogPositionFileAndMessageLog) {
    ScopedTimeZone zone("Asia/Tokyo");

    const TempDir temp("zantrope-trip");
    ASSERT_FALSE(temp.Path().empty());
    const fs::path dir = temp.Path();

    const auto trip = LoadTrip();
    ASSERT_EQ(301u, trip.size());

    WindowlessProcessor p;
    p.SetTimeZoneBias(BiasToSpan(ReadTimeZoneBiasMinutes()));
    p.SetPositionFilePath((dir / "~pos.txt").string());
    p.SetSupportedFields(TripPropList());
    p.PrepareReceiving(dir.string(), dir.string() + "/");
    for (const auto& report : trip) p.HandleReport(report.Get(), FALSE, TRUE);

    EXPECT_EQ("nmea_20260314_235701.log", p.NmeaLogName());
    CheckOrRegenerate("trip_expected.nmea", ReadWholeFile((dir / p.NmeaLogName()).string()));
    CheckOrRegenerate("trip_expected_pos.txt", ReadWholeFile(p.PositionFilePath()));
    CheckOrRegenerate("trip_expected_log.txt", p.log);
}
