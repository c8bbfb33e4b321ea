/*
 * Tests the sensor manager that CoCreateInstance delivers: what it lists from the registered
 * sources, how its collections hold sensors, and how arrivals and departures reach its event sink.
 * Sources sit in a registry shared by the whole process, so tests have to clear it to stay
 * independent of each other. Most checks go through ListGps, which turns a new enumeration into a
 * list of names that can be compared in one step. The scripted sensor and manager doubles are
 * tested here too, including their way of failing on demand and the guard that swaps the manager
 * for a scope.
 */
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/text.h"
#include "sensor/memory_report.h"
#include "sensor/sensor_manager.h"
#include "support/scripted_sensor.h"

namespace {

// Changes the pointer's type so that std::vector{AsSensor(a)} deduces a vector of ComPtr<ISensor>,
// which is what the sources take; with the ScriptedSensor pointer it would deduce another vector
// type.
ComPtr<ISensor> AsSensor(const ComPtr<ScriptedSensor>& s) { return ComPtr<ISensor>(s.Get()); }

// The caller owns the BSTR and frees it once it is converted. A failure gives a marker text, so it
// shows up as a wrong name in the compared list and does not stop the test.
std::string NameOf(ISensor* sensor) {
    BSTR name = nullptr;
    if (FAILED(sensor->GetFriendlyName(&name))) return "<failed>";
    std::string utf8 = Utf16ToUtf8(name);
    SysFreeString(name);
    return utf8;
}

// On failure the caller gets an empty pointer as well as a test failure, since a function that
// returns a value cannot use ASSERT.
ComPtr<ISensorManager> CreateManager() {
    ComPtr<ISensorManager> manager;
    EXPECT_EQ(S_OK, CoCreateInstance(CLSID_SensorManager, nullptr, CLSCTX_INPROC_SERVER, IID_ISensorManager,
                                     manager.PutVoid()));
    return manager;
}

// Asks the manager for a new collection at each call and keeps its order. A sensor that GetAt
// fails to give is left out, so the list is then shorter than GetCount said.
std::vector<std::string> ListGps(ISensorManager* manager) {
    ComPtr<ISensorCollection> collection;
    EXPECT_EQ(S_OK, manager->GetSensorsByType(SENSOR_TYPE_LOCATION_GPS, collection.Put()));
    std::vector<std::string> names;
    if (!collection) return names;
    ULONG count = 0;
    EXPECT_EQ(S_OK, collection->GetCount(&count));
    for (ULONG i = 0; i < count; ++i) {
        ComPtr<ISensor> sensor;
        EXPECT_EQ(S_OK, collection->GetAt(i, sensor.Put()));
        if (sensor) names.push_back(NameOf(sensor.Get()));
    }
    return names;
}

using Names = std::vector<std::string>;

class SensorManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Also cleared at the start, in case a test that does not use this fixture left a source
        // behind.
        ClearSensorSources();
        RegisterSensorManagerClass();
    }
    void TearDown() override { ClearSensorSources(); }
};

TEST_F(SensorManagerTest, ListsSensorsOfEverySourceInRegistrationOrderAndFollowsChanges) {
    auto a = ScriptedSensor::Create("A");
    auto b = ScriptedSensor::Create("B");
    auto c = ScriptedSensor::Create("C");
    auto d = ScriptedSensor::Create("D");
    // Shared ownership lets the test go on changing a source while the registry holds it.
    auto first = std::make_shared<ScriptedSensorSource>(std::vector{AsSensor(a), AsSensor(b)});
    auto second = std::make_shared<ScriptedSensorSource>(std::vector{AsSensor(c)});

    auto manager = CreateManager();
    ASSERT_TRUE(manager);
    // The manager is created before any source is registered, so the later lists also show that an
    // existing manager follows the registry.
    EXPECT_EQ(Names{}, ListGps(manager.Get()));

    RegisterSensorSource(first);
    RegisterSensorSource(second);
    RegisterSensorSource(first);  // registering again changes nothing
    EXPECT_EQ((Names{"A", "B", "C"}), ListGps(manager.Get()));

    // Each enumeration asks the sources afresh.
    first->SetSensors({AsSensor(a)});
    // The first source has lost B and the second has gained D. The order still goes source by
    // source, hence A, then C and D.
    second->Add(d.Get());
    EXPECT_EQ((Names{"A", "C", "D"}), ListGps(manager.Get()));

    // Removal goes by the address of the source; the test's own shared_ptr keeps the object alive
    // to be registered again below.
    UnregisterSensorSource(first.get());
    EXPECT_EQ((Names{"C", "D"}), ListGps(manager.Get()));

    // A source registered again goes to the end.
    RegisterSensorSource(first);
    EXPECT_EQ((Names{"C", "D", "A"}), ListGps(manager.Get()));

    ClearSensorSources();
    EXPECT_EQ(Names{}, ListGps(manager.Get()));
}

TEST_F(SensorManagerTest, CollectionIsASnapshotHoldingReferences) {
    auto a = ScriptedSensor::Create("A");
    auto source = std::make_shared<ScriptedSensorSource>(std::vector{AsSensor(a)});
    RegisterSensorSource(source);
    auto manager = CreateManager();
    ASSERT_TRUE(manager);

    ComPtr<ISensorCollection> collection;
    ASSERT_EQ(S_OK, manager->GetSensorsByType(SENSOR_TYPE_LOCATION_GPS, collection.Put()));
    // The source gives up its reference and then leaves the registry, so only the collection can
    // still keep the sensor for us.
    source->SetSensors({});
    UnregisterSensorSource(source.get());
    EXPECT_EQ(2, a->RefCountForTest());  // ours and the snapshot's

    ULONG count = 0;
    ASSERT_EQ(S_OK, collection->GetCount(&count));
    ASSERT_EQ(1u, count);
    {
        // The scope ends the reference taken by GetAt before the count is checked again below.
        ComPtr<ISensor> sensor;
        ASSERT_EQ(S_OK, collection->GetAt(0, sensor.Put()));
        EXPECT_EQ(static_cast<ISensor*>(a.Get()), sensor.Get());
    }
    // Releasing the collection releases its sensors: the count falls from 2 to 1.
    collection = nullptr;
    EXPECT_EQ(1, a->RefCountForTest());
}

TEST_F(SensorManagerTest, OtherSensorTypesGiveAnEmptyCollection) {
    auto source = std::make_shared<ScriptedSensorSource>(std::vector{AsSensor(ScriptedSensor::Create("A"))});
    RegisterSensorSource(source);
    auto manager = CreateManager();
    ASSERT_TRUE(manager);
    const GUID otherType = {0x12345678, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};
    ComPtr<ISensorCollection> collection;
    ASSERT_EQ(S_OK, manager->GetSensorsByType(otherType, collection.Put()));
    // A value other than zero shows that GetCount really writes the 0.
    ULONG count = 99;
    EXPECT_EQ(S_OK, collection->GetCount(&count));
    EXPECT_EQ(0u, count);
    EXPECT_EQ(0, source->EnumerationCount());  // no source was asked
}

TEST_F(SensorManagerTest, BadArgumentsAreRefused) {
    RegisterSensorSource(std::make_shared<ScriptedSensorSource>(std::vector{AsSensor(ScriptedSensor::Create("A"))}));
    auto manager = CreateManager();
    ASSERT_TRUE(manager);
    EXPECT_EQ(E_POINTER, manager->GetSensorsByType(SENSOR_TYPE_LOCATION_GPS, nullptr));

    ComPtr<ISensorCollection> collection;
    ASSERT_EQ(S_OK, manager->GetSensorsByType(SENSOR_TYPE_LOCATION_GPS, collection.Put()));
    EXPECT_EQ(E_POINTER, collection->GetCount(nullptr));
    EXPECT_EQ(E_POINTER, collection->GetAt(0, nullptr));
    // With one sensor only index 0 is valid. 1 is the first index past the end, and 0xFFFFFFFF
    // would slip through a check that made it signed (-1) or added one to it (0).
    for (ULONG index : {1u, 2u, 0xFFFFFFFFu}) {
        // The junk start value shows that a refused GetAt clears the pointer, so a caller cannot
        // go on to use an old one.
        ISensor* sensor = reinterpret_cast<ISensor*>(0x1);
        EXPECT_EQ(E_INVALIDARG, collection->GetAt(index, &sensor)) << index;
        EXPECT_EQ(nullptr, sensor) << index;
    }
}

TEST_F(SensorManagerTest, QueryInterfaceOfManagerAndCollection) {
    auto manager = CreateManager();
    ASSERT_TRUE(manager);
    ComPtr<ISensorCollection> collection;
    ASSERT_EQ(S_OK, manager->GetSensorsByType(SENSOR_TYPE_LOCATION_GPS, collection.Put()));

    // Held as IUnknown so that managers and collections fit in one table; the pointers are
    // borrowed from the ComPtrs above, which outlive it.
    struct Case {
        IUnknown* object;
        const IID* iid;
        HRESULT expected;
    };
    const Case cases[] = {
        {manager.Get(), &IID_IUnknown, S_OK},
        {manager.Get(), &IID_ISensorManager, S_OK},
        {manager.Get(), &IID_ISensorCollection, E_NOINTERFACE},
        {collection.Get(), &IID_IUnknown, S_OK},
        {collection.Get(), &IID_ISensorCollection, S_OK},
        {collection.Get(), &IID_ISensorManager, E_NOINTERFACE},
    };
    for (const Case& c : cases) {
        void* out = reinterpret_cast<void*>(0x1);
        EXPECT_EQ(c.expected, c.object->QueryInterface(*c.iid, &out));
        if (c.expected == S_OK) {
            ASSERT_NE(nullptr, out);
            // Given back at once, or the reference counts checked after the loop would be too
            // high.
            static_cast<IUnknown*>(out)->Release();
        } else {
            EXPECT_EQ(nullptr, out);
        }
        EXPECT_EQ(E_POINTER, c.object->QueryInterface(*c.iid, nullptr));
    }
    // Every reference taken above was given back: only ours are left.
    EXPECT_EQ(1u, manager->AddRef() - 1);
    manager->Release();
    EXPECT_EQ(1u, collection->AddRef() - 1);
    collection->Release();
}

TEST_F(SensorManagerTest, CreateSensorManagerRefusesUnknownInterfaces) {
    void* out = reinterpret_cast<void*>(0x1);
    // The factory is called without CoCreateInstance here, so its own handling of the interface
    // and the out-pointer is tested.
    EXPECT_EQ(E_NOINTERFACE, CreateSensorManager(IID_ISensor, &out));
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(E_POINTER, CreateSensorManager(IID_ISensorManager, nullptr));
}

// --- the scripted doubles other tests build on ---

TEST(ScriptedSensor, HandsOutNameStateFieldsAndReport) {
    // A name beyond ASCII shows that the text survives the way through the UTF-16 BSTR and back to
    // UTF-8.
    auto sensor = ScriptedSensor::Create("GPS 受信機", SENSOR_STATE_NO_DATA);
    EXPECT_EQ("GPS 受信機", NameOf(sensor.Get()));
    SensorState state = SENSOR_STATE_READY;
    EXPECT_EQ(S_OK, sensor->GetState(&state));
    EXPECT_EQ(SENSOR_STATE_NO_DATA, state);

    SENSOR_ID id1{}, id2{};
    EXPECT_EQ(S_OK, sensor->GetID(&id1));
    EXPECT_EQ(S_OK, ScriptedSensor::Create("other")->GetID(&id2));
    // Two sensors must not share an ID, even when they are made one after the other.
    EXPECT_NE(id1, id2);

    sensor->SetSupportedFields({SENSOR_DATA_TYPE_LATITUDE_DEGREES, SENSOR_DATA_TYPE_CITY});
    // Index 1 is the second field. It still counts, so GetCount says 2 while GetAt(1) fails, as a
    // caller may meet with a broken entry.
    sensor->FailFieldAt(1);
    ComPtr<IPortableDeviceKeyCollection> keys;
    ASSERT_EQ(S_OK, sensor->GetSupportedDataFields(keys.Put()));
    DWORD count = 0;
    EXPECT_EQ(S_OK, keys->GetCount(&count));
    EXPECT_EQ(2u, count);
    PROPERTYKEY key{};
    EXPECT_EQ(S_OK, keys->GetAt(0, &key));
    EXPECT_EQ(SENSOR_DATA_TYPE_LATITUDE_DEGREES, key);
    EXPECT_EQ(E_FAIL, keys->GetAt(1, &key));

    ComPtr<ISensorDataReport> report;
    // Without a report GetData succeeds and gives null, so a caller has to test the pointer and
    // not just the result.
    EXPECT_EQ(S_OK, sensor->GetData(report.Put()));
    EXPECT_FALSE(report);
    auto latest = MemoryReport::Create();
    sensor->SetLatestReport(latest.Get());
    EXPECT_EQ(S_OK, sensor->GetData(report.Put()));
    EXPECT_EQ(static_cast<ISensorDataReport*>(latest.Get()), report.Get());
    // The call that found no report is counted as well.
    EXPECT_EQ(2, sensor->GetDataCalls());
}

TEST(ScriptedSensor, FailingCallsReturnTheirResult) {
    struct Case {
        ScriptedSensor::Call call;
        HRESULT hr;
    };
    const Case cases[] = {
        {ScriptedSensor::Call::GetID, E_FAIL},    {ScriptedSensor::Call::GetFriendlyName, E_ACCESSDENIED},
        {ScriptedSensor::Call::GetState, E_FAIL}, {ScriptedSensor::Call::GetSupportedDataFields, E_OUTOFMEMORY},
        {ScriptedSensor::Call::GetData, E_FAIL},
    };
    // Makes the one call that the enumerator stands for, with outputs that are thrown away, and
    // returns its result.
    auto invoke = [](ScriptedSensor* s, ScriptedSensor::Call call) -> HRESULT {
        switch (call) {
        case ScriptedSensor::Call::GetID: {
            SENSOR_ID id;
            return s->GetID(&id);
        }
        case ScriptedSensor::Call::GetFriendlyName: {
            BSTR name = nullptr;
            const HRESULT hr = s->GetFriendlyName(&name);
            // Runs after a failure too; SysFreeString accepts a null pointer.
            SysFreeString(name);
            return hr;
        }
        case ScriptedSensor::Call::GetState: {
            SensorState st;
            return s->GetState(&st);
        }
        case ScriptedSensor::Call::GetSupportedDataFields: {
            ComPtr<IPortableDeviceKeyCollection> k;
            return s->GetSupportedDataFields(k.Put());
        }
        case ScriptedSensor::Call::GetData: {
            ComPtr<ISensorDataReport> r;
            return s->GetData(r.Put());
        }
        case ScriptedSensor::Call::SetEventSink: return s->SetEventSink(nullptr);
        }
        return E_NOTIMPL;
    };
    for (const Case& c : cases) {
        // A new sensor per case keeps one case's failure from reaching the next.
        auto sensor = ScriptedSensor::Create("S");
        sensor->FailCall(c.call, c.hr);
        EXPECT_EQ(c.hr, invoke(sensor.Get(), c.call));
        // Telling the sensor to fail with S_OK takes the failure away again.
        sensor->FailCall(c.call, S_OK);
        EXPECT_EQ(S_OK, invoke(sensor.Get(), c.call));
    }
}

TEST(ScriptedSensorManager, FailsAsToldAndGuardRestoresTheProgramsManager) {
    // This test does not use the fixture, so it empties the registry itself; the last list would
    // otherwise contain left-over sources.
    ClearSensorSources();
    auto a = ScriptedSensor::Create("A");
    auto b = ScriptedSensor::Create("B");
    {
        // While the guard lives, CoCreateInstance delivers the scripted manager. The inner scope
        // sets the point where that ends.
        ScopedSensorManager guard(ScriptedSensorManager::Create({AsSensor(a), AsSensor(b)}));
        auto manager = CreateManager();
        ASSERT_TRUE(manager);
        EXPECT_EQ((Names{"A", "B"}), ListGps(manager.Get()));

        guard.Manager()->FailGetAt(1u);
        ComPtr<ISensorCollection> collection;
        ASSERT_EQ(S_OK, manager->GetSensorsByType(SENSOR_TYPE_LOCATION_GPS, collection.Put()));
        ComPtr<ISensor> sensor;
        EXPECT_EQ(S_OK, collection->GetAt(0, sensor.Put()));
        // sensor still held A from the call before, so finding it empty below shows that a failed
        // GetAt leaves no old pointer behind.
        EXPECT_EQ(E_FAIL, collection->GetAt(1, sensor.Put()));
        EXPECT_FALSE(sensor);

        guard.Manager()->FailGetCount();
        ASSERT_EQ(S_OK, manager->GetSensorsByType(SENSOR_TYPE_LOCATION_GPS, collection.Put()));
        ULONG count = 0;
        EXPECT_EQ(E_FAIL, collection->GetCount(&count));

        // The manager was created before this switch and obeys it all the same.
        guard.Manager()->FailGetSensorsByType();
        EXPECT_EQ(E_FAIL, manager->GetSensorsByType(SENSOR_TYPE_LOCATION_GPS, collection.Put()));
        EXPECT_FALSE(collection);

        guard.Manager()->FailCreate(E_ACCESSDENIED);
        ComPtr<ISensorManager> refused;
        EXPECT_EQ(E_ACCESSDENIED, CoCreateInstance(CLSID_SensorManager, nullptr, CLSCTX_INPROC_SERVER,
                                                   IID_ISensorManager, refused.PutVoid()));
        EXPECT_FALSE(refused);
        // One creation succeeded and one was refused; both are counted.
        EXPECT_EQ(2, guard.Manager()->CreateCount());
    }
    // The program's own manager is back: it lists the registered sources.
    ScopedSensorSource source(std::make_shared<ScriptedSensorSource>(std::vector{AsSensor(b)}));
    auto manager = CreateManager();
    ASSERT_TRUE(manager);
    // A was known only to the scripted manager, so a list of B alone shows which manager answers.
    EXPECT_EQ((Names{"B"}), ListGps(manager.Get()));
}

// A source that tells of its changes when the test says so.
class ChangingSource final : public ISensorSource {
public:
    std::vector<ComPtr<ISensor>> Sensors() override {
        std::lock_guard lock(m_mutex);
        return m_sensors;
    }
    // Replaces the handler; an empty one ends the watching, which is what Watched reports.
    void Watch(ChangeHandler handler) override {
        std::lock_guard lock(m_mutex);
        m_handler = std::move(handler);
    }
    // The list is changed before the handler runs, so a listener that enumerates already finds the
    // sensor. The handler is copied and called without the lock, because it may lead back to
    // Sensors(), which locks the same mutex and would deadlock.
    void Arrive(ISensor* sensor) {
        ChangeHandler handler;
        {
            std::lock_guard lock(m_mutex);
            m_sensors.emplace_back(sensor);
            handler = m_handler;
        }
        if (handler) handler(sensor, true);
    }
    // Works like Arrive, but the source drops its own reference before the handler gets the
    // pointer, so the caller must keep the sensor alive during the call.
    void Depart(ISensor* sensor) {
        ChangeHandler handler;
        {
            std::lock_guard lock(m_mutex);
            std::erase_if(m_sensors, [&](const ComPtr<ISensor>& s) { return s.Get() == sensor; });
            handler = m_handler;
        }
        if (handler) handler(sensor, false);
    }
    bool Watched() {
        std::lock_guard lock(m_mutex);
        return static_cast<bool>(m_handler);
    }

private:
    // Guards both the list and the handler.
    std::mutex m_mutex;
    std::vector<ComPtr<ISensor>> m_sensors;
    ChangeHandler m_handler;
};

class ManagerSink final : public ComObject<ISensorManagerEvents> {
public:
    static ComPtr<ManagerSink> Create() { return ComPtr<ManagerSink>::Attach(new ManagerSink()); }
    HRESULT OnSensorEnter(ISensor* sensor, SensorState state) override {
        // Writes the state as its number: NO_DATA is 2, so sensor A arriving in that state gives
        // "enter A 2".
        events.push_back("enter " + NameOf(sensor) + " " + std::to_string(static_cast<int>(state)));
        return S_OK;
    }
    HRESULT OnSensorLeave(ISensor* sensor) override {
        events.push_back("leave " + NameOf(sensor));
        return S_OK;
    }
    std::vector<std::string> events;
};

TEST_F(SensorManagerTest, ArrivalsAndDeparturesReachTheManagersSink) {
    auto source = std::make_shared<ChangingSource>();
    RegisterSensorSource(source);
    EXPECT_TRUE(source->Watched());

    const ComPtr<ISensorManager> manager = CreateManager();
    const ComPtr<ManagerSink> sink = ManagerSink::Create();
    ASSERT_EQ(S_OK, manager->SetEventSink(sink.Get()));

    const ComPtr<ScriptedSensor> a = ScriptedSensor::Create("A", SENSOR_STATE_NO_DATA);
    source->Arrive(a.Get());
    // Listed by the time the sink hears of it.
    EXPECT_EQ((std::vector<std::string>{"A"}), ListGps(manager.Get()));
    source->Depart(a.Get());
    EXPECT_TRUE(ListGps(manager.Get()).empty());
    // Checked without any waiting: the sink has been told by the time Arrive and Depart return.
    EXPECT_EQ((std::vector<std::string>{"enter A 2", "leave A"}), sink->events);

    // Without a sink nothing is told; an unregistered source is not watched.
    ASSERT_EQ(S_OK, manager->SetEventSink(nullptr));
    source->Arrive(a.Get());
    // Still the two events from before; the third change of the source added none.
    EXPECT_EQ(2u, sink->events.size());
    UnregisterSensorSource(source.get());
    EXPECT_FALSE(source->Watched());
}

}  // namespace
