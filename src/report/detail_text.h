// The detail text of a location report: its UTC and local date-times, then
// one labelled line for every field the connected sensor supports, in a fixed
// order, with enumerated values spelled out, the satellites used, a table of
// the satellites in view, the civic address and the sensor's own NMEA
// sentences. Lines end in CR LF; labels are padded to 16 cp932 columns.
#pragma once

#include <string>

#include "platform/oledate.h"
#include "platform/sensor_api.h"
#include "sensor/prop_list.h"

// Builds the whole detail text of a report. `onDemand` and `sameTime` are
// those of the report handling: for an event report (onDemand FALSE) a
// non-empty NMEA sentence text is appended to `sensorNmeaText` when the
// report repeats the previous time stamp, or replaces it otherwise, and the
// gathered text is shown; an on-demand report shows only its own sentences
// and leaves `sensorNmeaText` alone. A null report reads as a zeroed time
// stamp with every value missing.
std::string BuildDetailText(ISensorDataReport* report, const CPropList& propList, const OleDateSpan& timeZoneBias,
                            BOOL onDemand, BOOL sameTime, std::string& sensorNmeaText);
