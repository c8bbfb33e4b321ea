// A location report held in memory: a time stamp and values by key. The
// sensor sources build one per fix; tests build them by hand.
#pragma once

#include <cstdint>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/sensor_api.h"

class MemoryReport final : public ComObject<ISensorDataReport> {
public:
    static ComPtr<MemoryReport> Create();

    HRESULT GetTimestamp(SYSTEMTIME* timestamp) override;
    // Hands out a copy; a key the report does not hold leaves the value
    // empty and returns E_INVALIDARG, as an absent field does.
    HRESULT GetSensorValue(REFPROPERTYKEY key, PROPVARIANT* value) override;

    void SetTimestamp(const SYSTEMTIME& timestamp);
    // Takes over the value (the caller's copy is left empty).
    void SetValue(const PROPERTYKEY& key, PROPVARIANT& value);
    void SetInt(const PROPERTYKEY& key, std::int32_t v);
    void SetDouble(const PROPERTYKEY& key, double v);
    void SetText(const PROPERTYKEY& key, std::string_view utf8);
    void SetInt32Vector(const PROPERTYKEY& key, const std::vector<std::int32_t>& v);
    void SetDoubleVector(const PROPERTYKEY& key, const std::vector<double>& v);
    void SetBytes(const PROPERTYKEY& key, const void* data, std::size_t bytes);
    void Remove(const PROPERTYKEY& key);
    bool Has(const PROPERTYKEY& key) const;

private:
    MemoryReport() = default;
    ~MemoryReport() override;

    struct Entry {
        PROPERTYKEY key;
        PROPVARIANT value;
    };
    mutable std::mutex m_mutex;
    SYSTEMTIME m_timestamp{};
    std::vector<Entry> m_values;
};
