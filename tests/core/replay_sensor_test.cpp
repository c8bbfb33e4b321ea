#include "sensor/sources/replay_sensor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "report/report_values.h"
#include "platform/format.h"
#include "sensor/event_pump.h"
#include "sensor/sensor_callback.h"

namespace {

using namespace std::chrono_literals;

// A sink that records what it is given, and on which thread.
class RecordingSink final : public ComObject<ISensorEvents> {
public:
    static ComPtr<RecordingSink> Create() { return ComPtr<RecordingSink>::Attach(new RecordingSink()); }

    HRESULT OnStateChanged(ISensor*, SensorState) override { return S_OK; }
    HRESULT OnDataUpdated(ISensor*, ISensorDataReport* report) override {
        std::lock_guard lock(m_mutex);
        m_reports.emplace_back(report);
        m_threads.push_back(std::this_thread::get_id());
        m_cv.notify_all();
        return S_OK;
    }
    HRESULT OnEvent(ISensor*, REFGUID, IPortableDeviceValues*) override { return S_OK; }
    HRESULT OnLeave(REFSENSOR_ID) override { return S_OK; }

    bool WaitFor(std::size_t count, std::chrono::milliseconds timeout = 5s) {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, timeout, [&] { return m_reports.size() >= count; });
    }
    std::vector<ComPtr<ISensorDataReport>> Reports() const {
        std::lock_guard lock(m_mutex);
        return m_reports;
    }
    std::vector<std::thread::id> Threads() const {
        std::lock_guard lock(m_mutex);
        return m_threads;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<ComPtr<ISensorDataReport>> m_reports;
    std::vector<std::thread::id> m_threads;
};

std::string Recording(int seconds) {
    // One GGA and RMC a second from 23:59:58 on 2024-02-28 over midnight.
    std::string text;
    for (int i = 0; i < seconds; ++i) {
        const int t = 23 * 3600 + 59 * 60 + 58 + i;
        const int day = 28 + t / 86400;
        const int tod = t % 86400;
        const std::string hms = Format("%02d%02d%02d.50", tod / 3600, tod / 60 % 60, tod % 60);
        text += WithNmeaChecksum("$GPGGA," + hms + Format(",3540.%04d,N,13946.0000,E,1,08,0.9,40.0,M,36.7,M,,", i)) +
                "\r\n";
        text += WithNmeaChecksum("$GPRMC," + hms + Format(",A,3540.%04d,N,13946.0000,E,10.0,0.0,%02d0224,,,A", i, day)) +
                "\r\n";
    }
    return text;
}

SYSTEMTIME Stamp(ISensorDataReport* r) {
    SYSTEMTIME ts{};
    r->GetTimestamp(&ts);
    return ts;
}

TEST(ReplaySensor, DescribesItselfFromTheRecording) {
    const ComPtr<ReplaySensor> sensor = ReplaySensor::Create(Recording(3));
    EXPECT_EQ(sensor->EpochCount(), 3u);
    BSTR name = nullptr;
    ASSERT_EQ(sensor->GetFriendlyName(&name), S_OK);
    EXPECT_EQ(Utf16ToUtf8(name), kReplaySensorName);
    SysFreeString(name);
    SensorState state = SENSOR_STATE_ERROR;
    EXPECT_EQ(sensor->GetState(&state), S_OK);
    EXPECT_EQ(state, SENSOR_STATE_READY);

    ComPtr<IPortableDeviceKeyCollection> fields;
    ASSERT_EQ(sensor->GetSupportedDataFields(fields.Put()), S_OK);
    DWORD count = 0;
    fields->GetCount(&count);
    EXPECT_EQ(count, NmeaSupportedFields(ParseNmeaEpochs(Recording(3))).size());

    ComPtr<ISensorDataReport> report;
    EXPECT_EQ(sensor->GetData(report.Put()), S_OK);
    EXPECT_FALSE(report);  // nothing played yet

    // A recording with nothing usable gives a sensor without data that
    // plays nothing.
    const ComPtr<ReplaySensor> empty = ReplaySensor::Create("no nmea here\n$GPGGA,1*00\n");
    EXPECT_EQ(empty->EpochCount(), 0u);
    empty->GetState(&state);
    EXPECT_EQ(state, SENSOR_STATE_NO_DATA);
    const ComPtr<RecordingSink> sink = RecordingSink::Create();
    empty->SetEventSink(sink.Get());
    std::this_thread::sleep_for(50ms);
    empty->SetEventSink(nullptr);
    EXPECT_TRUE(sink->Reports().empty());
}

TEST(ReplaySensor, PlaysOnItsOwnThreadLoopsAndShiftsToThePresent) {
    const ComPtr<ReplaySensor> sensor = ReplaySensor::Create(Recording(3), {50.0, true});
    const ComPtr<RecordingSink> sink = RecordingSink::Create();
    const auto before = std::chrono::system_clock::now();
    ASSERT_EQ(sensor->SetEventSink(sink.Get()), S_OK);
    ASSERT_TRUE(sink->WaitFor(7));
    sensor->SetEventSink(nullptr);

    for (std::thread::id id : sink->Threads()) EXPECT_NE(id, std::this_thread::get_id());
    EXPECT_GE(sensor->CompletedPasses(), 2u);
    const std::vector<ComPtr<ISensorDataReport>> reports = sink->Reports();
    // Positions follow the recording round and round.
    for (std::size_t i = 0; i < 7; ++i)
        EXPECT_NEAR(ReadReportDouble(reports[i].Get(), SENSOR_DATA_TYPE_LATITUDE_DEGREES),
                    35.0 + (40.0 + (i % 3) / 10000.0) / 60.0, 1e-9);
    // Time stamps start at the present, keep the fraction and never run
    // backwards from one pass to the next.
    const std::time_t now = std::chrono::system_clock::to_time_t(before);
    std::tm utc{};
    gmtime_r(&now, &utc);
    const SYSTEMTIME first = Stamp(reports[0].Get());
    EXPECT_EQ(first.wYear, utc.tm_year + 1900);
    EXPECT_EQ(first.wMilliseconds, 500);
    auto seconds = [](const SYSTEMTIME& t) {
        return DaysFromCivil(t.wYear, t.wMonth, t.wDay) * 86400 + t.wHour * 3600 + t.wMinute * 60 + t.wSecond;
    };
    EXPECT_LE(std::abs(seconds(first) - static_cast<std::int64_t>(now)), 2);
    for (std::size_t i = 1; i < 7; ++i)
        EXPECT_EQ(seconds(Stamp(reports[i].Get())), seconds(Stamp(reports[i - 1].Get())) + 1) << i;

    // The delivered sentences carry the shifted time and date, with valid
    // checksums, so the NMEA log agrees with the message log.
    const std::string text = ReadReportText(reports[0].Get(), SENSOR_DATA_TYPE_NMEA_SENTENCE);
    const std::vector<NmeaEpoch> again = ParseNmeaEpochs(text);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(NmeaEpochTimestamp(again[0]), first);

    // GetData hands out the latest report.
    ComPtr<ISensorDataReport> latest;
    ASSERT_EQ(sensor->GetData(latest.Put()), S_OK);
    ASSERT_TRUE(latest);
}

TEST(ReplaySensor, KeepsTheRecordingsOwnTimesWhenAsked) {
    const ComPtr<ReplaySensor> sensor = ReplaySensor::Create(Recording(3), {100.0, false});
    const ComPtr<RecordingSink> sink = RecordingSink::Create();
    sensor->SetEventSink(sink.Get());
    ASSERT_TRUE(sink->WaitFor(3));
    sensor->SetEventSink(nullptr);
    const std::vector<ComPtr<ISensorDataReport>> reports = sink->Reports();
    const SYSTEMTIME third = Stamp(reports[2].Get());  // over midnight into the leap day
    EXPECT_EQ(third.wYear, 2024);
    EXPECT_EQ(third.wMonth, 2);
    EXPECT_EQ(third.wDay, 29);
    EXPECT_EQ(third.wHour, 0);
    EXPECT_EQ(third.wSecond, 0);
    EXPECT_EQ(third.wMilliseconds, 500);
}

TEST(ReplaySensor, PlaysAtTheRecordingsPace) {
    const ComPtr<ReplaySensor> sensor = ReplaySensor::Create(Recording(10), {10.0, true});
    const ComPtr<RecordingSink> sink = RecordingSink::Create();
    const auto start = std::chrono::steady_clock::now();
    sensor->SetEventSink(sink.Get());
    ASSERT_TRUE(sink->WaitFor(4));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    sensor->SetEventSink(nullptr);
    // The first epoch comes at once, the next three 0.1 s apart.
    EXPECT_GE(elapsed, 280ms);
    EXPECT_LT(elapsed, 2s);
}

TEST(ReplaySensor, StopStartAndTakingTheSinkAwayNeverDeadlock) {
    const ComPtr<ReplaySensor> sensor = ReplaySensor::Create(Recording(5), {1000.0, true});
    const ComPtr<RecordingSink> first = RecordingSink::Create();
    const ComPtr<RecordingSink> second = RecordingSink::Create();
    for (int i = 0; i < 50; ++i) {
        sensor->SetEventSink((i % 2) ? first.Get() : second.Get());
        if (i % 3 == 0) std::this_thread::sleep_for(1ms);
        if (i % 5 == 0) sensor->SetEventSink(nullptr);
    }
    sensor->SetEventSink(first.Get());
    const std::size_t before = first->Reports().size();
    ASSERT_TRUE(first->WaitFor(before + 5));
    sensor->SetEventSink(nullptr);
    // Once the sink is taken away and the call in progress has returned, no
    // further call arrives.
    std::this_thread::sleep_for(20ms);
    const std::size_t settled = first->Reports().size();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(first->Reports().size(), settled);
    EXPECT_FALSE(sensor->IsRunning());
}

TEST(ReplaySensor, FeedsAnEventPumpThatIsClosedWhileTheSensorWaits) {
    // A pump of one place that nobody drains: the sensor's thread waits in
    // the sink until the owner closes the pump, then the owner takes the
    // sink away and disconnects it, as the dialog does.
    const ComPtr<ReplaySensor> sensor = ReplaySensor::Create(Recording(5), {1000.0, true});
    EventPump pump(1, [] {});
    pump.Open();
    PumpEventReceiver receiver(pump);
    ComPtr<ISensorEvents> sink;
    ASSERT_TRUE(CreateSensorCallback(&receiver, sink.Put()));
    sensor->SetEventSink(sink.Get());
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (pump.GetStats().waits == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_GE(pump.GetStats().waits, 1u);
    pump.Close(true);
    sensor->SetEventSink(nullptr);
    static_cast<CSensorCallback*>(sink.Get())->Disconnect();
    EXPECT_EQ(pump.Drain([](SensorEvent&) {}), 0u);  // closing discarded what was queued
    sink.Reset();
    const auto stopped = std::chrono::steady_clock::now() + 5s;
    while (sensor->IsRunning() && std::chrono::steady_clock::now() < stopped) std::this_thread::sleep_for(1ms);
    EXPECT_FALSE(sensor->IsRunning());
}

TEST(ReplaySource, OffersOneSensorAndPrefersAFileBesideTheProgram) {
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "zantrope_replay_source";
    std::filesystem::create_directories(folder);
    std::filesystem::remove(folder / kReplayFileName);
    const std::string prefix = folder.string() + "/";

    EXPECT_EQ(LoadReplayRecording(prefix), BuiltinReplayRecording());
    {
        std::ofstream out(folder / kReplayFileName, std::ios::binary);
        out << Recording(4);
    }
    EXPECT_EQ(LoadReplayRecording(prefix), Recording(4));

    ReplaySensorSource source(prefix);
    const std::vector<ComPtr<ISensor>> sensors = source.Sensors();
    ASSERT_EQ(sensors.size(), 1u);
    EXPECT_EQ(static_cast<ReplaySensor*>(sensors[0].Get())->EpochCount(), 4u);
    EXPECT_EQ(source.Sensors()[0].Get(), sensors[0].Get());  // the same sensor each time
    std::filesystem::remove_all(folder);
}

}  // namespace
