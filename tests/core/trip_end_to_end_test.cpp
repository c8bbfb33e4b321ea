// The trip figures end to end: a recording played through report handling
// as the program receives it, and the figures in the live page's script
// file worked out again from the NMEA log of the same run by
// tools/check_trip_figures.py (its own NMEA reader, the stated rule, and
// GeographicLib's Python port for the geodesics).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "platform/sensor_api.h"
#include "sensor/sources/replay/replay_sensor.h"
#include "support/nmea_log_run.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Plays the recording once (at 100 times its pace, not shifted to the
// present) and returns the checker's verdict; its output goes to *out.
int PlayAndCheck(std::string_view recording, std::string* out) {
    // The key collections through which report handling learns the
    // sensor's fields, as the program registers them at start.
    RegisterPlatformClasses();
    const TempDir dir("zantrope-trip-figures");
    ReplaySensor::Options options;
    options.speed = 100.0;
    options.shiftToNow = false;
    auto sensor = ReplaySensor::Create(recording, options);
    {
        NmeaLogRun run(dir.Path());
        run.Start(sensor.Get());
        EXPECT_TRUE(run.WaitForReports(sensor->EpochCount(), 60s));
        run.Stop();
        if (run.LogPath().empty()) return -1;
        const std::string command = "/usr/bin/python3 '" + std::string(ZANTROPE_TEST_DATA) +
                                    "/../../tools/check_trip_figures.py' '" + dir.Path() + "/~pos.js' '" +
                                    run.LogPath() + "' 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        if (!pipe) return -1;
        char buffer[4096];
        std::size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out->append(buffer, n);
        const int status = pclose(pipe);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
}

TEST(TripEndToEnd, TheBuiltInTripsFiguresEqualAComputationFromItsNmeaLog) {
    std::string out;
    EXPECT_EQ(0, PlayAndCheck(BuiltinReplayRecording(), &out)) << out;
    // The built-in trip drives off, stops and drives on: the figures are
    // there, not null.
    EXPECT_NE(std::string::npos, out.find("script file {\"distance\"")) << out;
    std::printf("%s", out.c_str());
}

// A real receiver at 10 Hz (Trimble, RTK) that creeps a few metres at up to
// 1.7 m/s and then stands: no trip, in the script file as worked out.
TEST(TripEndToEnd, ARealReceiversRecordingAgreesWithTheComputation) {
    const std::string recording = ReadText(std::string(ZANTROPE_TEST_DATA) + "/receivers/nmea-rtk.log");
    ASSERT_FALSE(recording.empty());
    std::string out;
    EXPECT_EQ(0, PlayAndCheck(recording, &out)) << out;
    std::printf("%s", out.c_str());
}

}  // namespace
