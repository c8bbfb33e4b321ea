/*
 * Checks how CPropList maps location property keys to BOOL flags, one key at a time and through
 * QuerySupportedFields. A table expanded from ZANTROPE_LOCATION_KEYS ties a flag's name, key and
 * member together, so results are compared as sets of names. Fake COM objects play the sensor and
 * its key collection: a test sets their public fields, runs the query, then reads flags, call
 * counts and reference counts. The query tests need the platform classes registered first, which
 * their fixture does.
 */
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "platform/com.h"
#include "platform/sensor_api.h"
#include "sensor/prop_list.h"

namespace {

struct FlagKey {
    const char* name;
    PROPERTYKEY key;
    BOOL CPropList::*flag;
};

const std::vector<FlagKey>& AllFlags() {
// For LATITUDE_DEGREES this yields {"LATITUDE_DEGREES", SENSOR_DATA_TYPE_LATITUDE_DEGREES,
// &CPropList::LATITUDE_DEGREES}, so a key added to the list macro needs a CPropList member of the
// same name to compile.
#define ZANTROPE_FLAG_KEY(name, pid) {#name, SENSOR_DATA_TYPE_##name, &CPropList::name},
    // Static storage keeps the entries at fixed addresses across calls, which lets
    // EachKeySetsItsOwnFlag tell entries apart by address.
    static const std::vector<FlagKey> flags = {ZANTROPE_LOCATION_KEYS(ZANTROPE_FLAG_KEY)};
#undef ZANTROPE_FLAG_KEY
    return flags;
}

// The names of the flags that are set.
std::set<std::string> SetFlags(const CPropList& list) {
    std::set<std::string> out;
    for (const FlagKey& f : AllFlags())
        if (list.*f.flag) out.insert(f.name);
    return out;
}

// A full set is the starting point for reset checks: with a fresh list, whose flags are already
// FALSE, a query that forgot to clear would still pass.
CPropList AllSet() {
    CPropList list;
    for (const FlagKey& f : AllFlags()) list.*f.flag = TRUE;
    return list;
}

const GUID kOtherFormat = {0x12345678, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};

// A key collection whose count and entries can be made to fail.
class FakeKeys final : public ComObject<IPortableDeviceKeyCollection> {
public:
    static ComPtr<FakeKeys> Create(std::vector<PROPERTYKEY> keys) {
        // Attach takes over the reference the new object starts with instead of adding one, so a
        // new fake has a count of 1.
        auto p = ComPtr<FakeKeys>::Attach(new FakeKeys());
        p->keys = std::move(keys);
        return p;
    }
    HRESULT GetCount(DWORD* count) override {
        if (FAILED(countResult)) return countResult;
        *count = static_cast<DWORD>(keys.size()) + extraCount;
        return S_OK;
    }
    HRESULT GetAt(DWORD index, PROPERTYKEY* key) override {
        // The bounds check also turns the indexes promised by extraCount into failures instead of
        // reads past the vector. The key is left unwritten on failure.
        if (failingIndexes.count(index) || index >= keys.size()) return E_FAIL;
        *key = keys[index];
        return S_OK;
    }
    HRESULT Add(REFPROPERTYKEY) override { return E_NOTIMPL; }
    HRESULT Clear() override { return E_NOTIMPL; }
    HRESULT RemoveAt(DWORD) override { return E_NOTIMPL; }
    long Refs() const { return RefCountForTest(); }

    std::vector<PROPERTYKEY> keys;
    std::set<DWORD> failingIndexes;
    DWORD extraCount = 0;  // claims more entries than it holds
    HRESULT countResult = S_OK;

private:
    FakeKeys() = default;
    ~FakeKeys() override = default;
};

// A sensor that answers the field query from a FakeKeys, or fails it.
class FakeSensor final : public ComObject<ISensor> {
public:
    static ComPtr<FakeSensor> Create() { return ComPtr<FakeSensor>::Attach(new FakeSensor()); }
    HRESULT GetID(SENSOR_ID*) override { return E_NOTIMPL; }
    HRESULT GetFriendlyName(BSTR*) override { return E_NOTIMPL; }
    HRESULT GetState(SensorState* state) override {
        *state = SENSOR_STATE_READY;
        return S_OK;
    }
    HRESULT GetSupportedDataFields(IPortableDeviceKeyCollection** out) override {
        ++fieldQueries;
        // Sampled inside the call, the one moment when a reference held by the running query is
        // visible to the test.
        refsDuringQuery = RefCountForTest();
        *out = nullptr;
        if (FAILED(fieldsResult)) return fieldsResult;
        // The caller receives a reference of its own to release. With no fields set, it gets S_OK
        // and a null pointer.
        if (fields) {
            fields->AddRef();
            *out = fields.Get();
        }
        return S_OK;
    }
    HRESULT GetData(ISensorDataReport** report) override {
        *report = nullptr;
        return S_OK;
    }
    HRESULT SetEventSink(ISensorEvents*) override { return S_OK; }
    long Refs() const { return RefCountForTest(); }

    ComPtr<FakeKeys> fields;
    HRESULT fieldsResult = S_OK;
    int fieldQueries = 0;
    long refsDuringQuery = 0;

private:
    FakeSensor() = default;
    ~FakeSensor() override = default;
};

TEST(PropList, NewSetHasEveryFlagFalseAndClearResetsAll) {
    CPropList list;
    EXPECT_TRUE(SetFlags(list).empty());
    list = AllSet();
    // 38 is the number of distinct names in the table, so it must change when a key is added or
    // removed.
    EXPECT_EQ(38u, SetFlags(list).size());
    list.Clear();
    EXPECT_TRUE(SetFlags(list).empty());
}

// Each location key sets its own flag and only that one.
TEST(PropList, EachKeySetsItsOwnFlag) {
    for (const FlagKey& f : AllFlags()) {
        CPropList list;
        EXPECT_TRUE(list.SetFromKey(f.key)) << f.name;
        EXPECT_EQ(std::set<std::string>{f.name}, SetFlags(list));
        // Both loops walk the same static vector, so equal addresses mean the same entry.
        for (const FlagKey& g : AllFlags())
            EXPECT_EQ(&g == &f ? TRUE : FALSE, list.IsSupported(g.key)) << f.name << " / " << g.name;
    }
}

TEST(PropList, KeysOutsideTheLocationFieldsSetNothing) {
    const PROPERTYKEY others[] = {
        {kOtherFormat, 2},  // right id, other format
        {kOtherFormat, 38},
        {SENSOR_DATA_TYPE_LOCATION_GUID, 0},
        {SENSOR_DATA_TYPE_LOCATION_GUID, 1},
        {SENSOR_DATA_TYPE_LOCATION_GUID, 40},
        {SENSOR_DATA_TYPE_LOCATION_GUID, 0xFFFFFFFFu},
    };
    for (const PROPERTYKEY& key : others) {
        CPropList list;
        EXPECT_FALSE(list.SetFromKey(key)) << key.pid;
        EXPECT_TRUE(SetFlags(list).empty()) << key.pid;
        // Asked of a full list, so FALSE can come only from the key being unknown, not from a flag
        // that happens to be unset.
        EXPECT_EQ(FALSE, AllSet().IsSupported(key)) << key.pid;
    }
}

class QueryFields : public ::testing::Test {
protected:
    void SetUp() override { RegisterPlatformClasses(); }
    // Registering again afterwards keeps a class that a test replaced or revoked from affecting
    // later tests in the same process, even when an ASSERT ends the test early.
    void TearDown() override { RegisterPlatformClasses(); }
};

TEST_F(QueryFields, FillsTheFieldsTheSensorNames) {
    auto sensor = FakeSensor::Create();
    sensor->fields = FakeKeys::Create({SENSOR_DATA_TYPE_LATITUDE_DEGREES, SENSOR_DATA_TYPE_LONGITUDE_DEGREES,
                                       SENSOR_DATA_TYPE_NMEA_SENTENCE, SENSOR_DATA_TYPE_LATITUDE_DEGREES});
    CPropList list;
    QuerySupportedFields(sensor.Get(), list);
    EXPECT_EQ((std::set<std::string>{"LATITUDE_DEGREES", "LONGITUDE_DEGREES", "NMEA_SENTENCE"}), SetFlags(list));
    EXPECT_EQ(1, sensor->fieldQueries);
}

TEST_F(QueryFields, SkipsFailingEntriesForeignFormatsAndUnknownIds) {
    auto sensor = FakeSensor::Create();
    sensor->fields = FakeKeys::Create({
        SENSOR_DATA_TYPE_CITY,
        SENSOR_DATA_TYPE_SPEED_KNOTS,  // index 1 fails
        {kOtherFormat, SENSOR_DATA_TYPE_FIX_TYPE.pid},
        {SENSOR_DATA_TYPE_LOCATION_GUID, 40},
        {SENSOR_DATA_TYPE_LOCATION_GUID, 1},
        SENSOR_DATA_TYPE_SATELLITES_IN_VIEW_ID,
    });
    sensor->fields->failingIndexes = {1};
    // Six keys are held and eight are claimed. Indexes 1, 6 and 7 fail and 2 to 4 match no flag;
    // the flag from index 5 shows that the loop goes on after a failure.
    sensor->fields->extraCount = 2;  // two more indexes that fail
    CPropList list;
    QuerySupportedFields(sensor.Get(), list);
    EXPECT_EQ((std::set<std::string>{"CITY", "SATELLITES_IN_VIEW_ID"}), SetFlags(list));
}

// Every failure before the entries are read leaves all flags FALSE, even
// when the set was full before.
TEST_F(QueryFields, FailuresLeaveEveryFlagFalse) {
    struct Case {
        const char* what;
        HRESULT fieldsResult;
        bool hasFields;
        HRESULT countResult;
    };
    // In the second case S_OK comes with a null collection, so the result code alone does not tell
    // the query that it may read the entries.
    const Case cases[] = {
        {"field query fails", E_FAIL, true, S_OK},
        {"field query succeeds without a collection", S_OK, false, S_OK},
        {"count fails", S_OK, true, E_ACCESSDENIED},
    };
    for (const Case& c : cases) {
        auto sensor = FakeSensor::Create();
        sensor->fieldsResult = c.fieldsResult;
        if (c.hasFields) {
            sensor->fields = FakeKeys::Create({SENSOR_DATA_TYPE_LATITUDE_DEGREES});
            sensor->fields->countResult = c.countResult;
        }
        CPropList list = AllSet();
        QuerySupportedFields(sensor.Get(), list);
        EXPECT_TRUE(SetFlags(list).empty()) << c.what;
        // Shows that the sensor was reached, so the empty set comes from the failure under test
        // and not from an earlier exit.
        EXPECT_EQ(1, sensor->fieldQueries) << c.what;
    }
}

TEST_F(QueryFields, EmptyCollectionAndNullSensorGiveNoFlags) {
    auto sensor = FakeSensor::Create();
    sensor->fields = FakeKeys::Create({});
    CPropList list = AllSet();
    QuerySupportedFields(sensor.Get(), list);
    EXPECT_TRUE(SetFlags(list).empty());

    list = AllSet();
    QuerySupportedFields(nullptr, list);
    EXPECT_TRUE(SetFlags(list).empty());
}

TEST_F(QueryFields, ReconnectingToASensorWithFewerFieldsDropsTheMissingOnes) {
    auto first = FakeSensor::Create();
    first->fields = FakeKeys::Create({SENSOR_DATA_TYPE_LATITUDE_DEGREES, SENSOR_DATA_TYPE_LONGITUDE_DEGREES,
                                      SENSOR_DATA_TYPE_SPEED_KNOTS, SENSOR_DATA_TYPE_CITY});
    auto second = FakeSensor::Create();
    second->fields = FakeKeys::Create({SENSOR_DATA_TYPE_LATITUDE_DEGREES, SENSOR_DATA_TYPE_LONGITUDE_DEGREES});
    CPropList list;
    QuerySupportedFields(first.Get(), list);
    EXPECT_EQ(4u, SetFlags(list).size());
    // The same list is passed again: flags from the first sensor must not add up with those of the
    // second, so four become two.
    QuerySupportedFields(second.Get(), list);
    EXPECT_EQ((std::set<std::string>{"LATITUDE_DEGREES", "LONGITUDE_DEGREES"}), SetFlags(list));
}

// The query holds a reference of its own to the sensor while it runs and
// hands back every reference it took.
TEST_F(QueryFields, HoldsTheSensorDuringTheCallAndReleasesEverything) {
    auto sensor = FakeSensor::Create();
    sensor->fields = FakeKeys::Create({SENSOR_DATA_TYPE_CITY});
    const long sensorRefs = sensor->Refs();
    const long fieldRefs = sensor->fields->Refs();
    CPropList list;
    QuerySupportedFields(sensor.Get(), list);
    EXPECT_GT(sensor->refsDuringQuery, sensorRefs);
    EXPECT_EQ(sensorRefs, sensor->Refs());
    EXPECT_EQ(fieldRefs, sensor->fields->Refs());
}

// The platform's key collection is created before the sensor is asked; it
// is released, and without it the query counts as failed.
TEST_F(QueryFields, PlatformCollectionIsCreatedFirstAndReleased) {
    ComPtr<FakeKeys> created;
    // The factory keeps one reference in created, and QueryInterface adds another for the caller.
    // Once the query releases its own, a count of 1 remains.
    CoRegisterClass(CLSID_PortableDeviceKeyCollection, [&created](REFIID riid, void** object) {
        created = FakeKeys::Create({});
        return created->QueryInterface(riid, object);
    });
    auto sensor = FakeSensor::Create();
    sensor->fields = FakeKeys::Create({SENSOR_DATA_TYPE_CITY});
    CPropList list;
    QuerySupportedFields(sensor.Get(), list);
    ASSERT_TRUE(created);
    EXPECT_EQ(1, created->Refs());  // only the test's own reference is left
    // The created collection is empty, so CITY must have come from the collection the sensor
    // returned.
    EXPECT_EQ(std::set<std::string>{"CITY"}, SetFlags(list));

    // With the class revoked, creation fails before the sensor is reached: the flags are cleared
    // and the query count stays at 1.
    CoRevokeClass(CLSID_PortableDeviceKeyCollection);
    list = AllSet();
    QuerySupportedFields(sensor.Get(), list);
    EXPECT_TRUE(SetFlags(list).empty());
    EXPECT_EQ(1, sensor->fieldQueries);  // the sensor was not asked again
    EXPECT_EQ(1, sensor->Refs());

    CoRegisterClass(CLSID_PortableDeviceKeyCollection, [](REFIID, void** object) {
        *object = nullptr;
        return E_OUTOFMEMORY;
    });
    list = AllSet();
    QuerySupportedFields(sensor.Get(), list);
    EXPECT_TRUE(SetFlags(list).empty());
    EXPECT_EQ(1, sensor->fieldQueries);
}

}  // namespace
