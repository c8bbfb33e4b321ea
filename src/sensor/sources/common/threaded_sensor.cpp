/*
 * Runs a subclass's Run on a thread of the sensor's own and passes what it delivers to the current
 * sink. m_mutex guards the name, state, fields, latest report, sink and stop counters. Sink calls
 * are made on a copy of the pointer after the lock is released, so a sink may call back into the
 * sensor without a deadlock. SetEventSink and StopThread ask for a stop through m_stop and
 * m_stops, the waits and StopRequested see it, and ThreadMain decides under the lock whether to
 * leave or to call Run again.
 */
#include "sensor/sources/common/threaded_sensor.h"

#include <new>
#include <utility>

#include "platform/thread_name.h"
#include "sensor/sensor_callback.h"

SENSOR_ID StableSensorId(std::string_view kind, std::string_view key) {
    std::uint64_t hash = 1469598103934665603ull;
    // The cast matters: where char is signed, a byte above 127 would be sign-extended and give
    // another id.
    for (char c : key) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    // A hash of 0x1122334455667788 is laid out as 55667788, 3344, 1122.
    SENSOR_ID id = {static_cast<std::uint32_t>(hash),
                    static_cast<std::uint16_t>(hash >> 32),
                    static_cast<std::uint16_t>(hash >> 48),
                    {0, 0, 0, 0, 0, 0, 0, 1}};
    // Stops at seven characters so that the last byte stays 1; a kind of "gpsd" leaves bytes 4 to
    // 6 zero.
    for (std::size_t i = 0; i < kind.size() && i < 7; ++i) id.Data4[i] = static_cast<unsigned char>(kind[i]);
    return id;
}

ThreadedSensor::ThreadedSensor(std::string friendlyName, const SENSOR_ID& id, SensorState state,
                               std::vector<PROPERTYKEY> fields)
    : m_name(std::move(friendlyName)), m_id(id), m_state(state), m_fields(std::move(fields)) {}

// By now the subclass part is gone, and OnStopRequested reaches only the empty base version. After
// the subclass's own StopThread there is no thread left to join here.
ThreadedSensor::~ThreadedSensor() { StopThread(); }

HRESULT ThreadedSensor::GetID(SENSOR_ID* id) {
    if (!id) return E_POINTER;
    *id = m_id;
    return S_OK;
}

HRESULT ThreadedSensor::GetFriendlyName(BSTR* name) {
    if (!name) return E_POINTER;
    *name = SysAllocString(Utf8ToUtf16(FriendlyName()));
    return *name ? S_OK : E_OUTOFMEMORY;
}

void ThreadedSensor::SetFriendlyName(std::string name) {
    std::lock_guard lock(m_mutex);
    m_name = std::move(name);
    // A hint left over would make ListedName cut bytes off a name that does not carry it.
    m_hint.clear();
}

void ThreadedSensor::SetFriendlyName(const std::string& name, const std::string& hint) {
    std::lock_guard lock(m_mutex);
    m_name = hint.empty() ? name : name + "（" + hint + "）";
    m_hint = hint;
}

ThreadedSensor::NameParts ThreadedSensor::ListedName() const {
    std::lock_guard lock(m_mutex);
    if (m_hint.empty()) return {m_name, {}};
    // Sizes are in bytes, and the two brackets take 3 each in UTF-8: "GPS" with the hint "off" is
    // 12 bytes long, and 12 - 3 - 6 gives back 3.
    return {m_name.substr(0, m_name.size() - m_hint.size() - std::string_view("（）").size()), m_hint};
}

ThreadedSensorNameParts ListedSensorName(ISensor* sensor) {
    if (!sensor) return {};
    if (const auto* threaded = dynamic_cast<const ThreadedSensor*>(sensor)) return threaded->ListedName();
    BSTR wide = nullptr;
    ThreadedSensorNameParts parts;
    if (SUCCEEDED(sensor->GetFriendlyName(&wide)) && wide) parts.name = Utf16ToUtf8(std::u16string_view(wide));
    SysFreeString(wide);
    return parts;
}

std::string ThreadedSensor::FriendlyName() const {
    std::lock_guard lock(m_mutex);
    return m_name;
}

HRESULT ThreadedSensor::GetState(SensorState* state) {
    if (!state) return E_POINTER;
    std::lock_guard lock(m_mutex);
    *state = m_state;
    return S_OK;
}

HRESULT ThreadedSensor::GetSupportedDataFields(IPortableDeviceKeyCollection** fields) {
    if (!fields) return E_POINTER;
    *fields = nullptr;
    std::lock_guard lock(m_mutex);
    auto* keys = new (std::nothrow) PortableDeviceKeyCollection(m_fields);
    if (!keys) return E_OUTOFMEMORY;
    *fields = keys;
    return S_OK;
}

HRESULT ThreadedSensor::GetData(ISensorDataReport** report) {
    if (!report) return E_POINTER;
    std::lock_guard lock(m_mutex);
    *report = m_latest.Get();
    // The caller gets a reference of its own to release. Before the first report the result is
    // S_OK with a null report.
    if (*report) (*report)->AddRef();
    return S_OK;
}

HRESULT ThreadedSensor::SetEventSink(ISensorEvents* events) {
    ComPtr<ISensorEvents> old;  // released outside the lock
    std::thread finished;
    {
        std::lock_guard lock(m_mutex);
        old = std::exchange(m_sink, ComPtr<ISensorEvents>(events));
        if (events) {
            m_stop = false;
            // While m_active is true the old thread is still in its loop and will serve the new
            // sink. Otherwise its handle is moved out first, since assigning over a joinable
            // std::thread ends the program.
            if (!m_active) {
                // A thread that has left its loop only has to return.
                finished = std::move(m_thread);
                // Set here and not by the new thread, so that another call before that thread gets
                // going does not start a second one.
                m_active = true;
                m_thread = std::thread(&ThreadedSensor::ThreadMain, this);
            }
        } else {
            m_stop = true;
            // A start right after this clears m_stop but not the count. With both counters at 3,
            // the stop makes m_stops 4, and 4 against 3 still ends the Run in progress; ThreadMain
            // then sets m_runStops to 4 and runs again.
            ++m_stops;
        }
    }
    m_cv.notify_all();
    // The condition variable reaches only WaitUntil and WaitForStop; a Run that blocks on anything
    // else depends on this call.
    if (!events) OnStopRequested();
    if (finished.joinable()) finished.join();
    return S_OK;
}

bool ThreadedSensor::IsRunning() const {
    std::lock_guard lock(m_mutex);
    return m_active;
}

void ThreadedSensor::ThreadMain() {
    NameThisThread(ThreadName());
    {
        std::lock_guard lock(m_mutex);
        m_runStops = m_stops;
    }
    for (;;) {
        Run();
        std::lock_guard lock(m_mutex);
        // Checked and answered under one lock, so SetEventSink either finds the thread active and
        // leaves the new sink to it, or finds it inactive and starts another.
        if (m_stop) {
            m_active = false;
            return;
        }
        // Restarted while Run was returning: run again for the new sink.
        m_runStops = m_stops;
    }
}

bool ThreadedSensor::StopRequested() const {
    std::lock_guard lock(m_mutex);
    return StopPendingLocked();
}

bool ThreadedSensor::WaitUntil(Clock::time_point due) {
    std::unique_lock lock(m_mutex);
    // The condition is tested before waiting too, so a stop asked for earlier is not missed.
    m_cv.wait_until(lock, due, [this] { return StopPendingLocked(); });
    return StopPendingLocked();
}

void ThreadedSensor::WaitForStop() {
    std::unique_lock lock(m_mutex);
    m_cv.wait(lock, [this] { return StopPendingLocked(); });
}

ComPtr<ISensorEvents> ThreadedSensor::CurrentSink() const {
    std::lock_guard lock(m_mutex);
    return m_sink;
}

void ThreadedSensor::DeliverReport(ISensorDataReport* report) {
    ComPtr<ISensorEvents> sink;
    {
        std::lock_guard lock(m_mutex);
        // Kept even when no sink is set, for GetData.
        m_latest = ComPtr<ISensorDataReport>(report);
        sink = m_sink;
    }
    if (sink) sink->OnDataUpdated(this, report);
}

void ThreadedSensor::ChangeState(SensorState state) {
    ComPtr<ISensorEvents> sink;
    {
        std::lock_guard lock(m_mutex);
        if (m_state == state) return;
        m_state = state;
        sink = m_sink;
    }
    if (sink) sink->OnStateChanged(this, state);
}

void ThreadedSensor::DeliverLeave() {
    if (const ComPtr<ISensorEvents> sink = CurrentSink()) sink->OnLeave(m_id);
}

void ThreadedSensor::DeliverLogLine(const std::string& text) {
    if (const ComPtr<ISensorEvents> sink = CurrentSink()) {
        const ComPtr<SensorLogLine> line = SensorLogLine::Create(text);
        sink->OnEvent(this, SENSOR_EVENT_LOG_LINE, line.Get());
    }
}

void ThreadedSensor::DeliverSentences(const std::string& text) {
    if (text.empty()) return;
    if (const ComPtr<ISensorEvents> sink = CurrentSink()) {
        const ComPtr<SensorLogLine> sentences = SensorLogLine::Create(text);
        sink->OnEvent(this, SENSOR_EVENT_NMEA_SENTENCES, sentences.Get());
    }
}

void ThreadedSensor::SetSupportedFields(std::vector<PROPERTYKEY> fields) {
    std::lock_guard lock(m_mutex);
    m_fields = std::move(fields);
}

// Unlike SetEventSink(NULL), this waits for Run to return, and with it for a sink call in
// progress. So it must not be called on the sensor's own thread, which cannot join itself. A
// second call finds no thread to join.
void ThreadedSensor::StopThread() {
    std::thread thread;
    ComPtr<ISensorEvents> old;
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
        ++m_stops;
        old = std::move(m_sink);
        thread = std::move(m_thread);
    }
    m_cv.notify_all();
    OnStopRequested();
    if (thread.joinable()) thread.join();
}
