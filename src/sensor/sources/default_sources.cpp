#include "sensor/sources/default_sources.h"

#include <memory>

#include "sensor/sensor_manager.h"
#include "sensor/sources/gpsd_source.h"
#include "sensor/sources/replay_sensor.h"

void RegisterDefaultSensorSources(const std::string& folder) { RegisterDefaultSensorSources(folder, GpsdEndpoint{}); }

void RegisterDefaultSensorSources(const std::string& folder, const GpsdEndpoint& gpsd) {
    RegisterSensorSource(std::make_shared<GpsdSensorSource>(gpsd));
    RegisterSensorSource(std::make_shared<ReplaySensorSource>(folder));
}
