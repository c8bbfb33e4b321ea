// A receiving run as the main dialog makes it, without a window: a sensor's
// events go through the event pump to report handling on one thread of its
// own, which writes the NMEA log into a folder. For tests that compare the
// log a source makes with what the receiver sent.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "platform/sensor_api.h"
#include "report/report_processor.h"
#include "sensor/event_pump.h"
#include "sensor/sensor_callback.h"

// Report handling without a window: the NMEA log ticked, no detail window,
// the message log kept as text.
class WindowlessProcessor final : public CReportProcessor {
public:
    std::string log;

protected:
    void AppendLog(std::string_view text) override { log += text; }
    BOOL IsNmeaLogChecked() override { return TRUE; }
    BOOL IsDetailWindowOpen() override { return FALSE; }
    void SetDetailText(const std::string&) override {}
};

class NmeaLogRun {
public:
    // The NMEA log (and the position files) go to folder, which must exist.
    explicit NmeaLogRun(std::string folder);
    ~NmeaLogRun();
    NmeaLogRun(const NmeaLogRun&) = delete;
    NmeaLogRun& operator=(const NmeaLogRun&) = delete;

    // Sets the sink on the sensor: receiving starts.
    void Start(ISensor* sensor);
    // Stops as the stop button does: the pump closed, the sink taken away,
    // what was queued handled. Safe to call twice.
    void Stop();

    // The NMEA log's path (empty before anything was written) and text.
    std::string LogPath() const;
    std::string LogText() const;
    std::uint64_t Reports() const;
    std::uint64_t Leaves() const;
    // The message log.
    std::string MessageLog() const;
    bool WaitForReports(std::uint64_t n, std::chrono::milliseconds timeout) const;
    bool WaitForLeaves(std::uint64_t n, std::chrono::milliseconds timeout) const;

private:
    void Consume();
    void Handle(SensorEvent& event, bool reportFollows);

    const std::string m_folder;
    ComPtr<ISensor> m_sensor;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_cv;
    bool m_wake = false;
    bool m_quit = false;
    std::uint64_t m_reports = 0;
    std::uint64_t m_leaves = 0;
    EventPump m_pump;
    PumpEventReceiver m_receiver;
    ComPtr<CSensorCallback> m_callback;
    std::unique_ptr<WindowlessProcessor> m_processor;
    std::thread m_consumer;
};
