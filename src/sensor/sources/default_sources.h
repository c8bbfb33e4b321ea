// The sensor sources of the program, registered with the sensor manager in
// the order the sensor list shows them: gpsd's devices first, so that a real
// receiver is the default when there is one, and the NMEA replay last.
#pragma once

#include <string>

// folder: the executable's folder (ending in '/'), where "replay.nmea" may lie.
void RegisterDefaultSensorSources(const std::string& folder);
// ... with gpsd at the endpoint given.
struct GpsdEndpoint;
void RegisterDefaultSensorSources(const std::string& folder, const GpsdEndpoint& gpsd);
