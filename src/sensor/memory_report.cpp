/*
 * Keeps a time stamp and a list of key/value entries that are filled through setters and read
 * through the ISensorDataReport interface. The typed setters build a PROPVARIANT and pass it to
 * SetValue, which replaces or appends, so a key occurs at most once. One mutex guards both the
 * time stamp and the list. Stored values belong to the report, which clears them on replacement,
 * removal and destruction.
 */
#include "sensor/memory_report.h"

#include <new>

#include "platform/text.h"

ComPtr<MemoryReport> MemoryReport::Create() { return ComPtr<MemoryReport>::Attach(new MemoryReport()); }

MemoryReport::~MemoryReport() {
    for (Entry& e : m_values) PropVariantClear(&e.value);
}

HRESULT MemoryReport::GetTimestamp(SYSTEMTIME* timestamp) {
    if (!timestamp) return E_POINTER;
    std::lock_guard lock(m_mutex);
    *timestamp = m_timestamp;
    return S_OK;
}

HRESULT MemoryReport::GetSensorValue(REFPROPERTYKEY key, PROPVARIANT* value) {
    if (!value) return E_POINTER;
    std::lock_guard lock(m_mutex);
    // The value is copied under the lock, so what the caller gets outlives a later replacement or
    // removal of the entry.
    for (const Entry& e : m_values)
        if (e.key == key) return PropVariantCopy(value, &e.value);
    PropVariantInit(value);
    return E_INVALIDARG;
}

void MemoryReport::SetTimestamp(const SYSTEMTIME& timestamp) {
    std::lock_guard lock(m_mutex);
    m_timestamp = timestamp;
}

void MemoryReport::SetValue(const PROPERTYKEY& key, PROPVARIANT& value) {
    std::lock_guard lock(m_mutex);
    for (Entry& e : m_values) {
        if (e.key == key) {
            PropVariantClear(&e.value);
            e.value = value;
            // The assignment copied only the struct, so both would now point at the same string or
            // vector; emptying the caller's copy leaves a single owner.
            PropVariantInit(&value);
            return;
        }
    }
    m_values.push_back({key, value});
    PropVariantInit(&value);
}

void MemoryReport::SetInt(const PROPERTYKEY& key, std::int32_t v) {
    PROPVARIANT pv;
    InitPropVariantFromInt32(v, &pv);
    SetValue(key, pv);
}

void MemoryReport::SetDouble(const PROPERTYKEY& key, double v) {
    PROPVARIANT pv;
    InitPropVariantFromDouble(v, &pv);
    SetValue(key, pv);
}

void MemoryReport::SetText(const PROPERTYKEY& key, std::string_view utf8) {
    PROPVARIANT pv;
    // When the conversion fails, SetValue is not reached and an earlier value under the key stays.
    if (SUCCEEDED(InitPropVariantFromString(Utf8ToUtf16(utf8), &pv))) SetValue(key, pv);
}

void MemoryReport::SetInt32Vector(const PROPERTYKEY& key, const std::vector<std::int32_t>& v) {
    PROPVARIANT pv;
    if (SUCCEEDED(InitPropVariantFromInt32Vector(v, &pv))) SetValue(key, pv);
}

void MemoryReport::SetDoubleVector(const PROPERTYKEY& key, const std::vector<double>& v) {
    PROPVARIANT pv;
    if (SUCCEEDED(InitPropVariantFromDoubleVector(v, &pv))) SetValue(key, pv);
}

void MemoryReport::SetBytes(const PROPERTYKEY& key, const void* data, std::size_t bytes) {
    PROPVARIANT pv;
    if (SUCCEEDED(InitPropVariantFromBuffer(data, bytes, &pv))) SetValue(key, pv);
}

void MemoryReport::Remove(const PROPERTYKEY& key) {
    std::lock_guard lock(m_mutex);
    for (auto it = m_values.begin(); it != m_values.end(); ++it) {
        if (it->key == key) {
            PropVariantClear(&it->value);
            m_values.erase(it);
            // Stopping here is enough because keys are unique, and necessary because erase has
            // invalidated the iterator.
            return;
        }
    }
}

bool MemoryReport::Has(const PROPERTYKEY& key) const {
    std::lock_guard lock(m_mutex);
    for (const Entry& e : m_values)
        if (e.key == key) return true;
    return false;
}
