/*
 * Forwards sensor and sensor manager events to an IEventRecive target and lets the owner cut that
 * link while other threads may still be calling in. CSensorCallback brackets each forwarded call
 * with Enter and Leave, which count the calls in m_active; its Disconnect sets a flag in the same
 * word and waits for the count to reach zero. CSensorManagerCallback holds a mutex while it
 * forwards. After either Disconnect returns, no further call reaches the target, though references
 * may keep the callback object itself alive.
 */
#include "sensor/sensor_callback.h"

#include <new>

const GUID SENSOR_EVENT_LOG_LINE = {0x5a616e74, 0x726f, 0x7065, {0x4c, 0x6f, 0x67, 0x4c, 0x69, 0x6e, 0x65, 0x01}};
const GUID SENSOR_EVENT_NMEA_SENTENCES = {0x5a616e74, 0x726f, 0x7065, {0x4e, 0x4d, 0x45, 0x41, 0x54, 0x78, 0x74, 0x01}};
const PROPERTYKEY SENSOR_DATA_NMEA_STREAMED = {
    {0x5a616e74, 0x726f, 0x7065, {0x53, 0x74, 0x72, 0x65, 0x61, 0x6d, 0x65, 0x64}}, 2};
const IID IID_ISensorNeverWaits = {0x5a616e74, 0x726f, 0x7065, {0x4e, 0x6f, 0x57, 0x61, 0x69, 0x74, 0x00, 0x01}};

namespace {

// The top bit of m_active marks the disconnect; the lower 31 bits count the calls in progress.
constexpr std::uint32_t kDisconnected = 0x80000000u;

}  // namespace

CSensorCallback::CSensorCallback(IEventRecive* target) : m_target(target) {}

CSensorCallback::~CSensorCallback() = default;

HRESULT CSensorCallback::QueryInterface(REFIID riid, void** object) {
    if (!object) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_ISensorEvents) {
        *object = static_cast<ISensorEvents*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG CSensorCallback::AddRef() { return static_cast<ULONG>(m_refCount.fetch_add(1, std::memory_order_relaxed) + 1); }

ULONG CSensorCallback::Release() {
    // Acquire-release ordering makes the other threads' earlier writes visible to the thread that
    // deletes.
    const std::int32_t left = m_refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) {
        delete this;
        return 0;
    }
    return static_cast<ULONG>(left);
}

IEventRecive* CSensorCallback::Enter() {
    // Counting comes before the test: either this call sees the flag and backs out, or Disconnect
    // sees the count and waits. Testing first would leave a gap in which the target could be
    // destroyed. A non-null result must be paired with one Leave.
    const std::uint32_t before = m_active.fetch_add(1, std::memory_order_acq_rel);
    if ((before & kDisconnected) || !m_target) {
        // A refused call takes its own count back here, so callers skip Leave on nullptr.
        Leave();
        return nullptr;
    }
    return m_target;
}

void CSensorCallback::Leave() {
    const std::uint32_t after = m_active.fetch_sub(1, std::memory_order_acq_rel) - 1;
    // With two calls in progress Disconnect makes the word 0x80000002, and the two Leaves bring it
    // to 0x80000001 and then 0x80000000, the value tested here.
    if (after == kDisconnected) {
        // The last call in progress is leaving a disconnected sink: wake
        // Disconnect. Notifying under the mutex means Disconnect cannot miss
        // it between testing the count and going to sleep.
        std::lock_guard lock(m_leaveMutex);
        m_leaveCv.notify_all();
    }
}

// A target must not call this from within one of its own handlers, as the wait would include that
// very call. Calling it again leaves the flag set and just waits for a zero count.
void CSensorCallback::Disconnect() {
    m_active.fetch_or(kDisconnected, std::memory_order_acq_rel);
    std::unique_lock lock(m_leaveMutex);
    m_leaveCv.wait(lock, [this] { return (m_active.load(std::memory_order_acquire) & ~kDisconnected) == 0; });
}

HRESULT CSensorCallback::OnStateChanged(ISensor*, SensorState state) {
    if (IEventRecive* target = Enter()) {
        target->OnSensorStateChanged(state);
        Leave();
    }
    return S_OK;
}

HRESULT CSensorCallback::OnDataUpdated(ISensor*, ISensorDataReport* report) {
    if (IEventRecive* target = Enter()) {
        target->OnSensorDataUpdated(report);
        Leave();
    }
    return S_OK;
}

HRESULT CSensorCallback::OnEvent(ISensor*, REFGUID eventId, IPortableDeviceValues* data) {
    if (IEventRecive* target = Enter()) {
        // These two event ids must come with a SensorLogLine as data, since the cast is unchecked;
        // without data they are passed on as plain events.
        if (eventId == SENSOR_EVENT_LOG_LINE && data)
            target->OnSensorLogLine(static_cast<SensorLogLine*>(data)->text);
        else if (eventId == SENSOR_EVENT_NMEA_SENTENCES && data)
            target->OnSensorNmeaSentences(static_cast<SensorLogLine*>(data)->text);
        else
            target->OnSensorEvent();
        Leave();
    }
    return S_OK;
}

HRESULT CSensorCallback::OnLeave(REFSENSOR_ID) {
    if (IEventRecive* target = Enter()) {
        target->OnSensorLeave();
        Leave();
    }
    return S_OK;
}

ComPtr<CSensorCallback> CSensorCallback::Create(IEventRecive* target) {
    auto* callback = new (std::nothrow) CSensorCallback(target);
    if (!callback) return {};
    callback->AddRef();
    return ComPtr<CSensorCallback>::Attach(callback);
}

bool CreateSensorCallback(IEventRecive* target, ISensorEvents** events) {
    if (!events) return false;
    *events = nullptr;
    auto* callback = new (std::nothrow) CSensorCallback(target);
    if (!callback) return false;
    // QueryInterface takes the reference that the caller receives and must release.
    if (FAILED(callback->QueryInterface(IID_ISensorEvents, reinterpret_cast<void**>(events)))) {
        // Never handed out: one reference taken and dropped deletes it.
        callback->AddRef();
        callback->Release();
        return false;
    }
    return true;
}

ComPtr<CSensorManagerCallback> CSensorManagerCallback::Create(IEventRecive* target) {
    auto* callback = new (std::nothrow) CSensorManagerCallback(target);
    if (!callback) return {};
    callback->AddRef();
    return ComPtr<CSensorManagerCallback>::Attach(callback);
}

HRESULT CSensorManagerCallback::QueryInterface(REFIID riid, void** object) {
    if (!object) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_ISensorManagerEvents) {
        *object = static_cast<ISensorManagerEvents*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG CSensorManagerCallback::AddRef() {
    return static_cast<ULONG>(m_refCount.fetch_add(1, std::memory_order_relaxed) + 1);
}

ULONG CSensorManagerCallback::Release() {
    const std::int32_t left = m_refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) {
        delete this;
        return 0;
    }
    return static_cast<ULONG>(left);
}

// Arrivals are rare: one mutex, held while a call forwards, is all the
// bracket Disconnect needs.
HRESULT CSensorManagerCallback::OnSensorEnter(ISensor* sensor, SensorState state) {
    std::lock_guard lock(m_mutex);
    if (m_target) m_target->OnSensorEnter(sensor, state);
    return S_OK;
}

HRESULT CSensorManagerCallback::OnSensorLeave(ISensor* sensor) {
    std::lock_guard lock(m_mutex);
    if (m_target) m_target->OnSensorDeparted(sensor);
    return S_OK;
}

void CSensorManagerCallback::Disconnect() {
    // Taking the mutex waits out a call being forwarded; later calls find m_target null and still
    // return S_OK.
    std::lock_guard lock(m_mutex);
    m_target = nullptr;
}
