#include "sensor/sensor_manager.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <utility>

namespace {

struct SourceRegistry {
    std::mutex mutex;
    std::vector<std::shared_ptr<ISensorSource>> sources;
};

struct SinkRegistry;
SinkRegistry& sinkRegistry();

SourceRegistry& sourceRegistry() {
    // The sinks' registry is made first, so that it outlives the sources,
    // whose threads may still tell of a change while they are ended.
    sinkRegistry();
    static SourceRegistry r;
    return r;
}

// The sinks of the managers that have one. Calls to the sinks are made under
// callMutex, so that taking a sink away waits for a call in progress; the
// list itself is read under listMutex only.
struct SinkRegistry {
    std::mutex callMutex;
    std::mutex listMutex;
    std::vector<std::pair<const void*, ComPtr<ISensorManagerEvents>>> sinks;
};

SinkRegistry& sinkRegistry() {
    static SinkRegistry r;
    return r;
}

void SetManagerSink(const void* manager, ISensorManagerEvents* events) {
    SinkRegistry& r = sinkRegistry();
    ComPtr<ISensorManagerEvents> dropped;  // released outside the locks
    std::lock_guard call(r.callMutex);
    std::lock_guard list(r.listMutex);
    auto it = std::find_if(r.sinks.begin(), r.sinks.end(), [&](const auto& s) { return s.first == manager; });
    if (it != r.sinks.end()) {
        dropped = std::move(it->second);
        r.sinks.erase(it);
    }
    if (events) r.sinks.emplace_back(manager, ComPtr<ISensorManagerEvents>(events));
}

// A snapshot of the sensors found by one enumeration.
class SensorCollection final : public ComObject<ISensorCollection> {
public:
    explicit SensorCollection(std::vector<ComPtr<ISensor>> sensors) : m_sensors(std::move(sensors)) {}

    HRESULT GetAt(ULONG index, ISensor** sensor) override {
        if (!sensor) return E_POINTER;
        *sensor = nullptr;
        if (index >= m_sensors.size()) return E_INVALIDARG;
        *sensor = m_sensors[index].Get();
        (*sensor)->AddRef();
        return S_OK;
    }
    HRESULT GetCount(ULONG* count) override {
        if (!count) return E_POINTER;
        *count = static_cast<ULONG>(m_sensors.size());
        return S_OK;
    }

private:
    ~SensorCollection() = default;

    // Never changed after construction, so reads need no lock.
    const std::vector<ComPtr<ISensor>> m_sensors;
};

class SensorManager final : public ComObject<ISensorManager> {
public:
    HRESULT GetSensorsByType(REFSENSOR_TYPE_ID type, ISensorCollection** sensors) override {
        if (!sensors) return E_POINTER;
        *sensors = nullptr;
        std::vector<ComPtr<ISensor>> found;
        if (type == SENSOR_TYPE_LOCATION_GPS) {
            // The sources are asked outside the registry's lock: a source
            // may take locks of its own, or register another source.
            std::vector<std::shared_ptr<ISensorSource>> sources;
            {
                std::lock_guard lock(sourceRegistry().mutex);
                sources = sourceRegistry().sources;
            }
            for (const auto& source : sources) {
                for (auto& sensor : source->Sensors())
                    if (sensor) found.push_back(std::move(sensor));
            }
        }
        auto* collection = new (std::nothrow) SensorCollection(std::move(found));
        if (!collection) return E_OUTOFMEMORY;
        *sensors = collection;  // the construction reference goes to the caller
        return S_OK;
    }

    HRESULT SetEventSink(ISensorManagerEvents* events) override {
        SetManagerSink(this, events);
        return S_OK;
    }

private:
    ~SensorManager() override { SetManagerSink(this, nullptr); }
};

}  // namespace

void NotifySensorChange(ISensor* sensor, bool arrived) {
    if (!sensor) return;
    SinkRegistry& r = sinkRegistry();
    std::lock_guard call(r.callMutex);
    std::vector<ComPtr<ISensorManagerEvents>> sinks;
    {
        std::lock_guard list(r.listMutex);
        for (const auto& s : r.sinks) sinks.push_back(s.second);
    }
    if (sinks.empty()) return;
    SensorState state = SENSOR_STATE_NOT_AVAILABLE;
    if (arrived && FAILED(sensor->GetState(&state))) state = SENSOR_STATE_ERROR;
    for (const auto& sink : sinks) {
        if (arrived)
            sink->OnSensorEnter(sensor, state);
        else
            sink->OnSensorLeave(sensor);
    }
}

void RegisterSensorSource(std::shared_ptr<ISensorSource> source) {
    if (!source) return;
    {
        std::lock_guard lock(sourceRegistry().mutex);
        auto& sources = sourceRegistry().sources;
        if (std::find(sources.begin(), sources.end(), source) != sources.end()) return;
        sources.push_back(source);
    }
    source->Watch(&NotifySensorChange);
}

void UnregisterSensorSource(const ISensorSource* source) {
    std::shared_ptr<ISensorSource> removed;  // destroyed outside the lock
    {
        std::lock_guard lock(sourceRegistry().mutex);
        auto& sources = sourceRegistry().sources;
        auto it = std::find_if(sources.begin(), sources.end(), [&](const auto& s) { return s.get() == source; });
        if (it == sources.end()) return;
        removed = std::move(*it);
        sources.erase(it);
    }
    removed->Watch({});
}

void ClearSensorSources() {
    std::vector<std::shared_ptr<ISensorSource>> removed;
    {
        std::lock_guard lock(sourceRegistry().mutex);
        removed.swap(sourceRegistry().sources);
    }
    for (const auto& source : removed) source->Watch({});
}

void RegisterSensorManagerClass() {
    RegisterPlatformClasses();
    CoRegisterClass(CLSID_SensorManager, &CreateSensorManager);
}

HRESULT CreateSensorManager(REFIID riid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    auto* manager = new (std::nothrow) SensorManager();
    if (!manager) return E_OUTOFMEMORY;
    const HRESULT hr = manager->QueryInterface(riid, object);
    manager->Release();
    return hr;
}
