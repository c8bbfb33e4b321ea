// Sentences per second through the NMEA parser (framing, checks, epochs,
// satellites) on the recordings of real receivers; and what opening a large
// replay.nmea costs the thread that lists the sensors (the window's thread).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "sensor/sources/common/nmea_parser.h"
#include "sensor/sources/replay/replay_sensor.h"

namespace {

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// All recordings of real receivers one after the other (about 3.6 MB).
const std::string& Recordings() {
    static const std::string text = [] {
        std::string all;
        for (const auto& entry : std::filesystem::directory_iterator(ZANTROPE_RECORDINGS))
            if (entry.path().extension() == ".log") all += ReadFile(entry.path());
        return all;
    }();
    return text;
}

void BM_ParseRealRecordings(benchmark::State& state) {
    const std::string& text = Recordings();
    std::size_t sentences = 0;
    for (auto _ : state) {
        NmeaEpochParser parser;
        std::vector<NmeaEpoch> epochs;
        parser.Push(text, epochs);
        parser.Finish(epochs);
        benchmark::DoNotOptimize(epochs.data());
        sentences = parser.AcceptedSentences();
    }
    state.counters["sentences/s"] =
        benchmark::Counter(static_cast<double>(sentences), benchmark::Counter::kIsIterationInvariantRate);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ParseRealRecordings)->Unit(benchmark::kMillisecond);

void BM_ParseAndBuildReports(benchmark::State& state) {
    const std::string& text = Recordings();
    std::size_t sentences = 0;
    for (auto _ : state) {
        NmeaEpochParser parser;
        std::vector<NmeaEpoch> epochs;
        parser.Push(text, epochs);
        parser.Finish(epochs);
        for (const NmeaEpoch& e : epochs)
            if (NmeaFixIsValid(e)) benchmark::DoNotOptimize(BuildNmeaReport(e, NmeaEpochTimestamp(e)).Get());
        sentences = parser.AcceptedSentences();
    }
    state.counters["sentences/s"] =
        benchmark::Counter(static_cast<double>(sentences), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ParseAndBuildReports)->Unit(benchmark::kMillisecond);

// A replay.nmea of about 200 MB (the real recordings over and over): the
// time the sensor list takes to make the replay sensor for it is the longest
// the window's thread waits for it.
void BM_OpenLargeReplayFile(benchmark::State& state) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("zantrope_bench_replay_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    {
        std::ofstream out(folder / kReplayFileName, std::ios::binary);
        const std::string& text = Recordings();
        for (std::size_t written = 0; written < 200u * 1024 * 1024; written += text.size()) out << text;
    }
    for (auto _ : state) {
        const ComPtr<ReplaySensor> sensor = ReplaySensor::CreateForFolder(folder.string() + "/", {});
        benchmark::DoNotOptimize(sensor.Get());
    }
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_OpenLargeReplayFile)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
