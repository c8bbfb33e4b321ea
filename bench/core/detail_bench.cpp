// The detail text of one busy report: every field supported, 32 satellites
// in view, 12 of them used, and a second's worth of NMEA sentences.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/oledate.h"
#include "report/detail_text.h"
#include "sensor/memory_report.h"
#include "sensor/prop_list.h"

namespace {

ComPtr<MemoryReport> BusyReport() {
    auto r = MemoryReport::Create();
    // The zeroed structure supplies the seconds, which are not assigned below: 15:30:00.250,
    // written 153000.25 in the sentences.
    SYSTEMTIME ts{};
    ts.wYear = 2016;
    ts.wMonth = 10;
    ts.wDay = 2;
    ts.wHour = 15;
    ts.wMinute = 30;
    ts.wMilliseconds = 250;
    r->SetTimestamp(ts);
    r->SetDouble(SENSOR_DATA_TYPE_LATITUDE_DEGREES, 35.681236);
    r->SetDouble(SENSOR_DATA_TYPE_LONGITUDE_DEGREES, 139.767125);
    r->SetInt(SENSOR_DATA_TYPE_FIX_QUALITY, 2);
    r->SetInt(SENSOR_DATA_TYPE_FIX_TYPE, 2);
    r->SetDouble(SENSOR_DATA_TYPE_ALTITUDE_ANTENNA_SEALEVEL_METERS, 41.5);
    r->SetDouble(SENSOR_DATA_TYPE_ALTITUDE_ELLIPSOID_ERROR_METERS, 3.2);
    r->SetDouble(SENSOR_DATA_TYPE_ALTITUDE_ELLIPSOID_METERS, 78.9);
    r->SetDouble(SENSOR_DATA_TYPE_ALTITUDE_SEALEVEL_ERROR_METERS, 4.4);
    r->SetDouble(SENSOR_DATA_TYPE_ALTITUDE_SEALEVEL_METERS, 40.1);
    r->SetDouble(SENSOR_DATA_TYPE_GEOIDAL_SEPARATION, 36.7);
    r->SetDouble(SENSOR_DATA_TYPE_DGPS_DATA_AGE, 2.0);
    r->SetInt(SENSOR_DATA_TYPE_DIFFERENTIAL_REFERENCE_STATION_ID, 23);
    r->SetDouble(SENSOR_DATA_TYPE_ERROR_RADIUS_METERS, 5.0);
    r->SetInt(SENSOR_DATA_TYPE_GPS_STATUS, 1);
    r->SetDouble(SENSOR_DATA_TYPE_SPEED_KNOTS, 10.0);
    r->SetDouble(SENSOR_DATA_TYPE_TRUE_HEADING_DEGREES, 90.5);
    r->SetDouble(SENSOR_DATA_TYPE_MAGNETIC_HEADING_DEGREES, 97.3);
    r->SetDouble(SENSOR_DATA_TYPE_MAGNETIC_VARIATION, -7.3);
    r->SetInt(SENSOR_DATA_TYPE_GPS_OPERATION_MODE, 1);
    r->SetInt(SENSOR_DATA_TYPE_GPS_SELECTION_MODE, 1);
    r->SetDouble(SENSOR_DATA_TYPE_POSITION_DILUTION_OF_PRECISION, 1.8);
    r->SetDouble(SENSOR_DATA_TYPE_HORIZONAL_DILUTION_OF_PRECISION, 0.9);
    r->SetDouble(SENSOR_DATA_TYPE_VERTICAL_DILUTION_OF_PRECISION, 1.5);

    constexpr int kInView = 32;
    constexpr int kUsed = 12;
    std::vector<std::int32_t> prns, ids, used;
    std::vector<double> elevations, azimuths, ratios;
    // Index i stands for the same satellite in prns, ids, elevations, azimuths and ratios, so each
    // pass adds one entry to all five.
    for (int i = 0; i < kInView; ++i) {
        prns.push_back(i + 1);
        ids.push_back(i + 1);
        // Runs from 5.0 to 5.0 + 2.5 * 31 = 82.5 degrees, so it stays below the zenith.
        elevations.push_back(5.0 + 2.5 * i);
        // 32 steps of 11.25 degrees make one full circle; the last is 348.75, so no direction
        // comes twice.
        azimuths.push_back(11.25 * i);
        // Climbs from 20 to 44, then starts again at 20 for i = 25 and ends at 26.
        ratios.push_back(20.0 + i % 25);
        // Gives PRNs 1 to 12, the same twelve that the $GPGSA sentence lists.
        if (i < kUsed) used.push_back(i + 1);
    }
    r->SetInt(SENSOR_DATA_TYPE_SATELLITES_USED_COUNT, kUsed);
    r->SetInt32Vector(SENSOR_DATA_TYPE_SATELLITES_USED_PRNS, used);
    r->SetInt(SENSOR_DATA_TYPE_SATELLITES_IN_VIEW, kInView);
    r->SetInt32Vector(SENSOR_DATA_TYPE_SATELLITES_IN_VIEW_PRNS, prns);
    r->SetInt32Vector(SENSOR_DATA_TYPE_SATELLITES_IN_VIEW_ID, ids);
    r->SetDoubleVector(SENSOR_DATA_TYPE_SATELLITES_IN_VIEW_ELEVATION, elevations);
    r->SetDoubleVector(SENSOR_DATA_TYPE_SATELLITES_IN_VIEW_AZIMUTH, azimuths);
    r->SetDoubleVector(SENSOR_DATA_TYPE_SATELLITES_IN_VIEW_STN_RATIO, ratios);

    r->SetText(SENSOR_DATA_TYPE_POSTALCODE, "100-0005");
    r->SetText(SENSOR_DATA_TYPE_COUNTRY_REGION, "日本");
    r->SetText(SENSOR_DATA_TYPE_STATE_PROVINCE, "東京都");
    r->SetText(SENSOR_DATA_TYPE_CITY, "千代田区");
    r->SetText(SENSOR_DATA_TYPE_ADDRESS1, "丸の内1丁目");
    r->SetText(SENSOR_DATA_TYPE_ADDRESS2, "東京駅");
    // The three literals join into one string, each sentence ended by a line feed. In $GPRMC the
    // date 021016 is day, month, year, matching the time stamp above.
    r->SetText(SENSOR_DATA_TYPE_NMEA_SENTENCE,
               "$GPGGA,153000.25,3540.8742,N,13946.0275,E,2,12,0.9,40.1,M,36.7,M,2.0,0023*5C\n"
               "$GPGSA,A,3,01,02,03,04,05,06,07,08,09,10,11,12,1.8,0.9,1.5*3A\n"
               "$GPRMC,153000.25,A,3540.8742,N,13946.0275,E,10.0,90.5,021016,7.3,W,D*1F\n");
    return r;
}

CPropList AllFields() {
    CPropList list;
// Expanded once for each key of the list, so a key added there is switched on here without an
// edit; pid is not used.
#define ZANTROPE_SET_FLAG(name, pid) list.name = TRUE;
    ZANTROPE_LOCATION_KEYS(ZANTROPE_SET_FLAG)
#undef ZANTROPE_SET_FLAG
    return list;
}

void BM_DetailTextFullReport(benchmark::State& state) {
    // The inputs are built before the loop, so their cost stays out of the measured time.
    const auto report = BusyReport();
    const CPropList list = AllFields();
    const OleDateSpan bias = BiasToSpan(-540);
    std::string gathered;
    std::size_t bytes = 0;
    for (auto _ : state) {
        // A new time stamp every time, so the gathered sentences stay one
        // report's worth.
        std::string text = BuildDetailText(report.Get(), list, bias, FALSE, FALSE, gathered);
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    // The size of the last text, set once after the loop, to tell a slower run from a longer text.
    state.counters["text_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_DetailTextFullReport);

}  // namespace
