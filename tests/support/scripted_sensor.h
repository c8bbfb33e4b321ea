// Test doubles for the sensor layer: a sensor whose name, state, supported
// fields, latest report and failing calls are set by the test; a sensor
// source over a fixed list; a sensor manager with failing calls; and a
// guard that puts such a manager behind CLSID_SensorManager for one test.
//
// Like a real platform, a ScriptedSensor calls its sink on whatever thread
// fires the event: the calling thread for the Fire* methods, or a firing
// thread of its own that plays a script of reports and state changes at a
// given rate. The sink is copied (with a reference) under the sensor's lock
// and called outside it, so a call may still be running when
// SetEventSink(NULL) has returned.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/sensor_api.h"
#include "sensor/sensor_manager.h"

// The steps a firing thread plays, in order.
class FiringScript {
public:
    struct Step {
        enum class Kind { DataUpdated, StateChanged, Leave, Event };
        Kind kind = Kind::DataUpdated;
        ComPtr<ISensorDataReport> report;
        SensorState state = SENSOR_STATE_READY;
    };

    FiringScript& Report(ISensorDataReport* report);
    FiringScript& State(SensorState state);
    FiringScript& Leave();
    FiringScript& Event();
    // Steps per second; 0 (the default) plays them as fast as possible.
    FiringScript& Rate(double stepsPerSecond);

    const std::vector<Step>& Steps() const { return m_steps; }
    double StepsPerSecond() const { return m_rate; }

private:
    std::vector<Step> m_steps;
    double m_rate = 0.0;
};

class ScriptedSensor final : public ComObject<ISensor> {
public:
    // The calls whose failure a test can arrange.
    enum class Call { GetID, GetFriendlyName, GetState, GetSupportedDataFields, GetData, SetEventSink };

    static ComPtr<ScriptedSensor> Create(std::string_view friendlyName, SensorState state = SENSOR_STATE_READY);

    HRESULT GetID(SENSOR_ID* id) override;
    HRESULT GetFriendlyName(BSTR* name) override;
    HRESULT GetState(SensorState* state) override;
    HRESULT GetSupportedDataFields(IPortableDeviceKeyCollection** fields) override;
    HRESULT GetData(ISensorDataReport** report) override;
    // Holds a reference to the sink until it is replaced or taken away.
    HRESULT SetEventSink(ISensorEvents* events) override;

    // --- set up by the test ---
    void SetFriendlyName(std::string_view utf8);
    void SetId(const SENSOR_ID& id);
    void SetState(SensorState state);
    // The call returns hr from now on; S_OK makes it succeed again.
    void FailCall(Call call, HRESULT hr = E_FAIL);
    // The fields the sensor supports, in the order GetAt hands them out.
    void SetSupportedFields(std::vector<PROPERTYKEY> keys);
    // GetAt(index) of the key collections handed out from now on returns hr;
    // std::nullopt makes every index succeed again.
    void FailFieldAt(std::optional<DWORD> index, HRESULT hr = E_FAIL);
    // The report GetData hands out; NULL for none.
    void SetLatestReport(ISensorDataReport* report);

    // --- observed by the test ---
    int SetEventSinkCalls() const;
    int GetDataCalls() const;
    ComPtr<ISensorEvents> CurrentSink() const;
    bool HasSink() const;

    // Deliver one event to the current sink from the calling thread. Return
    // false (and deliver nothing) when there is no sink.
    bool FireDataUpdated(ISensorDataReport* report);
    bool FireStateChanged(SensorState state);
    bool FireLeave();
    bool FireEvent();

    // Plays the script on a thread of the sensor's own, delivering each step
    // to whatever sink is current at that moment (a step that finds no sink
    // is skipped). One script at a time: a running one is stopped first.
    void StartFiring(FiringScript script);
    // Asks the firing thread to stop after the step in progress and joins
    // it. A step blocked inside the sink call finishes first.
    void StopFiring();
    // Waits until the script has been played to its end.
    void JoinFiring();
    bool IsFiring() const;
    // Steps delivered to a sink, and steps skipped for want of one, by the
    // firing thread since the last StartFiring.
    std::size_t DeliveredSteps() const { return m_delivered.load(); }
    std::size_t SkippedSteps() const { return m_skipped.load(); }

private:
    ScriptedSensor() = default;
    ~ScriptedSensor() override;

    HRESULT Failure(Call call) const;
    bool Deliver(const FiringScript::Step& step);
    void RunScript(FiringScript script);

    mutable std::mutex m_mutex;
    std::string m_name;
    SENSOR_ID m_id{};
    SensorState m_state = SENSOR_STATE_READY;
    HRESULT m_failures[6] = {S_OK, S_OK, S_OK, S_OK, S_OK, S_OK};
    std::vector<PROPERTYKEY> m_fields;
    std::optional<DWORD> m_failFieldIndex;
    HRESULT m_failFieldHr = E_FAIL;
    ComPtr<ISensorDataReport> m_latest;
    ComPtr<ISensorEvents> m_sink;
    int m_setSinkCalls = 0;
    int m_getDataCalls = 0;

    // The firing thread. m_firingMutex guards the thread object and is held
    // by Start/Stop/Join only, never while a step is delivered.
    mutable std::mutex m_firingMutex;
    std::thread m_firing;
    std::mutex m_stopMutex;
    std::condition_variable m_stopCv;
    bool m_stop = false;
    std::atomic<bool> m_running{false};
    std::atomic<std::size_t> m_delivered{0};
    std::atomic<std::size_t> m_skipped{0};
};

// A sensor source over a list the test sets and changes.
class ScriptedSensorSource final : public ISensorSource {
public:
    ScriptedSensorSource() = default;
    explicit ScriptedSensorSource(std::vector<ComPtr<ISensor>> sensors);

    std::vector<ComPtr<ISensor>> Sensors() override;
    void SetSensors(std::vector<ComPtr<ISensor>> sensors);
    void Add(ISensor* sensor);
    int EnumerationCount() const;

private:
    mutable std::mutex m_mutex;
    std::vector<ComPtr<ISensor>> m_sensors;
    int m_enumerations = 0;
};

// A sensor manager over a fixed list, with failing calls.
class ScriptedSensorManager final : public ComObject<ISensorManager> {
public:
    static ComPtr<ScriptedSensorManager> Create(std::vector<ComPtr<ISensor>> sensors = {});

    // The GPS type gives a collection of the sensors; any other type an
    // empty one.
    HRESULT GetSensorsByType(REFSENSOR_TYPE_ID type, ISensorCollection** sensors) override;
    HRESULT SetEventSink(ISensorManagerEvents* events) override;

    void SetSensors(std::vector<ComPtr<ISensor>> sensors);
    // The sensor joins the list (at index at, else at its end) or leaves it, and the sink, when
    // there is one, hears of it on the calling thread.
    void Arrive(ISensor* sensor, std::size_t at = static_cast<std::size_t>(-1));
    void Depart(ISensor* sensor);
    // Creating the manager through CoCreateInstance fails with hr.
    void FailCreate(HRESULT hr = E_FAIL);
    void FailGetSensorsByType(HRESULT hr = E_FAIL);
    // GetCount of the collections handed out from now on fails with hr.
    void FailGetCount(HRESULT hr = E_FAIL);
    // GetAt(index) of the collections handed out from now on fails with hr;
    // std::nullopt makes every index succeed again.
    void FailGetAt(std::optional<ULONG> index, HRESULT hr = E_FAIL);

    HRESULT CreateFailure() const;
    int CreateCount() const;
    void CountCreate();

private:
    ScriptedSensorManager() = default;
    ~ScriptedSensorManager() override = default;

    mutable std::mutex m_mutex;
    std::vector<ComPtr<ISensor>> m_sensors;
    ComPtr<ISensorManagerEvents> m_sink;
    HRESULT m_createHr = S_OK;
    HRESULT m_byTypeHr = S_OK;
    HRESULT m_countHr = S_OK;
    std::optional<ULONG> m_failAtIndex;
    HRESULT m_failAtHr = E_FAIL;
    int m_creates = 0;
};

// Puts a scripted manager behind CLSID_SensorManager for the guard's life:
// every CoCreateInstance hands out that same manager (or fails as it was
// told). The destructor registers the program's own manager class again.
class ScopedSensorManager {
public:
    explicit ScopedSensorManager(ComPtr<ScriptedSensorManager> manager);
    ~ScopedSensorManager();
    ScopedSensorManager(const ScopedSensorManager&) = delete;
    ScopedSensorManager& operator=(const ScopedSensorManager&) = delete;

    ScriptedSensorManager* Manager() const { return m_manager.Get(); }

private:
    ComPtr<ScriptedSensorManager> m_manager;
};

// Registers a source with the program's own manager for the guard's life.
class ScopedSensorSource {
public:
    explicit ScopedSensorSource(std::shared_ptr<ISensorSource> source);
    ~ScopedSensorSource();
    ScopedSensorSource(const ScopedSensorSource&) = delete;
    ScopedSensorSource& operator=(const ScopedSensorSource&) = delete;

private:
    std::shared_ptr<ISensorSource> m_source;
};
