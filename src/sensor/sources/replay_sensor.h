// A location sensor that plays an NMEA recording: the program's built-in
// trip, or a file "replay.nmea" beside the executable when there is one. It
// lets the program be used and shown without a receiver.
//
// While a sink is set, a thread of the sensor's own delivers one epoch per
// second of recording time (scaled by the speed option) and starts again at
// the end. Time stamps, and the times and dates inside the delivered NMEA
// sentences, are shifted by whole seconds so that each pass starts at the
// present and time never runs backwards from one pass to the next: the
// message log then shows the present time, the NMEA log is named after the
// present and its sentences agree with the report time stamps.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "sensor/sensor_manager.h"
#include "sensor/sources/nmea_parser.h"
#include "sensor/sources/threaded_sensor.h"

extern const char kReplaySensorName[];
extern const char kReplayFileName[];

class ReplaySensor final : public ThreadedSensor {
public:
    struct Options {
        // Recording seconds played per second; above 1 for tests.
        double speed = 1.0;
        // Shift time stamps and sentences to the present (see above).
        bool shiftToNow = true;
    };

    static ComPtr<ReplaySensor> Create(std::string_view recording, Options options);
    static ComPtr<ReplaySensor> Create(std::string_view recording) { return Create(recording, Options{}); }

    std::size_t EpochCount() const { return m_epochs.size(); }
    std::uint64_t DeliveredReports() const { return m_delivered.load(); }
    std::uint64_t CompletedPasses() const { return m_passes.load(); }

private:
    ReplaySensor(std::vector<NmeaEpoch> epochs, std::vector<std::int64_t> seconds, Options options);
    ~ReplaySensor() override;

    void Run() override;
    ComPtr<MemoryReport> MakeReport(std::size_t index, std::int64_t offset) const;

    const std::vector<NmeaEpoch> m_epochs;
    const std::vector<std::int64_t> m_seconds;  // each epoch's UTC time, seconds since 1970
    const Options m_options;

    // Used by the playing thread only (one at a time).
    std::size_t m_next = 0;
    std::int64_t m_offset = 0;
    bool m_passStarted = false;
    std::int64_t m_lastDelivered = INT64_MIN;

    std::atomic<std::uint64_t> m_delivered{0};
    std::atomic<std::uint64_t> m_passes{0};
};

// The recording compiled into the program.
std::string_view BuiltinReplayRecording();
// The text of "replay.nmea" in the folder (which ends in '/') when it can be
// read, otherwise the built-in recording.
std::string LoadReplayRecording(const std::string& folder);

// Offers one replay sensor, made on first use from the folder's recording.
class ReplaySensorSource final : public ISensorSource {
public:
    explicit ReplaySensorSource(std::string folder, ReplaySensor::Options options = {});
    std::vector<ComPtr<ISensor>> Sensors() override;

private:
    const std::string m_folder;
    const ReplaySensor::Options m_options;
    std::mutex m_mutex;
    ComPtr<ReplaySensor> m_sensor;
};
