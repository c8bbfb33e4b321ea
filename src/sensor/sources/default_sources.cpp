#include "sensor/sources/default_sources.h"

#include <chrono>
#include <memory>

#include "sensor/sensor_manager.h"
#include "sensor/sources/gpsd/gpsd_source.h"
#include "sensor/sources/modemmanager/modem_sensor.h"
#include "sensor/sources/replay/replay_sensor.h"
#include "sensor/sources/serial/serial_sensor.h"

void RegisterDefaultSensorSources(const std::string& folder) { RegisterDefaultSensorSources(folder, GpsdEndpoint{}); }

void RegisterDefaultSensorSources(const std::string& folder, const GpsdEndpoint& gpsd, bool waitForGpsd) {
    RegisterSensorSource(std::make_shared<GpsdSensorSource>(gpsd, std::chrono::milliseconds(1500), waitForGpsd));
    RegisterSensorSource(std::make_shared<SerialSensorSource>());
    RegisterSensorSource(std::make_shared<ModemManagerSensorSource>());
    RegisterSensorSource(std::make_shared<ReplaySensorSource>(folder));
}
