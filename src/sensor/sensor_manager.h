// The sensor manager behind CLSID_SensorManager. It lists the location
// sensors of every registered source (gpsd, NMEA replay, ...), in the order
// in which the sources were registered and, within one source, in the
// source's own order.
#pragma once

#include <memory>
#include <vector>

#include "platform/sensor_api.h"

class ISensorSource {
public:
    virtual ~ISensorSource() = default;
    // The sensors the source offers now. Called on every enumeration, so a
    // source may come and go between two of them.
    virtual std::vector<ComPtr<ISensor>> Sensors() = 0;
};

void RegisterSensorSource(std::shared_ptr<ISensorSource> source);
void UnregisterSensorSource(const ISensorSource* source);
void ClearSensorSources();

// Registers the manager class under CLSID_SensorManager (and the platform's
// key collection), replacing whatever was registered there.
void RegisterSensorManagerClass();
HRESULT CreateSensorManager(REFIID riid, void** object);
