// The recorded trip of the end-to-end tests (tests/data/trip.csv): one fix a
// second around Tokyo across local midnight, with turns, a stop, speed
// changes, a repeated fix and a 999 ms time stamp. Each fix becomes a report
// with the fields a simple receiver gives: position, sea-level altitude,
// satellites used and HDOP, but no speed or heading, so the NMEA log's speed
// and course are worked out from successive fixes.
#pragma once

#include <string>
#include <vector>

#include "platform/sensor_api.h"
#include "sensor/memory_report.h"
#include "sensor/prop_list.h"

std::string TripDataPath(const std::string& name);
std::vector<ComPtr<MemoryReport>> LoadTrip();
// The fields the trip's receiver supports.
std::vector<PROPERTYKEY> TripFields();
CPropList TripPropList();
// The whole content of a file, or empty when it cannot be read.
std::string ReadWholeFile(const std::string& path);
