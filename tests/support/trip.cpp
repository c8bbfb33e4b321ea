/*
 * Turns the CSV rows of the trip into in-memory sensor reports, in file order, and lists the
 * matching field keys as a vector or a CPropList. The loader and the key list name the same five
 * fields separately, so a change to one needs the other.
 */
#include "support/trip.h"

#include "support/test_time.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#ifndef ZANTROPE_TEST_DATA
#error "ZANTROPE_TEST_DATA must name the test data folder"
#endif

std::string TripDataPath(const std::string& name) { return std::string(ZANTROPE_TEST_DATA) + "/" + name; }

std::vector<ComPtr<MemoryReport>> LoadTrip() {
    std::vector<ComPtr<MemoryReport>> reports;
    std::ifstream in(TripDataPath("trip.csv"));
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        int y, mo, d, h, mi, s, ms, sats;
        double lat, lon, alt, hdop;
        // Seven time parts plus five values make 12; a row that yields fewer is dropped silently.
        // Milliseconds are read as a whole number, so ".050" gives 50 but ".5" gives 5, not 500.
        if (std::sscanf(line.c_str(), "%d-%d-%dT%d:%d:%d.%dZ,%lf,%lf,%lf,%d,%lf", &y, &mo, &d, &h, &mi, &s, &ms, &lat,
                        &lon, &alt, &sats, &hdop) != 12)
            continue;
        auto r = MemoryReport::Create();
        r->SetTimestamp(MakeStamp(y, mo, d, h, mi, s, ms));
        r->SetDouble(SENSOR_DATA_TYPE_LATITUDE_DEGREES, lat);
        r->SetDouble(SENSOR_DATA_TYPE_LONGITUDE_DEGREES, lon);
        r->SetDouble(SENSOR_DATA_TYPE_ALTITUDE_SEALEVEL_METERS, alt);
        r->SetInt(SENSOR_DATA_TYPE_SATELLITES_USED_COUNT, sats);
        r->SetDouble(SENSOR_DATA_TYPE_HORIZONAL_DILUTION_OF_PRECISION, hdop);
        reports.push_back(r);
    }
    return reports;
}

std::vector<PROPERTYKEY> TripFields() {
    return {SENSOR_DATA_TYPE_LATITUDE_DEGREES, SENSOR_DATA_TYPE_LONGITUDE_DEGREES,
            SENSOR_DATA_TYPE_ALTITUDE_SEALEVEL_METERS, SENSOR_DATA_TYPE_SATELLITES_USED_COUNT,
            SENSOR_DATA_TYPE_HORIZONAL_DILUTION_OF_PRECISION};
}

CPropList TripPropList() {
    CPropList list;
    for (const PROPERTYKEY& key : TripFields()) list.SetFromKey(key);
    return list;
}

std::string ReadWholeFile(const std::string& path) {
    // Binary mode keeps CRLF line ends as they are on disk.
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::ostringstream s;
    // An empty file sets failbit on s here, yet str() still returns an empty string.
    s << in.rdbuf();
    return s.str();
}
