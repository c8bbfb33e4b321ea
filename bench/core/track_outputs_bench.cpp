// The cost per fix of the files written beside the position file and the
// NMEA log: the live page's script file with a full session track (text and
// the atomic replacement), one point appended to the GPX track, and one fix
// added to the trip figures (the standing rule and the geodesic steps), with
// and without the receiver's speed.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <optional>
#include <string>
#include <unistd.h>

#include "report/file_output.h"
#include "report/gpx_track.h"
#include "report/live_page.h"
#include "report/trip_figures.h"

namespace {

LiveTrack FullTrack() {
    LiveTrack track;
    for (int i = 0; i < 5000; ++i) track.Add(35.0 + i * 1e-5, 139.0 + i * 1e-5);
    return track;
}

LivePosition Position() {
    LivePosition p;
    p.lat = 35.681236;
    p.lon = 139.767125;
    p.hasFix = true;
    p.time = "2016-10-02T15:30:00.250Z";
    p.written = "2016-10-02T15:30:00.300Z";
    p.speedKnots = 12.5;
    p.courseDegrees = 87.5;
    return p;
}

void BM_LivePageScriptText(benchmark::State& state) {
    const LiveTrack track = FullTrack();
    const LivePosition p = Position();
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string text = LivePageScriptText(p, track);
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_LivePageScriptText);

void BM_LivePageScriptWrite(benchmark::State& state) {
    const LiveTrack track = FullTrack();
    const LivePosition p = Position();
    const std::string path = "/tmp/zantrope-bench-" + std::to_string(::getpid()) + "-pos.js";
    for (auto _ : state) ReplaceFileAtomically(path, LivePageScriptText(p, track), FileSync::Volatile);
    std::remove(path.c_str());
}
BENCHMARK(BM_LivePageScriptWrite);

void BM_GpxAppend(benchmark::State& state) {
    const std::string path = "/tmp/zantrope-bench-" + std::to_string(::getpid()) + ".gpx";
    std::remove(path.c_str());
    GpxTrackWriter writer;
    GpxPoint point;
    point.lat = 35.681236;
    point.lon = 139.767125;
    point.time = "2016-10-02T15:30:00.250Z";
    point.values.elevation = 41.3;
    point.values.fixQuality = 1;
    point.values.satellitesUsed = 9;
    point.values.hdop = 0.9;
    point.values.speedKnots = 12.5;
    point.values.courseDegrees = 87.5;
    for (auto _ : state) benchmark::DoNotOptimize(writer.Append(path, point));
    std::remove(path.c_str());
}
BENCHMARK(BM_GpxAppend);

// A drive at 10 Hz with a stop every 600 fixes; range(0) says whether the
// receiver sends its speed (without, the rule works one out over 5 s).
void BM_TripFiguresAdd(benchmark::State& state) {
    const bool withSpeed = state.range(0) != 0;
    zantrope::TripFigures trip;
    double t = 0.0, lat = 35.0;
    long i = 0;
    for (auto _ : state) {
        const bool stopped = (i / 600) % 2 == 1;
        const double speed = stopped ? 0.0 : 15.0;
        t += 0.1;
        if (!stopped) lat += 1.5 / 111000.0;
        trip.Add(t, lat, 139.0, withSpeed ? std::optional<double>(speed) : std::nullopt);
        ++i;
    }
    benchmark::DoNotOptimize(trip.DistanceMetres());
}
BENCHMARK(BM_TripFiguresAdd)->Arg(1)->Arg(0);

}  // namespace
