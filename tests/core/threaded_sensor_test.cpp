#include "sensor/sources/threaded_sensor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "sensor/memory_report.h"

namespace {

using namespace std::chrono_literals;

// Greets every sink it runs for with one report, then waits for the stop.
class GreetingSensor final : public ThreadedSensor {
public:
    static ComPtr<GreetingSensor> Create() { return ComPtr<GreetingSensor>::Attach(new GreetingSensor()); }
    std::atomic<int> runs{0};

private:
    GreetingSensor()
        : ThreadedSensor("greeting", SENSOR_ID{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}}, SENSOR_STATE_READY, {}) {}
    ~GreetingSensor() override { StopThread(); }
    void Run() override {
        ++runs;
        const ComPtr<MemoryReport> report = MemoryReport::Create();
        DeliverReport(report.Get());
        WaitForStop();
    }
};

class CountingSink final : public ComObject<ISensorEvents> {
public:
    static ComPtr<CountingSink> Create() { return ComPtr<CountingSink>::Attach(new CountingSink()); }
    HRESULT OnStateChanged(ISensor*, SensorState) override { return S_OK; }
    HRESULT OnDataUpdated(ISensor*, ISensorDataReport*) override {
        std::lock_guard lock(m_mutex);
        ++m_reports;
        m_cv.notify_all();
        return S_OK;
    }
    HRESULT OnEvent(ISensor*, REFGUID, IPortableDeviceValues*) override { return S_OK; }
    HRESULT OnLeave(REFSENSOR_ID) override { return S_OK; }
    bool WaitForReport(std::chrono::milliseconds timeout) {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, timeout, [&] { return m_reports > 0; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    int m_reports = 0;
};

// A stop followed at once by a start must leave a sensor that runs for the
// new sink, not one still waiting for the stop that was undone.
TEST(ThreadedSensor, StopAndStartWithNoGapKeepsTheSensorWorking) {
    const ComPtr<GreetingSensor> sensor = GreetingSensor::Create();
    ComPtr<CountingSink> first = CountingSink::Create();
    ASSERT_EQ(sensor->SetEventSink(first.Get()), S_OK);
    ASSERT_TRUE(first->WaitForReport(5s));
    for (int i = 0; i < 100; ++i) {
        const ComPtr<CountingSink> sink = CountingSink::Create();
        sensor->SetEventSink(nullptr);
        sensor->SetEventSink(sink.Get());
        ASSERT_TRUE(sink->WaitForReport(5s)) << "restart " << i;
    }
    EXPECT_GE(sensor->runs.load(), 101);
    sensor->SetEventSink(nullptr);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (sensor->IsRunning() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    EXPECT_FALSE(sensor->IsRunning());
}

}  // namespace
