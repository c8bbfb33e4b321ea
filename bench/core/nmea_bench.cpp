// The cost of one synthesised $GPGGA + $GPRMC pair with speed and course
// worked out from the previous fix, without and with the append to the log.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <unistd.h>

#include "report/file_output.h"
#include "report/nmea.h"
#include "sensor/memory_report.h"

namespace {

// Two fixes one second apart and a report to go with them. The step is about 15 m north and 11 m
// east, so roughly 19 m in one second, which gives the speed and course calculation a real
// movement to work on.
struct Scene {
    CGis previous{-540};
    CGis current{-540};
    ComPtr<MemoryReport> report = MemoryReport::Create();
    CPropList flags;

    Scene() {
        previous.m_valid = TRUE;
        previous.m_utc = OleDate(2009, 7, 5, 3, 4, 4);
        previous.m_milliseconds = 678;
        previous.m_lat = 35.6811;
        previous.m_lon = 139.7670;
        // Copies the validity and the 678 ms as well, so the two times differ by exactly one
        // second.
        current = previous;
        current.m_utc = OleDate(2009, 7, 5, 3, 4, 5);
        current.m_lat = 35.681236;
        current.m_lon = 139.767125;
        // A typical receiver: fix data, no speed or heading of its own.
        flags.FIX_QUALITY = TRUE;
        // Each flag set here has its value put into the report below; keep the two lists in step.
        flags.SATELLITES_USED_COUNT = TRUE;
        flags.HORIZONAL_DILUTION_OF_PRECISION = TRUE;
        flags.ALTITUDE_SEALEVEL_METERS = TRUE;
        flags.GPS_STATUS = TRUE;
        report->SetInt(SENSOR_DATA_TYPE_FIX_QUALITY, 1);
        report->SetInt(SENSOR_DATA_TYPE_SATELLITES_USED_COUNT, 8);
        report->SetDouble(SENSOR_DATA_TYPE_HORIZONAL_DILUTION_OF_PRECISION, 0.9);
        report->SetDouble(SENSOR_DATA_TYPE_ALTITUDE_SEALEVEL_METERS, 41.3);
        report->SetInt(SENSOR_DATA_TYPE_GPS_STATUS, 1);
    }
};

void BM_SynthesisePair(benchmark::State& state) {
    Scene scene;
    double lastCourse = 0.0;
    for (auto _ : state) {
        // Neither fix is moved on, so every pass works out the same one-second step.
        const DerivedMotion motion =
            MotionFromPrevious(scene.previous, scene.current, NmeaReceiverSpeed(scene.report.Get(), scene.flags),
                               scene.flags.TRUE_HEADING_DEGREES != FALSE, TRUE, lastCourse);
        std::string lines = BuildNmeaSentences(scene.current, scene.report.Get(), scene.flags, motion);
        benchmark::DoNotOptimize(lines);
    }
}
BENCHMARK(BM_SynthesisePair);

void BM_SynthesiseAndAppend(benchmark::State& state) {
    Scene scene;
    // Has to be a writable array: mkdtemp replaces the X characters in place, and dir then points
    // into it.
    char pattern[] = "/tmp/zantrope-bench-XXXXXX";
    const char* dir = mkdtemp(pattern);
    if (!dir) {
        state.SkipWithError("no temporary folder");
        // Leaving here also keeps a null dir out of the std::string below.
        return;
    }
    const std::string path = std::string(dir) + "/nmea.log";
    double lastCourse = 0.0;
    std::string lastLog;
    NmeaLogFile log = NmeaLogFile::AtPath(path);
    // The callback keeps the latest message in lastLog, which is declared before host and so
    // outlives it.
    NmeaHost host{scene.flags, log, [&lastLog](const std::string& line) { lastLog = line; }};
    for (auto _ : state) {
        // Speed and course from the previous fix, then the write.
        const DerivedMotion motion =
            MotionFromPrevious(scene.previous, scene.current, NmeaReceiverSpeed(scene.report.Get(), scene.flags),
                               scene.flags.TRUE_HEADING_DEGREES != FALSE, TRUE, lastCourse);
        WriteNmea(host, scene.current, scene.report.Get(), FALSE, motion);
    }
    // Looked at only after the loop, so the check adds nothing to the measured time; a message
    // left by the callback marks the run as failed.
    if (!lastLog.empty()) state.SkipWithError("the log could not be written");
    // The file goes first, as rmdir removes only an empty folder.
    std::remove(path.c_str());
    rmdir(dir);
}
BENCHMARK(BM_SynthesiseAndAppend);

}  // namespace
