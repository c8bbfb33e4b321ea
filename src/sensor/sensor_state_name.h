// The names of the sensor states as the program prints them.
#pragma once

#include "platform/sensor_api.h"

// The state's name as the interface spells it ("SENSOR_STATE_READY");
// nullptr for a value that is none of the six.
inline const char* SensorStateName(SensorState state) {
    switch (state) {
    case SENSOR_STATE_READY: return "SENSOR_STATE_READY";
    case SENSOR_STATE_NOT_AVAILABLE: return "SENSOR_STATE_NOT_AVAILABLE";
    case SENSOR_STATE_NO_DATA: return "SENSOR_STATE_NO_DATA";
    case SENSOR_STATE_INITIALIZING: return "SENSOR_STATE_INITIALIZING";
    case SENSOR_STATE_ACCESS_DENIED: return "SENSOR_STATE_ACCESS_DENIED";
    case SENSOR_STATE_ERROR: return "SENSOR_STATE_ERROR";
    }
    return nullptr;
}
