#include "sensor/sources/common/threaded_sensor.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "sensor/memory_report.h"
#include "support/recording_sink.h"

namespace {

using namespace std::chrono_literals;

// Greets every sink it runs for with one report, then waits for the stop.
// Each run renames the sensor first, as a source whose name tells its
// state does.
class GreetingSensor final : public ThreadedSensor {
public:
    static ComPtr<GreetingSensor> Create() { return ComPtr<GreetingSensor>::Attach(new GreetingSensor()); }
    std::atomic<int> runs{0};
    std::string threadName;  // what the sensor's thread was named, set before the report
    using ThreadedSensor::FriendlyName;

private:
    GreetingSensor()
        : ThreadedSensor("greeting", SENSOR_ID{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}}, SENSOR_STATE_READY, {}) {}
    ~GreetingSensor() override { StopThread(); }
    const char* ThreadName() const override { return "greeting-sensor-thread"; }
    void Run() override {
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        threadName = name;
        SetFriendlyName("greeting, run " + std::to_string(++runs));
        const ComPtr<MemoryReport> report = MemoryReport::Create();
        DeliverReport(report.Get());
        WaitForStop();
    }
};

// A stop followed at once by a start must leave a sensor that runs for the
// new sink, not one still waiting for the stop that was undone.
TEST(ThreadedSensor, StopAndStartWithNoGapKeepsTheSensorWorking) {
    const ComPtr<GreetingSensor> sensor = GreetingSensor::Create();
    ComPtr<RecordingSink> first = RecordingSink::Create();
    ASSERT_EQ(sensor->SetEventSink(first.Get()), S_OK);
    ASSERT_TRUE(first->WaitForReports(1, 5s));
    for (int i = 0; i < 100; ++i) {
        const ComPtr<RecordingSink> sink = RecordingSink::Create();
        sensor->SetEventSink(nullptr);
        sensor->SetEventSink(sink.Get());
        ASSERT_TRUE(sink->WaitForReports(1, 5s)) << "restart " << i;
    }
    EXPECT_GE(sensor->runs.load(), 101);
    sensor->SetEventSink(nullptr);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (sensor->IsRunning() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    EXPECT_FALSE(sensor->IsRunning());
}

// The sensor's thread carries the name the sensor gives it, cut to the 15
// bytes the system keeps, so tools that list threads tell sensors apart.
TEST(ThreadedSensor, NamesItsThread) {
    const ComPtr<GreetingSensor> sensor = GreetingSensor::Create();
    const ComPtr<RecordingSink> sink = RecordingSink::Create();
    ASSERT_EQ(sensor->SetEventSink(sink.Get()), S_OK);
    ASSERT_TRUE(sink->WaitForReports(1, 5s));
    EXPECT_EQ("greeting-sensor", sensor->threadName);
    sensor->SetEventSink(nullptr);
}

std::string Name(ISensor* sensor) {
    BSTR name = nullptr;
    if (FAILED(sensor->GetFriendlyName(&name))) return "(failed)";
    const std::string out = name ? Utf16ToUtf8(std::u16string_view(name)) : std::string();
    SysFreeString(name);
    return out;
}

// The name a running sensor sets is the one it is listed under from then
// on, read whole from any thread while it changes.
TEST(ThreadedSensor, ListsTheNameTheSensorSetsLast) {
    const ComPtr<GreetingSensor> sensor = GreetingSensor::Create();
    EXPECT_EQ(Name(sensor.Get()), "greeting");
    const ComPtr<RecordingSink> sink = RecordingSink::Create();
    sensor->SetEventSink(sink.Get());
    ASSERT_TRUE(sink->WaitForReports(1, 5s));
    EXPECT_EQ(Name(sensor.Get()), "greeting, run 1");

    // Renamed on restarts while another thread reads the name.
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done) {
            const std::string name = Name(sensor.Get());
            EXPECT_EQ(name.rfind("greeting, run ", 0), 0u) << name;
        }
    });
    for (int i = 0; i < 20; ++i) {
        const ComPtr<RecordingSink> next = RecordingSink::Create();
        sensor->SetEventSink(nullptr);
        sensor->SetEventSink(next.Get());
        ASSERT_TRUE(next->WaitForReports(1, 5s));
    }
    done = true;
    reader.join();
    sensor->SetEventSink(nullptr);
    EXPECT_EQ(Name(sensor.Get()), "greeting, run " + std::to_string(sensor->runs.load()));
    EXPECT_EQ(sensor->FriendlyName(), Name(sensor.Get()));
    EXPECT_EQ(sensor->GetFriendlyName(nullptr), E_POINTER);
}

// Settings saved by earlier versions name sensors by these ids: the bytes
// are pinned, worked out apart from the code (see StableSensorId for the hash).
TEST(ThreadedSensor, StableIdsKeepTheirBytes) {
    const struct Case {
        const char* kind;
        const char* key;
        SENSOR_ID id;
    } cases[] = {
        {"serial", "/dev/ttyUSB0", {0x815e0645, 0x8d92, 0xdbba, {'s', 'e', 'r', 'i', 'a', 'l', 0, 1}}},
        {"gpsd", "/dev/ttyUSB0", {0x815e0645, 0x8d92, 0xdbba, {'g', 'p', 's', 'd', 0, 0, 0, 1}}},
        {"serial", "/dev/ttyACM0", {0xef35f33e, 0x3c38, 0xd0e4, {'s', 'e', 'r', 'i', 'a', 'l', 0, 1}}},
        // The empty key gives the hash's starting value.
        {"gpsd", "", {0x739d0383, 0x0fb0, 0x1465, {'g', 'p', 's', 'd', 0, 0, 0, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + c.key);
        const SENSOR_ID id = StableSensorId(c.kind, c.key);
        EXPECT_EQ(id.Data1, c.id.Data1);
        EXPECT_EQ(id.Data2, c.id.Data2);
        EXPECT_EQ(id.Data3, c.id.Data3);
        EXPECT_EQ(std::memcmp(id.Data4, c.id.Data4, sizeof id.Data4), 0);
    }
    // Every byte of the key counts.
    EXPECT_NE(StableSensorId("serial", "/dev/ttyUSB0"), StableSensorId("serial", "/dev/ttyUSB1"));
}

}  // namespace
