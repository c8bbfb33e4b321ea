// The common part of our location sensors: name, id, state, supported
// fields, the latest report, and a thread of the sensor's own that runs
// while a sink is set and calls the sink.
//
// The name may change while the sensor is listed (a port that cannot be
// read says why in it): SetFriendlyName replaces it under the lock, and
// GetFriendlyName always hands out a whole one.
//
// SetEventSink(sink) starts the thread (or lets a stopping one carry on);
// SetEventSink(NULL) asks it to stop and returns at once, without waiting
// for a sink call in progress: the caller may be the very thread that call
// is waiting for. The sink is copied under the lock and called outside it,
// so once SetEventSink has replaced a sink, that sink gets no call that had
// not already begun. A subclass stops and joins the thread in its
// destructor (StopThread) before its own members go away.
//
// Every stop asked for counts, however quickly a start follows it: a Run
// that began before a stop sees StopRequested() turn true (and its waits
// end) even when a new sink was set before it looked, and it is then called
// again for the new sink. So a stop and a start with no gap between them
// never leave the sensor waiting on a stop that has already been undone.
#pragma once

#include <cstdint>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/sensor_api.h"

// An id that stays the same from run to run for the same key (a device
// path): a 64-bit FNV-1a hash of the key in the first eight bytes, then kind
// (up to seven characters, zero-padded) and a 1. The hash starts from
// 1469598103934665603, not FNV's usual basis (a digit short of it), as the
// first ids were made so; saved settings name sensors by these ids, so no
// byte may change.
SENSOR_ID StableSensorId(std::string_view kind, std::string_view key);

struct ThreadedSensorNameParts {
    std::string name;
    std::string hint;
};
// A listed sensor's name and hint (see ThreadedSensor::ListedName); a sensor
// of another kind has its whole name and no hint.
ThreadedSensorNameParts ListedSensorName(ISensor* sensor);

class ThreadedSensor : public ComObject<ISensor> {
public:
    HRESULT GetID(SENSOR_ID* id) override;
    HRESULT GetFriendlyName(BSTR* name) override;
    HRESULT GetState(SensorState* state) override;
    HRESULT GetSupportedDataFields(IPortableDeviceKeyCollection** fields) override;
    HRESULT GetData(ISensorDataReport** report) override;
    HRESULT SetEventSink(ISensorEvents* events) override;

    // True while the thread runs (it may be finishing after a stop).
    bool IsRunning() const;

    // The name as listed, split into the receiver's name and the hint in it
    // (how to fix what keeps the receiver from being used; empty when
    // nothing does). The listed name is name + "（" + hint + "）".
    using NameParts = ThreadedSensorNameParts;
    NameParts ListedName() const;

protected:
    ThreadedSensor(std::string friendlyName, const SENSOR_ID& id, SensorState state, std::vector<PROPERTYKEY> fields);
    ~ThreadedSensor() override;

    // The name the sensor is listed under; may be called from any thread.
    void SetFriendlyName(std::string name);
    // ... with a hint, which the listed name carries in full-width brackets.
    void SetFriendlyName(const std::string& name, const std::string& hint);
    std::string FriendlyName() const;

    // Runs on the sensor's thread until StopRequested() turns true; called
    // again when the sensor was restarted while it was returning.
    virtual void Run() = 0;

    using Clock = std::chrono::steady_clock;
    bool StopRequested() const;
    // Waits until the time or a stop; true when a stop was asked for.
    bool WaitUntil(Clock::time_point due);
    // Waits until a stop is asked for.
    void WaitForStop();

    // Called from Run: keep the report as the latest and hand it to the sink.
    void DeliverReport(ISensorDataReport* report);
    // Changes the state; the sink hears of it when it differs.
    void ChangeState(SensorState state);
    // Tells the sink that the sensor has gone.
    void DeliverLeave();
    // Hands the sink a line for the message log (SENSOR_EVENT_LOG_LINE).
    void DeliverLogLine(const std::string& text);
    // Hands the sink sentences the receiver sent, for the NMEA log
    // (SENSOR_EVENT_NMEA_SENTENCES); nothing when text is empty.
    void DeliverSentences(const std::string& text);
    void SetSupportedFields(std::vector<PROPERTYKEY> fields);

    // Stops and joins the thread; for the subclass's destructor.
    void StopThread();

    // Called, outside the lock, whenever a stop has been asked for: a Run
    // that waits on something of its own wakes up here.
    virtual void OnStopRequested() {}

    // The name of the sensor's thread, as tools that list threads show it.
    virtual const char* ThreadName() const { return "sensor"; }

private:
    void ThreadMain();
    ComPtr<ISensorEvents> CurrentSink() const;

    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::string m_name;
    std::string m_hint;  // the hint at the end of m_name, if any
    const SENSOR_ID m_id;
    SensorState m_state;
    std::vector<PROPERTYKEY> m_fields;
    ComPtr<ISensorDataReport> m_latest;
    ComPtr<ISensorEvents> m_sink;
    bool m_stop = true;
    bool m_active = false;  // the thread is inside its loop
    // Counts the stops asked for; the Run in progress began at m_runStops.
    std::uint64_t m_stops = 0;
    std::uint64_t m_runStops = 0;
    bool StopPendingLocked() const { return m_stop || m_stops != m_runStops; }
    std::thread m_thread;
};
