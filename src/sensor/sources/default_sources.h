// The sensor sources of the program, registered with the sensor manager in
// the order the sensor list shows them: gpsd's devices first, so that a real
// receiver is the default when there is one, then the NMEA sources on the
// network the user named, then receivers on serial/USB
// ports read directly, then the GNSS of modems (through ModemManager), then
// paired Bluetooth receivers, and the NMEA replay last.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sensor/sensor_manager.h"

// folder: the executable's folder (ending in '/'), where "replay.nmea" may lie.
void RegisterDefaultSensorSources(const std::string& folder);
// ... with gpsd at the endpoint given. waitForGpsd: the user named that gpsd
// (on the command line), so its "whatever receiver" sensor is listed first
// and stays listed while gpsd is not there yet.
// network: the NMEA sources on the network to list.
struct GpsdEndpoint;
struct NetworkEndpoint;
void RegisterDefaultSensorSources(const std::string& folder, const GpsdEndpoint& gpsd, bool waitForGpsd = false,
                                  const std::string& serialRoot = {}, const std::vector<NetworkEndpoint>& network = {});
// The same sources, in the same order, unregistered (zantrope --list asks
// them itself). serialRoot: for tests, a folder whose dev/, sys/ and proc/
// stand in for the system's when looking for serial ports; empty for the
// system's own.
std::vector<std::shared_ptr<ISensorSource>> DefaultSensorSources(const std::string& folder, const GpsdEndpoint& gpsd,
                                                                 bool waitForGpsd, const std::string& serialRoot,
                                                                 const std::vector<NetworkEndpoint>& network = {});
