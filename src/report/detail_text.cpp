#include "report/detail_text.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/format.h"
#include "report/report_time.h"
#include "report/report_values.h"

namespace {

// Texts of the enumerated values; a value a table does not list has the
// empty text, so its line shows the number and an empty pair of parentheses.
const char* FixQualityText(std::int32_t v) {
    switch (v) {
    case 0: return "受信不能";
    case 1: return "GPS";
    case 2: return "DGPS";
    default: return "";
    }
}

const char* FixTypeText(std::int32_t v) {
    switch (v) {
    case 1: return "GPS SPS モード";
    case 2: return "DGPS SPS モード";
    case 3: return "GPS PPS モード";
    case 4: return "リアル タイム キネマティック";
    case 5: return "フロート RTK";
    case 6: return "推測航法";
    case 7: return "手動入力モード";
    case 8: return "シミュレータモード";
    default: return "";
    }
}

const char* GpsStatusText(std::int32_t v) {
    switch (v) {
    case 1: return "有効";
    case 2: return "無効";
    default: return "";
    }
}

const char* OperationModeText(std::int32_t v) {
    switch (v) {
    case 0: return "手動";
    case 1: return "自動";
    default: return "";
    }
}

const char* SelectionModeText(std::int32_t v) {
    switch (v) {
    case 0: return "自律";
    case 1: return "DGPS";
    case 2: return "推測";
    case 3: return "手動";
    case 4: return "シミュレータ";
    case 5: return "無効";
    default: return "";
    }
}

// The 1-based number of a vector position for "%d". Vectors read from a
// report hold at most 2^32/4 integers, so this never clamps in practice.
int PositionNumber(std::size_t index) {
    return index < static_cast<std::size_t>(INT_MAX) ? static_cast<int>(index + 1) : INT_MAX;
}

void AppendDateTimeLines(std::string& text, ISensorDataReport* report, const OleDateSpan& timeZoneBias) {
    // The result is not tested: a time stamp that cannot be read stays zeroed
    // and gives an invalid date-time, printed as -1 parts.
    SYSTEMTIME ts{};
    if (report) report->GetTimestamp(&ts);

    const ReportTime time = ReportTimeOf(ts);
    const OleDate utc = time.utc;
    const int ms = static_cast<int>(time.milliseconds);
    const OleDate local = utc - timeZoneBias;

    const OleDateFields u = utc.FieldsOrMinusOne();
    const OleDateFields l = local.FieldsOrMinusOne();
    AppendFormat(text,
                 "日時(UTC)       ：%04d/%02d/%02d %02d:%02d:%02d.%03d\r\n"
                 "日時(Local)     ：%04d/%02d/%02d %02d:%02d:%02d.%03d\r\n",
                 u.year, u.month, u.day, u.hour, u.minute, u.second, ms, l.year, l.month, l.day, l.hour, l.minute,
                 l.second, ms);
}

// Positions whose PRN is 0 are skipped but still counted, so 5, 0, 12 gives
// "(1)5, (3)12". The line is there even when nothing is listed.
void AppendUsedPrns(std::string& text, ISensorDataReport* report) {
    const std::vector<std::int32_t> prns = ReadReportInt32Vector(report, SENSOR_DATA_TYPE_SATELLITES_USED_PRNS);
    std::string list;
    bool first = true;
    for (std::size_t i = 0; i < prns.size(); ++i) {
        if (prns[i] == 0) continue;
        AppendFormat(list, first ? "(%d)%d" : ", (%d)%d", PositionNumber(i), prns[i]);
        first = false;
    }
    AppendFormat(text, "使用衛星番号    ：%s\r\n", list.c_str());
}

// One line per non-zero PRN. The id, elevation, azimuth and signal-to-noise
// arrays are taken as parallel to the PRN array, zero entries included: the
// satellite at position i shows element i of each, or a blank piece when
// that array ends before i. Sensors fill these arrays slot for slot from the
// same satellite records, so element i is the satellite's own value even
// when an empty slot (PRN 0) comes before it. Each of the four arrays is
// read only when the sensor supports it.
void AppendSatellitesInView(std::string& text, ISensorDataReport* report, const CPropList& propList) {
    const std::vector<std::int32_t> prns = ReadReportInt32Vector(report, SENSOR_DATA_TYPE_SATELLITES_IN_VIEW_PRNS);
    if (prns.empty()) return;

    std::vector<std::int32_t> ids;
    std::vector<double> elevations, azimuths, ratios;
    if (propList.SATELLITES_IN_VIEW_ID) ids = ReadReportInt32Vector(report, SENSOR_DATA_TYPE_SATELLITES_IN_VIEW_ID);
    if (propList.SATELLITES_IN_VIEW_ELEVATION)
        elevations = ReadReportDoubleVector(report, SENSOR_DATA_TYPE_SATELLITES_IN_VIEW_ELEVATION);
    if (propList.SATELLITES_IN_VIEW_AZIMUTH)
        azimuths = ReadReportDoubleVector(report, SENSOR_DATA_TYPE_SATELLITES_IN_VIEW_AZIMUTH);
    if (propList.SATELLITES_IN_VIEW_STN_RATIO)
        ratios = ReadReportDoubleVector(report, SENSOR_DATA_TYPE_SATELLITES_IN_VIEW_STN_RATIO);

    for (std::size_t i = 0; i < prns.size(); ++i) {
        if (prns[i] == 0) continue;
        AppendFormat(text, "%02d 番号:%02d / ", PositionNumber(i), prns[i]);
        if (i < ids.size())
            AppendFormat(text, "ID: %02d / ", ids[i]);
        else
            text += "ID: / ";
        if (i < elevations.size())
            AppendFormat(text, "仰角: %4.1f / ", elevations[i]);
        else
            text += "仰角: / ";
        if (i < azimuths.size())
            AppendFormat(text, "方位角: %5.1f / ", azimuths[i]);
        else
            text += "方位角: / ";
        if (i < ratios.size())
            AppendFormat(text, "SN比: %4.1f\r\n", ratios[i]);
        else
            text += "SN比:\r\n";
    }
}

// The sensor's own sentences, unlabelled. Event reports gather them over all
// reports of one time stamp, so a second with several reports shows every
// sentence they brought, oldest first.
void AppendNmeaSentences(std::string& text, ISensorDataReport* report, BOOL onDemand, BOOL sameTime,
                         std::string& sensorNmeaText) {
    std::string sentences = ReadReportText(report, SENSOR_DATA_TYPE_NMEA_SENTENCE);
    if (sentences.empty()) return;
    // Gathered texts must not run together.
    if (sentences.back() != '\n') sentences += "\r\n";
    if (onDemand) {
        text += sentences;
        return;
    }
    if (sameTime)
        sensorNmeaText += sentences;
    else
        sensorNmeaText = std::move(sentences);
    text += sensorNmeaText;
}

}  // namespace

std::string BuildDetailText(ISensorDataReport* report, const CPropList& propList, const OleDateSpan& timeZoneBias,
                            BOOL onDemand, BOOL sameTime, std::string& sensorNmeaText) {
    std::string text;
    AppendDateTimeLines(text, report, timeZoneBias);

    const CPropList& p = propList;
    auto readInt = [report](const PROPERTYKEY& key) { return ReadReportInt(report, key); };
    auto readDouble = [report](const PROPERTYKEY& key) { return ReadReportDouble(report, key); };
    auto readText = [report](const PROPERTYKEY& key) { return ReadReportText(report, key); };

    if (p.LATITUDE_DEGREES)
        AppendFormat(text, "緯度            ：%10.6f\r\n", readDouble(SENSOR_DATA_TYPE_LATITUDE_DEGREES));
    if (p.LONGITUDE_DEGREES)
        AppendFormat(text, "経度            ：%10.6f\r\n", readDouble(SENSOR_DATA_TYPE_LONGITUDE_DEGREES));
    if (p.FIX_QUALITY) {
        const std::int32_t v = readInt(SENSOR_DATA_TYPE_FIX_QUALITY);
        AppendFormat(text, "位置特定品質    ：%d (%s)\r\n", v, FixQualityText(v));
    }
    if (p.FIX_TYPE) {
        const std::int32_t v = readInt(SENSOR_DATA_TYPE_FIX_TYPE);
        AppendFormat(text, "位置特定種類    ：%d (%s)\r\n", v, FixTypeText(v));
    }
    if (p.ALTITUDE_ANTENNA_SEALEVEL_METERS)
        AppendFormat(text, "アンテナ高度    ：%.1f m\r\n", readDouble(SENSOR_DATA_TYPE_ALTITUDE_ANTENNA_SEALEVEL_METERS));
    if (p.ALTITUDE_ELLIPSOID_ERROR_METERS)
        AppendFormat(text, "楕円体高度誤差  ：%.1f m\r\n", readDouble(SENSOR_DATA_TYPE_ALTITUDE_ELLIPSOID_ERROR_METERS));
    if (p.ALTITUDE_ELLIPSOID_METERS)
        AppendFormat(text, "楕円体高度      ：%.1f m\r\n", readDouble(SENSOR_DATA_TYPE_ALTITUDE_ELLIPSOID_METERS));
    if (p.ALTITUDE_SEALEVEL_ERROR_METERS)
        AppendFormat(text, "海抜高度誤差    ：%.1f m\r\n", readDouble(SENSOR_DATA_TYPE_ALTITUDE_SEALEVEL_ERROR_METERS));
    if (p.ALTITUDE_SEALEVEL_METERS)
        AppendFormat(text, "海抜高度        ：%.1f m\r\n", readDouble(SENSOR_DATA_TYPE_ALTITUDE_SEALEVEL_METERS));
    if (p.GEOIDAL_SEPARATION)
        AppendFormat(text, "ジオイド高      ：%.1f m\r\n", readDouble(SENSOR_DATA_TYPE_GEOIDAL_SEPARATION));
    if (p.DGPS_DATA_AGE)
        AppendFormat(text, "DGPS経過時間    ：%.1f sec\r\n", readDouble(SENSOR_DATA_TYPE_DGPS_DATA_AGE));
    if (p.DIFFERENTIAL_REFERENCE_STATION_ID)
        AppendFormat(text, "DGPS基準局ID    ：%04d\r\n", readInt(SENSOR_DATA_TYPE_DIFFERENTIAL_REFERENCE_STATION_ID));
    if (p.ERROR_RADIUS_METERS)
        AppendFormat(text, "緯度経度値の精度：%.1f m\r\n", readDouble(SENSOR_DATA_TYPE_ERROR_RADIUS_METERS));
    if (p.GPS_STATUS) {
        const std::int32_t v = readInt(SENSOR_DATA_TYPE_GPS_STATUS);
        AppendFormat(text, "データ状態      ：%d (%s)\r\n", v, GpsStatusText(v));
    }
    if (p.SPEED_KNOTS) {
        const double knots = readDouble(SENSOR_DATA_TYPE_SPEED_KNOTS);
        AppendFormat(text, "速度            ：%.1f knots (%.1f km/h)\r\n", knots, knots * 1.852);
    }
    if (p.TRUE_HEADING_DEGREES)
        AppendFormat(text, "真北基準進行方向：%.1f\r\n", readDouble(SENSOR_DATA_TYPE_TRUE_HEADING_DEGREES));
    if (p.MAGNETIC_HEADING_DEGREES)
        AppendFormat(text, "磁北基準進行方向：%.1f\r\n", readDouble(SENSOR_DATA_TYPE_MAGNETIC_HEADING_DEGREES));
    if (p.MAGNETIC_VARIATION)
        AppendFormat(text, "地磁気の偏角    ：%.1f\r\n", readDouble(SENSOR_DATA_TYPE_MAGNETIC_VARIATION));
    if (p.GPS_OPERATION_MODE) {
        const std::int32_t v = readInt(SENSOR_DATA_TYPE_GPS_OPERATION_MODE);
        AppendFormat(text, "操作モード      ：%d (%s)\r\n", v, OperationModeText(v));
    }
    if (p.GPS_SELECTION_MODE) {
        const std::int32_t v = readInt(SENSOR_DATA_TYPE_GPS_SELECTION_MODE);
        AppendFormat(text, "選択モード      ：%d (%s)\r\n", v, SelectionModeText(v));
    }
    if (p.POSITION_DILUTION_OF_PRECISION)
        AppendFormat(text, "PDOP値          ：%.1f\r\n", readDouble(SENSOR_DATA_TYPE_POSITION_DILUTION_OF_PRECISION));
    if (p.HORIZONAL_DILUTION_OF_PRECISION)
        AppendFormat(text, "HDOP値          ：%.1f\r\n", readDouble(SENSOR_DATA_TYPE_HORIZONAL_DILUTION_OF_PRECISION));
    if (p.VERTICAL_DILUTION_OF_PRECISION)
        AppendFormat(text, "VDOP値          ：%.1f\r\n", readDouble(SENSOR_DATA_TYPE_VERTICAL_DILUTION_OF_PRECISION));
    if (p.SATELLITES_USED_COUNT)
        AppendFormat(text, "使用衛星数      ：%d\r\n", readInt(SENSOR_DATA_TYPE_SATELLITES_USED_COUNT));
    if (p.SATELLITES_USED_PRNS) AppendUsedPrns(text, report);
    if (p.SATELLITES_IN_VIEW)
        AppendFormat(text, "可視衛星数      ：%d\r\n", readInt(SENSOR_DATA_TYPE_SATELLITES_IN_VIEW));
    if (p.SATELLITES_IN_VIEW_PRNS) AppendSatellitesInView(text, report, p);
    if (p.POSTALCODE) AppendFormat(text, "郵便番号        ：%s\r\n", readText(SENSOR_DATA_TYPE_POSTALCODE).c_str());
    if (p.COUNTRY_REGION)
        AppendFormat(text, "国または地域    ：%s\r\n", readText(SENSOR_DATA_TYPE_COUNTRY_REGION).c_str());
    if (p.STATE_PROVINCE)
        AppendFormat(text, "都道府県        ：%s\r\n", readText(SENSOR_DATA_TYPE_STATE_PROVINCE).c_str());
    if (p.CITY) AppendFormat(text, "市区町村        ：%s\r\n", readText(SENSOR_DATA_TYPE_CITY).c_str());
    if (p.ADDRESS1) AppendFormat(text, "住所1           ：%s\r\n", readText(SENSOR_DATA_TYPE_ADDRESS1).c_str());
    if (p.ADDRESS2) AppendFormat(text, "住所2           ：%s\r\n", readText(SENSOR_DATA_TYPE_ADDRESS2).c_str());
    if (p.NMEA_SENTENCE) AppendNmeaSentences(text, report, onDemand, sameTime, sensorNmeaText);
    return text;
}
