/*
 * Collects satellites into parallel vectors and writes them to a report under the
 * SATELLITES_IN_VIEW keys.
 */
#include "sensor/satellites_in_view.h"

// Appending to all five vectors together keeps their lengths equal, which SetSatellitesInView
// relies on.
void SatellitesInView::Add(std::int32_t prn, std::int32_t id, double elevation, double azimuth, double ratio) {
    prns.push_back(prn);
    ids.push_back(id);
    elevations.push_back(elevation);
    azimuths.push_back(azimuth);
    ratios.push_back(ratio);
}

void SetSatellitesInView(MemoryReport& report, const SatellitesInView& satellites) {
    // The count is taken from prns alone; three Add calls on an empty set give 3.
    report.SetInt(SENSOR_DATA_TYPE_SATELLITES_IN_VIEW, static_cast<std::int32_t>(satellites.prns.size()));
    report.SetInt32Vector(SENSOR_DATA_TYPE_SATELLITES_IN_VIEW_PRNS, satellites.prns);
    report.SetInt32Vector(SENSOR_DATA_TYPE_SATELLITES_IN_VIEW_ID, satellites.ids);
    report.SetDoubleVector(SENSOR_DATA_TYPE_SATELLITES_IN_VIEW_ELEVATION, satellites.elevations);
    report.SetDoubleVector(SENSOR_DATA_TYPE_SATELLITES_IN_VIEW_AZIMUTH, satellites.azimuths);
    report.SetDoubleVector(SENSOR_DATA_TYPE_SATELLITES_IN_VIEW_STN_RATIO, satellites.ratios);
}
