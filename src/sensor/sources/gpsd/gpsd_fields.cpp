/*
 * Keeps one table of the location fields and answers two questions from it: the whole set, and the
 * part flagged as declared from the start. Both functions walk the rows in order, so a field is
 * added or reclassified by editing one row.
 */
#include "sensor/sources/gpsd/gpsd_fields.h"

#include <iterator>

namespace {

struct GpsdField {
    // Address of a global key, which a constexpr table may hold; callers get copies of the key
    // itself.
    const PROPERTYKEY* key;
    bool base;  // declared from the start (else learned)
};

// In the order of the keys.
constexpr GpsdField kGpsdFields[] = {
    {&SENSOR_DATA_TYPE_LATITUDE_DEGREES, true},
    {&SENSOR_DATA_TYPE_LONGITUDE_DEGREES, true},
    {&SENSOR_DATA_TYPE_FIX_QUALITY, true},
    {&SENSOR_DATA_TYPE_ALTITUDE_ELLIPSOID_METERS, false},
    {&SENSOR_DATA_TYPE_ALTITUDE_SEALEVEL_ERROR_METERS, false},
    {&SENSOR_DATA_TYPE_ALTITUDE_SEALEVEL_METERS, false},
    {&SENSOR_DATA_TYPE_GEOIDAL_SEPARATION, false},
    {&SENSOR_DATA_TYPE_DGPS_DATA_AGE, false},
    {&SENSOR_DATA_TYPE_DIFFERENTIAL_REFERENCE_STATION_ID, false},
    {&SENSOR_DATA_TYPE_ERROR_RADIUS_METERS, false},
    {&SENSOR_DATA_TYPE_GPS_STATUS, true},
    {&SENSOR_DATA_TYPE_SPEED_KNOTS, false},
    {&SENSOR_DATA_TYPE_TRUE_HEADING_DEGREES, false},
    {&SENSOR_DATA_TYPE_MAGNETIC_HEADING_DEGREES, false},
    {&SENSOR_DATA_TYPE_MAGNETIC_VARIATION, false},
    {&SENSOR_DATA_TYPE_GPS_SELECTION_MODE, true},
    {&SENSOR_DATA_TYPE_SATELLITES_USED_COUNT, false},
    {&SENSOR_DATA_TYPE_SATELLITES_USED_PRNS, false},
    {&SENSOR_DATA_TYPE_SATELLITES_IN_VIEW, false},
    {&SENSOR_DATA_TYPE_SATELLITES_IN_VIEW_PRNS, false},
    {&SENSOR_DATA_TYPE_SATELLITES_IN_VIEW_ID, false},
    {&SENSOR_DATA_TYPE_SATELLITES_IN_VIEW_ELEVATION, false},
    {&SENSOR_DATA_TYPE_SATELLITES_IN_VIEW_AZIMUTH, false},
    {&SENSOR_DATA_TYPE_SATELLITES_IN_VIEW_STN_RATIO, false},
    {&SENSOR_DATA_TYPE_POSITION_DILUTION_OF_PRECISION, false},
    {&SENSOR_DATA_TYPE_HORIZONAL_DILUTION_OF_PRECISION, false},
    {&SENSOR_DATA_TYPE_VERTICAL_DILUTION_OF_PRECISION, false},
    {&SENSOR_DATA_TYPE_NMEA_SENTENCE, true},
};

}  // namespace

// A field newly set by BuildGpsdReport needs a row in the table to show up here.
std::vector<PROPERTYKEY> GpsdSupportedFields() {
    std::vector<PROPERTYKEY> keys;
    for (const GpsdField& f : kGpsdFields) keys.push_back(*f.key);
    return keys;
}

// BuildGpsdReport sets quality, status and selection mode in every report, the position only for a
// finite fix of mode 2 or more; GpsdFeed::Deliver adds the sentences.
std::vector<PROPERTYKEY> GpsdBaseFields() {
    std::vector<PROPERTYKEY> keys;
    for (const GpsdField& f : kGpsdFields)
        if (f.base) keys.push_back(*f.key);
    return keys;
}
