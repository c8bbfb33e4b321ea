/*
 * Defines the identifiers of the sensor interfaces and implements a collection of property keys, a
 * vector guarded by one mutex. The collection can be made through a factory function registered
 * under its class id. Each method holds the lock for its own call only, so a count may be out of
 * date by the time an index based on it is used; GetAt and RemoveAt therefore check the index
 * again under the lock.
 */
#include "platform/sensor_api.h"

#include <mutex>
#include <new>
#include <vector>

const IID IID_IPortableDeviceValues = {0x6848F6F2, 0x3155, 0x4F86, {0xB6, 0xF5, 0x26, 0x3E, 0xEE, 0xAB, 0x31, 0x43}};
const IID IID_IPortableDeviceKeyCollection = {
    0xDADA2357, 0xE0AD, 0x492E, {0x98, 0xDB, 0xDD, 0x61, 0xC5, 0x3B, 0xA3, 0x53}};
const IID IID_ISensorDataReport = {0x0AB9DF9B, 0xC4B5, 0x4796, {0x88, 0x98, 0x04, 0x70, 0x70, 0x6A, 0x2E, 0x1D}};
const IID IID_ISensorEvents = {0x5D8DCC91, 0x4641, 0x47E7, {0xB7, 0xC3, 0xB7, 0x4F, 0x48, 0xA6, 0xC3, 0x91}};
const IID IID_ISensor = {0x5FA08F80, 0x2657, 0x458E, {0xAF, 0x75, 0x46, 0xF7, 0x3F, 0xA6, 0xAC, 0x5C}};
const IID IID_ISensorCollection = {0x23571E11, 0xE545, 0x4DD8, {0xA3, 0x37, 0xB8, 0x9B, 0xF4, 0x4B, 0x10, 0xDF}};
const IID IID_ISensorManager = {0xBD77DB67, 0x45A8, 0x42DC, {0x8D, 0x00, 0x6D, 0xCF, 0x15, 0xF8, 0x37, 0x7A}};
const IID IID_ISensorManagerEvents = {0x9B3B0B86, 0x266A, 0x4AAD, {0xB2, 0x1F, 0xFD, 0xE5, 0x50, 0x10, 0x01, 0xB7}};
const CLSID CLSID_SensorManager = {0x77A1C827, 0xFCD2, 0x4689, {0x89, 0x15, 0x9D, 0x61, 0x3C, 0xC5, 0xFA, 0x3E}};
const CLSID CLSID_PortableDeviceKeyCollection = {
    0xDE2D022D, 0x2480, 0x43BE, {0x97, 0xF0, 0xD1, 0xFA, 0x2C, 0xF9, 0x8F, 0x4F}};
const GUID SENSOR_TYPE_LOCATION_GPS = {0xED4CA589, 0x327A, 0x4FF9, {0xA5, 0x60, 0x91, 0xDA, 0x4B, 0x48, 0x27, 0x5E}};
const GUID SENSOR_DATA_TYPE_LOCATION_GUID = {
    0x055C74D8, 0xCA6F, 0x47D6, {0x95, 0xC6, 0x1E, 0xD3, 0x63, 0x7A, 0x0F, 0xF4}};

// Pairs an entry's pid with the one GUID the location keys share, which has to be defined above
// because the keys copy it.
#define ZANTROPE_DEFINE_KEY(name, pid) \
    const PROPERTYKEY SENSOR_DATA_TYPE_##name = {SENSOR_DATA_TYPE_LOCATION_GUID, pid};
ZANTROPE_LOCATION_KEYS(ZANTROPE_DEFINE_KEY)
#undef ZANTROPE_DEFINE_KEY

PortableDeviceKeyCollection::PortableDeviceKeyCollection(std::vector<PROPERTYKEY> keys) : m_keys(std::move(keys)) {}

HRESULT PortableDeviceKeyCollection::GetCount(DWORD* count) {
    if (!count) return E_POINTER;
    std::lock_guard lock(m_mutex);
    *count = static_cast<DWORD>(m_keys.size());
    return S_OK;
}

HRESULT PortableDeviceKeyCollection::GetAt(DWORD index, PROPERTYKEY* key) {
    if (!key) return E_POINTER;
    std::lock_guard lock(m_mutex);
    // The index is unsigned, so this one test covers the range; an empty collection refuses even
    // 0, and key stays unwritten.
    if (index >= m_keys.size()) return E_INVALIDARG;
    *key = m_keys[index];
    return S_OK;
}

HRESULT PortableDeviceKeyCollection::Add(REFPROPERTYKEY key) {
    std::lock_guard lock(m_mutex);
    // Duplicates are kept, and adding at the end leaves the existing indexes as they are.
    m_keys.push_back(key);
    return S_OK;
}

HRESULT PortableDeviceKeyCollection::Clear() {
    std::lock_guard lock(m_mutex);
    m_keys.clear();
    return S_OK;
}

HRESULT PortableDeviceKeyCollection::RemoveAt(DWORD index) {
    std::lock_guard lock(m_mutex);
    if (index >= m_keys.size()) return E_INVALIDARG;
    // Later keys move down by one: after RemoveAt(0) the key that was at 1 is at 0, so a loop that
    // removes while counting up would skip keys.
    m_keys.erase(m_keys.begin() + index);
    return S_OK;
}

HRESULT CreatePortableDeviceKeyCollection(REFIID riid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    // With nothrow a failed allocation of the object gives null, reported below as an error code.
    auto* keys = new (std::nothrow) PortableDeviceKeyCollection();
    if (!keys) return E_OUTOFMEMORY;
    const HRESULT hr = keys->QueryInterface(riid, object);
    // Gives up this function's own reference. On success the caller keeps the one QueryInterface
    // added; when riid is not supported none remains and object holds no collection.
    keys->Release();
    return hr;
}

void RegisterPlatformClasses() {
    CoRegisterClass(CLSID_PortableDeviceKeyCollection, &CreatePortableDeviceKeyCollection);
}
