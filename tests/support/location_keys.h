#pragma once
// The location keys as the platform declares them, with their names, in key
// order: what tests compare the field table and the listings against.

#include <string_view>
#include <vector>

#include "platform/sensor_api.h"

struct NamedKey {
    std::string_view name;
    PROPERTYKEY key;
};

inline const std::vector<NamedKey>& DeclaredLocationKeys() {
#define ZANTROPE_NAMED_KEY(name, pid) {#name, SENSOR_DATA_TYPE_##name},
    static const std::vector<NamedKey> keys = {ZANTROPE_LOCATION_KEYS(ZANTROPE_NAMED_KEY)};
#undef ZANTROPE_NAMED_KEY
    return keys;
}
