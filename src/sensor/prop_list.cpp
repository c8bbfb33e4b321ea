#include "sensor/prop_list.h"

#include "platform/format.h"

namespace {

using Flag = BOOL CPropList::*;

// The flag a location property id stands for; nullptr for ids that name no
// location field.
Flag FlagForPid(DWORD pid) {
    switch (pid) {
#define ZANTROPE_FLAG_CASE(name, id) \
    case id: return &CPropList::name;
        ZANTROPE_LOCATION_KEYS(ZANTROPE_FLAG_CASE)
#undef ZANTROPE_FLAG_CASE
    default: return nullptr;
    }
}

Flag FlagForKey(const PROPERTYKEY& key) {
    if (key.fmtid != SENSOR_DATA_TYPE_LOCATION_GUID) return nullptr;
    return FlagForPid(key.pid);
}

struct ListingLine {
    Flag flag;
    const char* format;
};

// The listing's lines in display order: the field order of the set, except
// that the three dilution-of-precision fields come before the satellite
// fields. Each label and its blanks fill 17 columns (a full-width character
// counts two), so the data-type names line up in a fixed-pitch font.
const ListingLine kListing[] = {
        {&CPropList::LATITUDE_DEGREES, "%s : 緯度             SENSOR_DATA_TYPE_LATITUDE_DEGREES\r\n"},
        {&CPropList::LONGITUDE_DEGREES, "%s : 経度             SENSOR_DATA_TYPE_LONGITUDE_DEGREES\r\n"},
        {&CPropList::FIX_QUALITY, "%s : 位置特定品質     SENSOR_DATA_TYPE_FIX_QUALITY\r\n"},
        {&CPropList::FIX_TYPE, "%s : 位置特定種類     SENSOR_DATA_TYPE_FIX_TYPE\r\n"},
        {&CPropList::ALTITUDE_ANTENNA_SEALEVEL_METERS, "%s : アンテナ高度     SENSOR_DATA_TYPE_ALTITUDE_ANTENNA_SEALEVEL_METERS\r\n"},
        {&CPropList::ALTITUDE_ELLIPSOID_ERROR_METERS, "%s : 楕円体高度誤差   SENSOR_DATA_TYPE_ALTITUDE_ELLIPSOID_ERROR_METERS\r\n"},
        {&CPropList::ALTITUDE_ELLIPSOID_METERS, "%s : 楕円体高度       SENSOR_DATA_TYPE_ALTITUDE_ELLIPSOID_METERS\r\n"},
        {&CPropList::ALTITUDE_SEALEVEL_ERROR_METERS, "%s : 海抜高度誤差     SENSOR_DATA_TYPE_ALTITUDE_SEALEVEL_ERROR_METERS\r\n"},
        {&CPropList::ALTITUDE_SEALEVEL_METERS, "%s : 海抜高度         SENSOR_DATA_TYPE_ALTITUDE_SEALEVEL_METERS\r\n"},
        {&CPropList::GEOIDAL_SEPARATION, "%s : ジオイド高       SENSOR_DATA_TYPE_GEOIDAL_SEPARATION\r\n"},
        {&CPropList::DGPS_DATA_AGE, "%s : DGPS経過時間     SENSOR_DATA_TYPE_DGPS_DATA_AGE\r\n"},
        {&CPropList::DIFFERENTIAL_REFERENCE_STATION_ID, "%s : DGPS基準局ID     SENSOR_DATA_TYPE_DIFFERENTIAL_REFERENCE_STATION_ID\r\n"},
        {&CPropList::ERROR_RADIUS_METERS, "%s : 緯度経度値の精度 SENSOR_DATA_TYPE_ERROR_RADIUS_METERS\r\n"},
        {&CPropList::GPS_STATUS, "%s : データ状態       SENSOR_DATA_TYPE_GPS_STATUS\r\n"},
        {&CPropList::SPEED_KNOTS, "%s : 速度             SENSOR_DATA_TYPE_SPEED_KNOTS\r\n"},
        {&CPropList::TRUE_HEADING_DEGREES, "%s : 真北基準進行方向 SENSOR_DATA_TYPE_TRUE_HEADING_DEGREES\r\n"},
        {&CPropList::MAGNETIC_HEADING_DEGREES, "%s : 磁北基準進行方向 SENSOR_DATA_TYPE_MAGNETIC_HEADING_DEGREES\r\n"},
        {&CPropList::MAGNETIC_VARIATION, "%s : 地磁気の偏角     SENSOR_DATA_TYPE_MAGNETIC_VARIATION\r\n"},
        {&CPropList::GPS_OPERATION_MODE, "%s : 操作モード       SENSOR_DATA_TYPE_GPS_OPERATION_MODE\r\n"},
        {&CPropList::GPS_SELECTION_MODE, "%s : 選択モード       SENSOR_DATA_TYPE_GPS_SELECTION_MODE\r\n"},
        {&CPropList::POSITION_DILUTION_OF_PRECISION, "%s : PDOP値           SENSOR_DATA_TYPE_POSITION_DILUTION_OF_PRECISION\r\n"},
        {&CPropList::HORIZONAL_DILUTION_OF_PRECISION, "%s : HDOP値           SENSOR_DATA_TYPE_HORIZONAL_DILUTION_OF_PRECISION\r\n"},
        {&CPropList::VERTICAL_DILUTION_OF_PRECISION, "%s : VDOP値           SENSOR_DATA_TYPE_VERTICAL_DILUTION_OF_PRECISION\r\n"},
        {&CPropList::SATELLITES_USED_COUNT, "%s : 使用衛星数       SENSOR_DATA_TYPE_SATELLITES_USED_COUNT\r\n"},
        {&CPropList::SATELLITES_USED_PRNS, "%s : 使用衛星番号     SENSOR_DATA_TYPE_SATELLITES_USED_PRNS\r\n"},
        {&CPropList::SATELLITES_IN_VIEW, "%s : 可視衛星数       SENSOR_DATA_TYPE_SATELLITES_IN_VIEW\r\n"},
        {&CPropList::SATELLITES_IN_VIEW_PRNS, "%s : 可視衛星番号     SENSOR_DATA_TYPE_SATELLITES_IN_VIEW_PRNS\r\n"},
        {&CPropList::SATELLITES_IN_VIEW_ID, "%s : 衛星ID           SENSOR_DATA_TYPE_SATELLITES_IN_VIEW_ID\r\n"},
        {&CPropList::SATELLITES_IN_VIEW_ELEVATION, "%s : 仰角             SENSOR_DATA_TYPE_SATELLITES_IN_VIEW_ELEVATION\r\n"},
        {&CPropList::SATELLITES_IN_VIEW_AZIMUTH, "%s : 方位角           SENSOR_DATA_TYPE_SATELLITES_IN_VIEW_AZIMUTH\r\n"},
        {&CPropList::SATELLITES_IN_VIEW_STN_RATIO, "%s : SN比             SENSOR_DATA_TYPE_SATELLITES_IN_VIEW_STN_RATIO\r\n"},
        {&CPropList::POSTALCODE, "%s : 郵便番号         SENSOR_DATA_TYPE_POSTALCODE\r\n"},
        {&CPropList::COUNTRY_REGION, "%s : 国または地域     SENSOR_DATA_TYPE_COUNTRY_REGION\r\n"},
        {&CPropList::STATE_PROVINCE, "%s : 都道府県         SENSOR_DATA_TYPE_STATE_PROVINCE\r\n"},
        {&CPropList::CITY, "%s : 市区町村         SENSOR_DATA_TYPE_CITY\r\n"},
        {&CPropList::ADDRESS1, "%s : 住所1            SENSOR_DATA_TYPE_ADDRESS1\r\n"},
        {&CPropList::ADDRESS2, "%s : 住所2            SENSOR_DATA_TYPE_ADDRESS2\r\n"},
        {&CPropList::NMEA_SENTENCE, "%s : NMEA             SENSOR_DATA_TYPE_NMEA_SENTENCE\r\n"},
};

}  // namespace

void CPropList::Clear() {
#define ZANTROPE_CLEAR_FLAG(name, id) name = FALSE;
    ZANTROPE_LOCATION_KEYS(ZANTROPE_CLEAR_FLAG)
#undef ZANTROPE_CLEAR_FLAG
}

bool CPropList::SetFromKey(const PROPERTYKEY& key) {
    const Flag flag = FlagForKey(key);
    if (!flag) return false;
    this->*flag = TRUE;
    return true;
}

BOOL CPropList::IsSupported(const PROPERTYKEY& key) const {
    const Flag flag = FlagForKey(key);
    return flag && this->*flag ? TRUE : FALSE;
}

std::string CPropList::BuildAvailabilityText() const {
    std::string text;
    text.reserve(sizeof kListing / sizeof kListing[0] * 80);
    for (const ListingLine& line : kListing) AppendFormat(text, line.format, this->*line.flag ? "TRUE " : "FALSE");
    return text;
}

void QuerySupportedFields(ISensor* sensor, CPropList& propList) {
    propList.Clear();
    // Our own reference keeps the sensor alive while we talk to it, even if
    // the caller's copy is replaced on another thread meanwhile.
    const ComPtr<ISensor> held(sensor);

    // A key collection of the platform must be creatable before the sensor
    // is asked; without one the query counts as failed.
    ComPtr<IPortableDeviceKeyCollection> platformKeys;
    if (FAILED(CoCreateInstance(CLSID_PortableDeviceKeyCollection, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IPortableDeviceKeyCollection, platformKeys.PutVoid())) ||
        !platformKeys)
        return;
    if (!held) return;

    ComPtr<IPortableDeviceKeyCollection> fields;
    if (FAILED(held->GetSupportedDataFields(fields.Put())) || !fields) return;

    DWORD count = 0;
    if (FAILED(fields->GetCount(&count))) return;
    for (DWORD i = 0; i < count; ++i) {
        PROPERTYKEY key{};
        if (FAILED(fields->GetAt(i, &key))) continue;  // one bad entry does not spoil the rest
        propList.SetFromKey(key);
    }
}
