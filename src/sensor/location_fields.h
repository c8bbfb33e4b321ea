// The 38 location data fields in one table: for each its key and flag, its
// Japanese label, the kind of value a report holds for it, how the detail
// text shows it and the texts of its enumerated values. The property
// listing and the detail text are made from this table; which fields a
// source delivers, the source itself declares.
//
// The table is in display order: the order of the listing and of the detail
// text, which is the order of the keys (ZANTROPE_LOCATION_KEYS) except that
// the three dilutions of precision come before the satellite fields. Lists
// of keys handed to callers are in the order of the keys.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "platform/sensor_api.h"
#include "sensor/prop_list.h"

inline constexpr std::size_t kLocationFieldCount = 38;

// What a report holds for a field.
enum class LocationValueKind { Double, Int32, Text, Int32Vector, DoubleVector };

// How the detail text shows a field.
enum class DetailLineForm {
    Value,             // "<label>：" and the value written with `format`
    Enumerated,        // "<label>：<value> (<text of the value>)"
    Speed,             // knots, and km/h in parentheses
    UsedPrns,          // the numbered list of the satellites used
    SatellitesInView,  // one line per satellite in view
    NmeaText,          // the sensor's own sentences, unlabelled
    None,              // shown only within the lines of another field
};

struct EnumText {
    std::int32_t value;
    std::string_view text;
};

struct LocationField {
    std::string_view name;  // the data type's name after "SENSOR_DATA_TYPE_"
    const PROPERTYKEY* key;
    BOOL CPropList::*flag;
    std::string_view label;  // Japanese, for the listing and the detail text
    LocationValueKind kind;
    DetailLineForm form;
    const char* format;                   // Value: the printf format of the value ("%.1f m"); otherwise nullptr
    std::span<const EnumText> enumTexts;  // Enumerated: the values that have a text
};

// Every fix quality receivers send (GGA's numbering: 3 PPS, 4 RTK with its
// ambiguities fixed, 5 float RTK, 6 estimated, 7 manual input, 8 simulator),
// and every fix type (the same numbering, 0 for no fix).
inline constexpr EnumText kFixQualityTexts[] = {
    {0, "受信不能"},     {1, "GPS"},      {2, "DGPS"},     {3, "PPS"},          {4, "RTK"},
    {5, "フロート RTK"}, {6, "推測航法"}, {7, "手動入力"}, {8, "シミュレータ"},
};
inline constexpr EnumText kFixTypeTexts[] = {
    {0, "受信不能"},
    {1, "GPS SPS モード"},
    {2, "DGPS SPS モード"},
    {3, "GPS PPS モード"},
    {4, "リアル タイム キネマティック"},
    {5, "フロート RTK"},
    {6, "推測航法"},
    {7, "手動入力モード"},
    {8, "シミュレータモード"},
};
inline constexpr EnumText kGpsStatusTexts[] = {{1, "有効"}, {2, "無効"}};
inline constexpr EnumText kOperationModeTexts[] = {{0, "手動"}, {1, "自動"}};
inline constexpr EnumText kSelectionModeTexts[] = {{0, "自律"}, {1, "DGPS"},         {2, "推測"},
                                                   {3, "手動"}, {4, "シミュレータ"}, {5, "無効"}};

#define ZANTROPE_FIELD(name) #name, &SENSOR_DATA_TYPE_##name, &CPropList::name
inline constexpr LocationField kLocationFields[kLocationFieldCount] = {
    // clang-format off
    {ZANTROPE_FIELD(LATITUDE_DEGREES), "緯度", LocationValueKind::Double, DetailLineForm::Value, "%10.6f", {}},
    {ZANTROPE_FIELD(LONGITUDE_DEGREES), "経度", LocationValueKind::Double, DetailLineForm::Value, "%10.6f", {}},
    {ZANTROPE_FIELD(FIX_QUALITY), "位置特定品質", LocationValueKind::Int32, DetailLineForm::Enumerated, nullptr, kFixQualityTexts},
    {ZANTROPE_FIELD(FIX_TYPE), "位置特定種類", LocationValueKind::Int32, DetailLineForm::Enumerated, nullptr, kFixTypeTexts},
    {ZANTROPE_FIELD(ALTITUDE_ANTENNA_SEALEVEL_METERS), "アンテナ高度", LocationValueKind::Double, DetailLineForm::Value, "%.1f m", {}},
    {ZANTROPE_FIELD(ALTITUDE_ELLIPSOID_ERROR_METERS), "楕円体高度誤差", LocationValueKind::Double, DetailLineForm::Value, "%.1f m", {}},
    {ZANTROPE_FIELD(ALTITUDE_ELLIPSOID_METERS), "楕円体高度", LocationValueKind::Double, DetailLineForm::Value, "%.1f m", {}},
    {ZANTROPE_FIELD(ALTITUDE_SEALEVEL_ERROR_METERS), "海抜高度誤差", LocationValueKind::Double, DetailLineForm::Value, "%.1f m", {}},
    {ZANTROPE_FIELD(ALTITUDE_SEALEVEL_METERS), "海抜高度", LocationValueKind::Double, DetailLineForm::Value, "%.1f m", {}},
    {ZANTROPE_FIELD(GEOIDAL_SEPARATION), "ジオイド高", LocationValueKind::Double, DetailLineForm::Value, "%.1f m", {}},
    {ZANTROPE_FIELD(DGPS_DATA_AGE), "DGPS経過時間", LocationValueKind::Double, DetailLineForm::Value, "%.1f sec", {}},
    {ZANTROPE_FIELD(DIFFERENTIAL_REFERENCE_STATION_ID), "DGPS基準局ID", LocationValueKind::Int32, DetailLineForm::Value, "%04d", {}},
    {ZANTROPE_FIELD(ERROR_RADIUS_METERS), "緯度経度値の精度", LocationValueKind::Double, DetailLineForm::Value, "%.1f m", {}},
    {ZANTROPE_FIELD(GPS_STATUS), "データ状態", LocationValueKind::Int32, DetailLineForm::Enumerated, nullptr, kGpsStatusTexts},
    {ZANTROPE_FIELD(SPEED_KNOTS), "速度", LocationValueKind::Double, DetailLineForm::Speed, nullptr, {}},
    {ZANTROPE_FIELD(TRUE_HEADING_DEGREES), "真北基準進行方向", LocationValueKind::Double, DetailLineForm::Value, "%.1f", {}},
    {ZANTROPE_FIELD(MAGNETIC_HEADING_DEGREES), "磁北基準進行方向", LocationValueKind::Double, DetailLineForm::Value, "%.1f", {}},
    {ZANTROPE_FIELD(MAGNETIC_VARIATION), "地磁気の偏角", LocationValueKind::Double, DetailLineForm::Value, "%.1f", {}},
    {ZANTROPE_FIELD(GPS_OPERATION_MODE), "操作モード", LocationValueKind::Int32, DetailLineForm::Enumerated, nullptr, kOperationModeTexts},
    {ZANTROPE_FIELD(GPS_SELECTION_MODE), "選択モード", LocationValueKind::Int32, DetailLineForm::Enumerated, nullptr, kSelectionModeTexts},
    {ZANTROPE_FIELD(POSITION_DILUTION_OF_PRECISION), "PDOP値", LocationValueKind::Double, DetailLineForm::Value, "%.1f", {}},
    {ZANTROPE_FIELD(HORIZONAL_DILUTION_OF_PRECISION), "HDOP値", LocationValueKind::Double, DetailLineForm::Value, "%.1f", {}},
    {ZANTROPE_FIELD(VERTICAL_DILUTION_OF_PRECISION), "VDOP値", LocationValueKind::Double, DetailLineForm::Value, "%.1f", {}},
    {ZANTROPE_FIELD(SATELLITES_USED_COUNT), "使用衛星数", LocationValueKind::Int32, DetailLineForm::Value, "%d", {}},
    {ZANTROPE_FIELD(SATELLITES_USED_PRNS), "使用衛星番号", LocationValueKind::Int32Vector, DetailLineForm::UsedPrns, nullptr, {}},
    {ZANTROPE_FIELD(SATELLITES_IN_VIEW), "可視衛星数", LocationValueKind::Int32, DetailLineForm::Value, "%d", {}},
    {ZANTROPE_FIELD(SATELLITES_IN_VIEW_PRNS), "可視衛星番号", LocationValueKind::Int32Vector, DetailLineForm::SatellitesInView, nullptr, {}},
    {ZANTROPE_FIELD(SATELLITES_IN_VIEW_ID), "衛星ID", LocationValueKind::Int32Vector, DetailLineForm::None, nullptr, {}},
    {ZANTROPE_FIELD(SATELLITES_IN_VIEW_ELEVATION), "仰角", LocationValueKind::DoubleVector, DetailLineForm::None, nullptr, {}},
    {ZANTROPE_FIELD(SATELLITES_IN_VIEW_AZIMUTH), "方位角", LocationValueKind::DoubleVector, DetailLineForm::None, nullptr, {}},
    {ZANTROPE_FIELD(SATELLITES_IN_VIEW_STN_RATIO), "SN比", LocationValueKind::DoubleVector, DetailLineForm::None, nullptr, {}},
    {ZANTROPE_FIELD(POSTALCODE), "郵便番号", LocationValueKind::Text, DetailLineForm::Value, "%s", {}},
    {ZANTROPE_FIELD(COUNTRY_REGION), "国または地域", LocationValueKind::Text, DetailLineForm::Value, "%s", {}},
    {ZANTROPE_FIELD(STATE_PROVINCE), "都道府県", LocationValueKind::Text, DetailLineForm::Value, "%s", {}},
    {ZANTROPE_FIELD(CITY), "市区町村", LocationValueKind::Text, DetailLineForm::Value, "%s", {}},
    {ZANTROPE_FIELD(ADDRESS1), "住所1", LocationValueKind::Text, DetailLineForm::Value, "%s", {}},
    {ZANTROPE_FIELD(ADDRESS2), "住所2", LocationValueKind::Text, DetailLineForm::Value, "%s", {}},
    {ZANTROPE_FIELD(NMEA_SENTENCE), "NMEA", LocationValueKind::Text, DetailLineForm::NmeaText, nullptr, {}},
    // clang-format on
};
#undef ZANTROPE_FIELD

// Columns the labels are padded to: in the listing, before the data type's
// name; in the detail text, before the full-width colon.
inline constexpr std::size_t kListingLabelColumns = 17;
inline constexpr std::size_t kDetailLabelColumns = 16;

// The table's entries in the order of the keys.
const std::array<const LocationField*, kLocationFieldCount>& LocationFieldsInKeyOrder();
// The entry of a key, or nullptr for a key that is not a location field.
const LocationField* FindLocationField(const PROPERTYKEY& key);
// The text of an enumerated value; empty for a value the field does not list.
std::string_view EnumeratedText(const LocationField& field, std::int32_t value);
