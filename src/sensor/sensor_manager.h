// The sensor manager behind CLSID_SensorManager. It lists the location
// sensors of every registered source (gpsd, NMEA replay, ...), in the order
// in which the sources were registered and, within one source, in the
// source's own order.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/sensor_api.h"

class ISensorSource {
public:
    virtual ~ISensorSource() = default;
    // The sensors the source offers now. Called on every enumeration, so a
    // source may come and go between two of them.
    virtual std::vector<ComPtr<ISensor>> Sensors() = 0;

    // Arrivals (arrived true) and departures of the source's sensors, told
    // on a thread of the source's own and outside its locks. Sensors()
    // already lists an arrived sensor, and no longer a departed one, when
    // the call comes.
    using ChangeHandler = std::function<void(ISensor* sensor, bool arrived)>;
    // The source tells handler of its changes from now on; an empty handler
    // stops that, and when Watch returns no call to the old handler is in
    // progress. A source over a fixed list has nothing to tell.
    virtual void Watch(ChangeHandler handler) { (void)handler; }
};

void RegisterSensorSource(std::shared_ptr<ISensorSource> source);
void UnregisterSensorSource(const ISensorSource* source);
void ClearSensorSources();
// Tells the sinks of the managers of an arrival or a departure, as a source
// does (tests use it for sources of their own).
void NotifySensorChange(ISensor* sensor, bool arrived);

// Registers the manager class under CLSID_SensorManager (and the platform's
// key collection), replacing whatever was registered there.
void RegisterSensorManagerClass();
HRESULT CreateSensorManager(REFIID riid, void** object);
