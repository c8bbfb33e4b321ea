// The satellites in view as a report carries them: a count and five
// parallel vectors (PRNs, ids, elevations, azimuths, signal-to-noise
// ratios), element i of each describing the same satellite.
#pragma once

#include <cstdint>
#include <vector>

#include "sensor/memory_report.h"

struct SatellitesInView {
    std::vector<std::int32_t> prns, ids;
    std::vector<double> elevations, azimuths, ratios;

    void Add(std::int32_t prn, std::int32_t id, double elevation, double azimuth, double ratio);
};

// Sets SATELLITES_IN_VIEW (the count) and the five vectors, in that order.
void SetSatellitesInView(MemoryReport& report, const SatellitesInView& satellites);
