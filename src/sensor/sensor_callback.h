// The event sink handed to a sensor, and the program's own event interface
// through which it reaches the main dialog.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/sensor_api.h"

// A sensor event of this program: a line for the message log, such as the
// notice that a sensor had to drop reports. Its data is always a
// SensorLogLine (a text of the sensor's, whatever the event).
extern const GUID SENSOR_EVENT_LOG_LINE;
// A sensor event of this program: sentences the receiver sent, as received,
// each with its CR LF, for the NMEA log. A source that delivers them this
// way sends every sentence it receives once, whether or not its epoch held
// a fix, and marks its reports with SENSOR_DATA_NMEA_STREAMED (their own
// NMEA_SENTENCE is then for display only). Its data is a SensorLogLine.
extern const GUID SENSOR_EVENT_NMEA_SENTENCES;
// A value of this program in a location report (not one of the 38 fields):
// present when the source streams its sentences (SENSOR_EVENT_NMEA_SENTENCES),
// so the NMEA log takes them from the stream and never from the report, and
// never synthesises sentences for it.
extern const PROPERTYKEY SENSOR_DATA_NMEA_STREAMED;
// A marker a sensor of this program answers in QueryInterface (with itself)
// when its thread must never wait on its sink: it reads a server that would
// pile up data for a client that falls behind. Its sink drops what it cannot
// take in time, and counts it, instead of holding the sensor up.
extern const IID IID_ISensorNeverWaits;

class SensorLogLine final : public ComObject<IPortableDeviceValues> {
public:
    static ComPtr<SensorLogLine> Create(std::string text) {
        ComPtr<SensorLogLine> line = ComPtr<SensorLogLine>::Attach(new SensorLogLine());
        line->text = std::move(text);
        return line;
    }
    std::string text;  // UTF-8, with its CR LF
};

class IEventRecive {
public:
    virtual ~IEventRecive() = default;
    virtual void OnSensorDataUpdated(ISensorDataReport* report) { (void)report; }
    virtual void OnSensorStateChanged(SensorState state) { (void)state; }
    virtual void OnSensorLeave() {}
    virtual void OnSensorEvent() {}
    // A SENSOR_EVENT_LOG_LINE: the text for the message log.
    virtual void OnSensorLogLine(const std::string& text) { (void)text; }
    // A SENSOR_EVENT_NMEA_SENTENCES: the sentences for the NMEA log.
    virtual void OnSensorNmeaSentences(const std::string& text) { (void)text; }
    // From the sensor manager's sink: a sensor arrived, or one left.
    virtual void OnSensorEnter(ISensor* sensor, SensorState state) {
        (void)sensor;
        (void)state;
    }
    virtual void OnSensorDeparted(ISensor* sensor) { (void)sensor; }
};

class CSensorCallback final : public ISensorEvents {
public:
    // Reference count 0; the first QueryInterface makes it 1.
    explicit CSensorCallback(IEventRecive* target);
    // A sink holding one reference for the caller; empty when it cannot be
    // made.
    static ComPtr<CSensorCallback> Create(IEventRecive* target);

    HRESULT QueryInterface(REFIID riid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;

    HRESULT OnStateChanged(ISensor* sensor, SensorState state) override;
    HRESULT OnDataUpdated(ISensor* sensor, ISensorDataReport* report) override;
    HRESULT OnEvent(ISensor* sensor, REFGUID eventId, IPortableDeviceValues* data) override;
    HRESULT OnLeave(REFSENSOR_ID id) override;

    // Stops forwarding for good. When it returns, no call is forwarding to
    // the target any more and none will; a sensor that goes on calling the
    // sink reaches nothing. Must not be called from inside a forwarded call.
    void Disconnect();

    std::int32_t RefCountForTest() const { return m_refCount.load(); }

private:
    ~CSensorCallback();
    // Enter/Leave bracket one forwarded call.
    IEventRecive* Enter();
    void Leave();

    IEventRecive* m_target;
    std::atomic<std::int32_t> m_refCount{0};
    // Forwarded calls in progress, and the disconnected mark (high bit).
    std::atomic<std::uint32_t> m_active{0};
    // Disconnect sleeps here until the last call in progress has left.
    std::mutex m_leaveMutex;
    std::condition_variable m_leaveCv;
};

// The sensor manager's sink: forwards arrivals and departures to its target.
// Disconnect gives the same guarantee as CSensorCallback's.
class CSensorManagerCallback final : public ISensorManagerEvents {
public:
    // A sink holding one reference for the caller.
    static ComPtr<CSensorManagerCallback> Create(IEventRecive* target);

    HRESULT QueryInterface(REFIID riid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;

    HRESULT OnSensorEnter(ISensor* sensor, SensorState state) override;
    HRESULT OnSensorLeave(ISensor* sensor) override;

    void Disconnect();

private:
    explicit CSensorManagerCallback(IEventRecive* target) : m_target(target) {}
    ~CSensorManagerCallback() = default;

    std::mutex m_mutex;  // held while a call forwards
    IEventRecive* m_target;
    std::atomic<std::int32_t> m_refCount{0};
};

// Creates the sink for the dialog and queries its ISensorEvents into
// *events. Returns false, with *events NULL, when either step fails.
bool CreateSensorCallback(IEventRecive* target, ISensorEvents** events);
