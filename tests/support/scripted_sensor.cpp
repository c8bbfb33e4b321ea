/*
 * Stands in for the sensor platform in tests: scripted COM objects answer calls from values a test
 * has set and push events into the registered sink. A FiringScript collects steps, StartFiring
 * moves it to a thread, RunScript paces it, and Deliver turns a step into one sink call; the Fire
 * methods use the same Deliver on the caller's thread. Each object keeps its settings, sink and
 * call counts behind its own mutex, which is free while a sink is called. The guards at the end
 * choose which manager CoCreateInstance finds, so they must be alive while the tested code creates
 * one.
 */
#include <algorithm>
#include "scripted_sensor.h"

#include <chrono>
#include <cmath>
#include <new>
#include <utility>

#include "platform/text.h"

namespace {

// The key collection a ScriptedSensor hands out, with one GetAt index that
// can be made to fail.
class ScriptedKeyCollection final : public PortableDeviceKeyCollection {
public:
    ScriptedKeyCollection(std::vector<PROPERTYKEY> keys, std::optional<DWORD> failIndex, HRESULT failHr)
        : PortableDeviceKeyCollection(std::move(keys)), m_failIndex(failIndex), m_failHr(failHr) {}

    HRESULT GetAt(DWORD index, PROPERTYKEY* key) override {
        // A null key goes to the base class even at the failing index. A scripted failure leaves
        // *key as it was.
        if (key && m_failIndex && *m_failIndex == index) return m_failHr;
        return PortableDeviceKeyCollection::GetAt(index, key);
    }

private:
    ~ScriptedKeyCollection() override = default;

    const std::optional<DWORD> m_failIndex;
    const HRESULT m_failHr;
};

// The collection a ScriptedSensorManager hands out.
class ScriptedCollection final : public ComObject<ISensorCollection> {
public:
    ScriptedCollection(std::vector<ComPtr<ISensor>> sensors, HRESULT countHr, std::optional<ULONG> failIndex,
                       HRESULT failHr)
        : m_sensors(std::move(sensors)), m_countHr(countHr), m_failIndex(failIndex), m_failHr(failHr) {}

    HRESULT GetAt(ULONG index, ISensor** sensor) override {
        if (!sensor) return E_POINTER;
        *sensor = nullptr;
        // Tested before the range, so an index past the end can have its own failure: with two
        // sensors and a fail index of 5, GetAt(5) returns m_failHr while GetAt(4) returns
        // E_INVALIDARG.
        if (m_failIndex && *m_failIndex == index) return m_failHr;
        if (index >= m_sensors.size()) return E_INVALIDARG;
        *sensor = m_sensors[index].Get();
        (*sensor)->AddRef();
        return S_OK;
    }
    HRESULT GetCount(ULONG* count) override {
        if (!count) return E_POINTER;
        // *count stays untouched here, and GetAt goes on working, so a test can break the count
        // alone.
        if (FAILED(m_countHr)) return m_countHr;
        *count = static_cast<ULONG>(m_sensors.size());
        return S_OK;
    }

private:
    ~ScriptedCollection() = default;

    // Fixed at construction, like the failures below, so a collection already handed out keeps its
    // content when the test changes the manager.
    const std::vector<ComPtr<ISensor>> m_sensors;
    const HRESULT m_countHr;
    const std::optional<ULONG> m_failIndex;
    const HRESULT m_failHr;
};

}  // namespace

// ---------------------------------------------------------------------------
// FiringScript

FiringScript& FiringScript::Report(ISensorDataReport* report) {
    Step step;
    step.kind = Step::Kind::DataUpdated;
    // The step holds the report until the script is gone, so the test may let go of its own
    // pointer.
    step.report = ComPtr<ISensorDataReport>(report);
    m_steps.push_back(std::move(step));
    return *this;
}

FiringScript& FiringScript::State(SensorState state) {
    Step step;
    step.kind = Step::Kind::StateChanged;
    step.state = state;
    m_steps.push_back(std::move(step));
    return *this;
}

FiringScript& FiringScript::Leave() {
    Step step;
    step.kind = Step::Kind::Leave;
    m_steps.push_back(std::move(step));
    return *this;
}

FiringScript& FiringScript::Event() {
    Step step;
    step.kind = Step::Kind::Event;
    m_steps.push_back(std::move(step));
    return *this;
}

FiringScript& FiringScript::Rate(double stepsPerSecond) {
    // Zero, negative, infinite and NaN rates all become 0.0, which RunScript takes as no pacing,
    // so it never divides by them. The rate holds for the whole script wherever Rate stands in the
    // chain, and the last call wins.
    m_rate = (std::isfinite(stepsPerSecond) && stepsPerSecond > 0.0) ? stepsPerSecond : 0.0;
    return *this;
}

// ---------------------------------------------------------------------------
// ScriptedSensor

ComPtr<ScriptedSensor> ScriptedSensor::Create(std::string_view friendlyName, SensorState state) {
    // The fields are set without a lock, since no other thread can know the sensor before Create
    // returns it.
    auto sensor = ComPtr<ScriptedSensor>::Attach(new ScriptedSensor());
    sensor->m_name = std::string(friendlyName);
    sensor->m_state = state;
    // A distinct id per sensor, as the platform gives.
    static std::atomic<std::uint32_t> next{1};
    // fetch_add returns the value before the addition, so the first sensor of the process gets 1
    // in the id's first field and the next one 2.
    sensor->m_id = {next.fetch_add(1), 0x5C17, 0x7E57, {0x9A, 0x11, 0, 0, 0, 0, 0, 1}};
    return sensor;
}

ScriptedSensor::~ScriptedSensor() {
    std::lock_guard lock(m_firingMutex);
    {
        std::lock_guard stop(m_stopMutex);
        m_stop = true;
    }
    // Wakes a firing thread that is waiting for its next step, so that a slow rate does not hold
    // up the end.
    m_stopCv.notify_all();
    if (m_firing.joinable()) {
        if (m_firing.get_id() == std::this_thread::get_id())
            m_firing.detach();
        else
            m_firing.join();
    }
}

// The caller must hold m_mutex. The enum value is the index, so a new Call needs one more entry in
// m_failures.
HRESULT ScriptedSensor::Failure(Call call) const { return m_failures[static_cast<int>(call)]; }

HRESULT ScriptedSensor::GetID(SENSOR_ID* id) {
    if (!id) return E_POINTER;
    std::lock_guard lock(m_mutex);
    if (const HRESULT hr = Failure(Call::GetID); FAILED(hr)) return hr;
    *id = m_id;
    return S_OK;
}

HRESULT ScriptedSensor::GetFriendlyName(BSTR* name) {
    if (!name) return E_POINTER;
    *name = nullptr;
    std::lock_guard lock(m_mutex);
    if (const HRESULT hr = Failure(Call::GetFriendlyName); FAILED(hr)) return hr;
    *name = SysAllocString(Utf8ToUtf16(m_name));
    // SysAllocString gives null when memory runs out; otherwise the caller owns the string and
    // frees it with SysFreeString.
    return *name ? S_OK : E_OUTOFMEMORY;
}

HRESULT ScriptedSensor::GetState(SensorState* state) {
    if (!state) return E_POINTER;
    std::lock_guard lock(m_mutex);
    if (const HRESULT hr = Failure(Call::GetState); FAILED(hr)) return hr;
    *state = m_state;
    return S_OK;
}

HRESULT ScriptedSensor::GetSupportedDataFields(IPortableDeviceKeyCollection** fields) {
    if (!fields) return E_POINTER;
    *fields = nullptr;
    std::lock_guard lock(m_mutex);
    if (const HRESULT hr = Failure(Call::GetSupportedDataFields); FAILED(hr)) return hr;
    // The collection gets a copy of m_fields, so SetSupportedFields cannot change a list that a
    // caller is walking.
    auto* keys = new (std::nothrow) ScriptedKeyCollection(m_fields, m_failFieldIndex, m_failFieldHr);
    if (!keys) return E_OUTOFMEMORY;
    *fields = keys;
    return S_OK;
}

HRESULT ScriptedSensor::GetData(ISensorDataReport** report) {
    if (!report) return E_POINTER;
    *report = nullptr;
    std::lock_guard lock(m_mutex);
    // Counted before the failure is looked up, so scripted failures count too; a call with a null
    // pointer does not.
    ++m_getDataCalls;
    if (const HRESULT hr = Failure(Call::GetData); FAILED(hr)) return hr;
    // Without a report the call still succeeds and *report stays null. AddRef runs under the lock,
    // so SetLatestReport on another thread cannot drop the last reference in between.
    if (m_latest) {
        *report = m_latest.Get();
        (*report)->AddRef();
    }
    return S_OK;
}

HRESULT ScriptedSensor::SetEventSink(ISensorEvents* events) {
    ComPtr<ISensorEvents> old;  // released outside the lock
    std::lock_guard lock(m_mutex);
    ++m_setSinkCalls;
    // A scripted failure keeps the old sink in place, although the call has been counted.
    if (const HRESULT hr = Failure(Call::SetEventSink); FAILED(hr)) return hr;
    // old was declared before the lock and so is destroyed after the unlock; a sink that goes away
    // here can call the sensor from its destructor without finding m_mutex held.
    old = std::exchange(m_sink, ComPtr<ISensorEvents>(events));
    return S_OK;
}

void ScriptedSensor::SetFriendlyName(std::string_view utf8) {
    std::lock_guard lock(m_mutex);
    m_name = std::string(utf8);
}

void ScriptedSensor::SetId(const SENSOR_ID& id) {
    std::lock_guard lock(m_mutex);
    m_id = id;
}

void ScriptedSensor::SetState(SensorState state) {
    std::lock_guard lock(m_mutex);
    m_state = state;
}

void ScriptedSensor::FailCall(Call call, HRESULT hr) {
    std::lock_guard lock(m_mutex);
    m_failures[static_cast<int>(call)] = hr;
}

void ScriptedSensor::SetSupportedFields(std::vector<PROPERTYKEY> keys) {
    std::lock_guard lock(m_mutex);
    m_fields = std::move(keys);
}

void ScriptedSensor::FailFieldAt(std::optional<DWORD> index, HRESULT hr) {
    std::lock_guard lock(m_mutex);
    m_failFieldIndex = index;
    m_failFieldHr = hr;
}

void ScriptedSensor::SetLatestReport(ISensorDataReport* report) {
    // Declared before the lock, as in SetEventSink, so the replaced report is released once
    // m_mutex is free.
    ComPtr<ISensorDataReport> old;
    std::lock_guard lock(m_mutex);
    old = std::exchange(m_latest, ComPtr<ISensorDataReport>(report));
}

int ScriptedSensor::SetEventSinkCalls() const {
    std::lock_guard lock(m_mutex);
    return m_setSinkCalls;
}

int ScriptedSensor::GetDataCalls() const {
    std::lock_guard lock(m_mutex);
    return m_getDataCalls;
}

ComPtr<ISensorEvents> ScriptedSensor::CurrentSink() const {
    std::lock_guard lock(m_mutex);
    return m_sink;
}

bool ScriptedSensor::HasSink() const {
    std::lock_guard lock(m_mutex);
    return static_cast<bool>(m_sink);
}

bool ScriptedSensor::Deliver(const FiringScript::Step& step) {
    // The sink is copied under the lock and called outside it; the copy's
    // reference keeps the sink alive for the call.
    const ComPtr<ISensorEvents> sink = CurrentSink();
    // RunScript counts this result as a skipped step.
    if (!sink) return false;
    switch (step.kind) {
    case FiringScript::Step::Kind::DataUpdated: sink->OnDataUpdated(this, step.report.Get()); break;
    // Only the event carries this state; m_state, and so the answer of GetState, changes through
    // SetState alone.
    case FiringScript::Step::Kind::StateChanged: sink->OnStateChanged(this, step.state); break;
    case FiringScript::Step::Kind::Leave: {
        SENSOR_ID id;
        {
            // SetId may run on another thread, so the id is copied under the lock. The scope ends
            // before OnLeave because m_mutex is not recursive, and a sink calling GetID would
            // deadlock.
            std::lock_guard lock(m_mutex);
            id = m_id;
        }
        sink->OnLeave(id);
        break;
    }
    case FiringScript::Step::Kind::Event: {
        const GUID eventId = {0xE7E47000, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
        sink->OnEvent(this, eventId, nullptr);
        break;
    }
    }
    return true;
}

// Leaves DeliveredSteps and SkippedSteps alone, as those count the firing thread's steps. The
// report is not stored either: GetData still hands out the one from SetLatestReport.
bool ScriptedSensor::FireDataUpdated(ISensorDataReport* report) {
    FiringScript::Step step;
    step.kind = FiringScript::Step::Kind::DataUpdated;
    step.report = ComPtr<ISensorDataReport>(report);
    return Deliver(step);
}

bool ScriptedSensor::FireStateChanged(SensorState state) {
    FiringScript::Step step;
    step.kind = FiringScript::Step::Kind::StateChanged;
    step.state = state;
    return Deliver(step);
}

bool ScriptedSensor::FireLeave() {
    FiringScript::Step step;
    step.kind = FiringScript::Step::Kind::Leave;
    return Deliver(step);
}

bool ScriptedSensor::FireEvent() {
    FiringScript::Step step;
    step.kind = FiringScript::Step::Kind::Event;
    return Deliver(step);
}

void ScriptedSensor::RunScript(FiringScript script) {
    using Clock = std::chrono::steady_clock;
    const double rate = script.StepsPerSecond();
    const auto start = Clock::now();
    const auto& steps = script.Steps();
    for (std::size_t i = 0; i < steps.size(); ++i) {
        {
            // The lock ends with this scope, before Deliver, so StopFiring can set its mark while
            // a sink call is still running.
            std::unique_lock lock(m_stopMutex);
            if (rate > 0.0) {
                // Step i is due i/rate seconds after the start, so a late
                // step does not push back the ones after it.
                const auto due = start + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(static_cast<double>(i) / rate));
                // Returns when the step is due or m_stop is set, whichever comes first. At 10
                // steps per second step 0 is due at once and step 5 after 500 ms; a step already
                // late does not wait.
                m_stopCv.wait_until(lock, due, [&] { return m_stop; });
            }
            // Looked at for unpaced scripts too, where it is the only way to stop early. Steps
            // left over after a stop count neither as delivered nor as skipped.
            if (m_stop) break;
        }
        if (Deliver(steps[i]))
            m_delivered.fetch_add(1);
        else
            m_skipped.fetch_add(1);
    }
    // The thread still has work to do after this, so IsFiring() can be false shortly before the
    // thread ends; only a join makes sure that it has.
    m_running.store(false);
    // The script, with its report references, is released here on the
    // firing thread.
}

void ScriptedSensor::StartFiring(FiringScript script) {
    // Assigning to a std::thread that is still joinable ends the program, so the previous thread
    // is joined first, even if its script has finished.
    StopFiring();
    std::lock_guard lock(m_firingMutex);
    {
        std::lock_guard stop(m_stopMutex);
        // StopFiring leaves the mark set. It has to be cleared before the new thread starts, or
        // the script would end at its first step.
        m_stop = false;
    }
    m_delivered.store(0);
    m_skipped.store(0);
    // Set before the thread exists; set afterwards, it could overwrite the false of a short script
    // that has already finished, and IsFiring would stay true.
    m_running.store(true);
    m_firing = std::thread([this, s = std::move(script)]() mutable { RunScript(std::move(s)); });
}

// Must be called from another thread than the firing one, since a thread cannot join itself.
// Without a running script it does nothing lasting.
void ScriptedSensor::StopFiring() {
    // The stop mark is set before the thread object is locked, so a stop
    // also ends a JoinFiring waiting on another thread.
    {
        std::lock_guard stop(m_stopMutex);
        m_stop = true;
    }
    m_stopCv.notify_all();
    std::lock_guard lock(m_firingMutex);
    if (m_firing.joinable()) m_firing.join();
}

// Sets no stop mark, so a paced script takes its full time: 11 steps at 10 per second last at
// least one second.
void ScriptedSensor::JoinFiring() {
    std::lock_guard lock(m_firingMutex);
    if (m_firing.joinable()) m_firing.join();
}

bool ScriptedSensor::IsFiring() const { return m_running.load(); }

// ---------------------------------------------------------------------------
// ScriptedSensorSource

ScriptedSensorSource::ScriptedSensorSource(std::vector<ComPtr<ISensor>> sensors) : m_sensors(std::move(sensors)) {}

std::vector<ComPtr<ISensor>> ScriptedSensorSource::Sensors() {
    std::lock_guard lock(m_mutex);
    ++m_enumerations;
    // A copy with its own references, so the caller can walk it while SetSensors or Add changes
    // the list.
    return m_sensors;
}

void ScriptedSensorSource::SetSensors(std::vector<ComPtr<ISensor>> sensors) {
    std::vector<ComPtr<ISensor>> old;
    std::lock_guard lock(m_mutex);
    old.swap(m_sensors);
    m_sensors = std::move(sensors);
}

void ScriptedSensorSource::Add(ISensor* sensor) {
    std::lock_guard lock(m_mutex);
    m_sensors.emplace_back(sensor);
}

int ScriptedSensorSource::EnumerationCount() const {
    std::lock_guard lock(m_mutex);
    return m_enumerations;
}

// ---------------------------------------------------------------------------
// ScriptedSensorManager

ComPtr<ScriptedSensorManager> ScriptedSensorManager::Create(std::vector<ComPtr<ISensor>> sensors) {
    auto manager = ComPtr<ScriptedSensorManager>::Attach(new ScriptedSensorManager());
    manager->m_sensors = std::move(sensors);
    return manager;
}

HRESULT ScriptedSensorManager::GetSensorsByType(REFSENSOR_TYPE_ID type, ISensorCollection** sensors) {
    if (!sensors) return E_POINTER;
    *sensors = nullptr;
    std::lock_guard lock(m_mutex);
    if (FAILED(m_byTypeHr)) return m_byTypeHr;
    std::vector<ComPtr<ISensor>> list;
    // Any other type leaves the list empty, and the call still succeeds.
    if (type == SENSOR_TYPE_LOCATION_GPS) list = m_sensors;
    auto* collection = new (std::nothrow) ScriptedCollection(std::move(list), m_countHr, m_failAtIndex, m_failAtHr);
    if (!collection) return E_OUTOFMEMORY;
    *sensors = collection;
    return S_OK;
}

HRESULT ScriptedSensorManager::SetEventSink(ISensorManagerEvents* events) {
    // Declared before the lock, so the old sink is released after the unlock.
    ComPtr<ISensorManagerEvents> old;
    std::lock_guard lock(m_mutex);
    old = std::move(m_sink);
    m_sink = ComPtr<ISensorManagerEvents>(events);
    return S_OK;
}

void ScriptedSensorManager::Arrive(ISensor* sensor, std::size_t at) {
    ComPtr<ISensorManagerEvents> sink;
    {
        std::lock_guard lock(m_mutex);
        // An index past the end is cut to the size: in a list of three, at = 1 puts the sensor
        // second, while 9 or the default puts it last.
        m_sensors.emplace(m_sensors.begin() + static_cast<std::ptrdiff_t>(std::min(at, m_sensors.size())), sensor);
        sink = m_sink;
    }
    // Stays READY when GetState fails without writing a state, as a scripted failure does.
    SensorState state = SENSOR_STATE_READY;
    sensor->GetState(&state);
    // The list already holds the sensor and the lock is free, so the sink may call
    // GetSensorsByType and find it.
    if (sink) sink->OnSensorEnter(sensor, state);
}

void ScriptedSensorManager::Depart(ISensor* sensor) {
    ComPtr<ISensorManagerEvents> sink;
    // The list may hold the last reference; this one keeps the sensor alive until OnSensorLeave
    // has returned.
    ComPtr<ISensor> kept(sensor);
    {
        std::lock_guard lock(m_mutex);
        // Removes every entry for this sensor if it was added more than once. The sink is told
        // even when there was none.
        std::erase_if(m_sensors, [&](const ComPtr<ISensor>& s) { return s.Get() == sensor; });
        sink = m_sink;
    }
    if (sink) sink->OnSensorLeave(sensor);
}

void ScriptedSensorManager::SetSensors(std::vector<ComPtr<ISensor>> sensors) {
    std::vector<ComPtr<ISensor>> old;
    std::lock_guard lock(m_mutex);
    old.swap(m_sensors);
    m_sensors = std::move(sensors);
}

void ScriptedSensorManager::FailCreate(HRESULT hr) {
    std::lock_guard lock(m_mutex);
    m_createHr = hr;
}

void ScriptedSensorManager::FailGetSensorsByType(HRESULT hr) {
    std::lock_guard lock(m_mutex);
    m_byTypeHr = hr;
}

void ScriptedSensorManager::FailGetCount(HRESULT hr) {
    std::lock_guard lock(m_mutex);
    m_countHr = hr;
}

void ScriptedSensorManager::FailGetAt(std::optional<ULONG> index, HRESULT hr) {
    std::lock_guard lock(m_mutex);
    m_failAtIndex = index;
    m_failAtHr = hr;
}

HRESULT ScriptedSensorManager::CreateFailure() const {
    std::lock_guard lock(m_mutex);
    return m_createHr;
}

int ScriptedSensorManager::CreateCount() const {
    std::lock_guard lock(m_mutex);
    return m_creates;
}

void ScriptedSensorManager::CountCreate() {
    std::lock_guard lock(m_mutex);
    ++m_creates;
}

// ---------------------------------------------------------------------------
// Guards

ScopedSensorManager::ScopedSensorManager(ComPtr<ScriptedSensorManager> manager) : m_manager(std::move(manager)) {
    RegisterPlatformClasses();
    ComPtr<ScriptedSensorManager> held = m_manager;
    // The factory captures its own reference, so the manager lives as long as the registration
    // does, not just as long as the guard.
    CoRegisterClass(CLSID_SensorManager, [held](REFIID riid, void** object) -> HRESULT {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (!held) return E_FAIL;
        // Counted before the failure check, so CreateCount includes creations that FailCreate made
        // fail.
        held->CountCreate();
        if (const HRESULT hr = held->CreateFailure(); FAILED(hr)) return hr;
        return held->QueryInterface(riid, object);
    });
}

// Does not bring back an earlier scripted manager: when guards are nested, the end of the inner
// one also ends the effect of the outer one.
ScopedSensorManager::~ScopedSensorManager() { RegisterSensorManagerClass(); }

ScopedSensorSource::ScopedSensorSource(std::shared_ptr<ISensorSource> source) : m_source(std::move(source)) {
    // Takes the place of a scripted manager, which would not ask registered sources.
    RegisterSensorManagerClass();
    RegisterSensorSource(m_source);
}

// Unregisters by address; m_source keeps the object alive until this is done.
ScopedSensorSource::~ScopedSensorSource() { UnregisterSensorSource(m_source.get()); }
