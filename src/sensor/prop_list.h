// The set of location data fields a sensor supports: one flag per field,
// named after its data type.
#pragma once

#include <string>

#include "platform/sensor_api.h"

class CPropList {
public:
    CPropList() = default;
    virtual ~CPropList() = default;
    CPropList(const CPropList&) = default;
    CPropList& operator=(const CPropList&) = default;

    // All 38 flags FALSE.
    void Clear();
    // Sets the flag of a location key; other format ids and property ids
    // outside 2..39 set nothing. Returns whether a flag was set.
    bool SetFromKey(const PROPERTYKEY& key);
    // The flag of a location key (FALSE for keys that are not location fields).
    BOOL IsSupported(const PROPERTYKEY& key) const;
    // The 38-line listing of every field with TRUE or FALSE.
    std::string BuildAvailabilityText() const;

#define ZANTROPE_FLAG(name, pid) BOOL name = FALSE;
    ZANTROPE_LOCATION_KEYS(ZANTROPE_FLAG)
#undef ZANTROPE_FLAG
};

// Asks the sensor which fields it supports and fills the set; any failure
// leaves all flags FALSE.
void QuerySupportedFields(ISensor* sensor, CPropList& propList);
