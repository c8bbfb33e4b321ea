/*
 * Builds the program's list of sensor sources and hands it to the sensor manager. The one-argument
 * registration forwards to the full one, which takes the vector from DefaultSensorSources and
 * registers it front to back, so the initializer list there fixes the order.
 */
#include "sensor/sources/default_sources.h"

#include <chrono>
#include <memory>
#include <utility>

#include "sensor/sensor_manager.h"
#include "sensor/sources/bluetooth/bluetooth_sensor.h"
#include "sensor/sources/gpsd/gpsd_source.h"
#include "sensor/sources/modemmanager/modem_sensor.h"
#include "sensor/sources/network/network_sensor.h"
#include "sensor/sources/replay/replay_sensor.h"
#include "sensor/sources/serial/serial_sensor.h"

// No gpsd is named here, so the header's defaults hold: no waiting, the system's own serial ports,
// no network sources.
void RegisterDefaultSensorSources(const std::string& folder) { RegisterDefaultSensorSources(folder, GpsdEndpoint{}); }

std::vector<std::shared_ptr<ISensorSource>> DefaultSensorSources(const std::string& folder, const GpsdEndpoint& gpsd,
                                                                 bool waitForGpsd, const std::string& serialRoot,
                                                                 const std::vector<NetworkEndpoint>& network) {
    SerialSensorSource::Options serial;
    // An empty root leaves the options as constructed. Otherwise patterns and roots change
    // together: /tmp/t gives /tmp/t/sys and /tmp/t/proc.
    if (!serialRoot.empty()) {
        serial.patterns = SerialPatternsUnder(serialRoot);
        serial.roots = {serialRoot + "/sys", serialRoot + "/proc"};
    }
    return {std::make_shared<GpsdSensorSource>(gpsd, std::chrono::milliseconds(1500), waitForGpsd),
            std::make_shared<NetworkSensorSource>(network),
            std::make_shared<SerialSensorSource>(std::move(serial)),
            std::make_shared<ModemManagerSensorSource>(),
            std::make_shared<BluetoothSensorSource>(),
            std::make_shared<ReplaySensorSource>(folder)};
}

void RegisterDefaultSensorSources(const std::string& folder, const GpsdEndpoint& gpsd, bool waitForGpsd,
                                  const std::string& serialRoot, const std::vector<NetworkEndpoint>& network) {
    // The returned vector lives for the whole loop, so its pointers can be moved out.
    for (std::shared_ptr<ISensorSource>& source : DefaultSensorSources(folder, gpsd, waitForGpsd, serialRoot, network))
        RegisterSensorSource(std::move(source));
}
