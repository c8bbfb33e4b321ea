#include "report/fix_values.h"

#include <cmath>

#include "platform/format.h"
#include "platform/oledate.h"
#include "platform/propvariant.h"

namespace {

// The numeric payload of a value by its type tag; nothing for an empty value
// or one that is not a number.
std::optional<double> numericValue(const PROPVARIANT& v) {
    switch (v.vt) {
    case VT_I2: return v.iVal;
    case VT_I4: return v.lVal;
    case VT_UI4: return v.ulVal;
    case VT_R4: return v.fltVal;
    case VT_R8: return v.dblVal;
    default: return std::nullopt;
    }
}

std::optional<double> readNumber(ISensorDataReport* report, const PROPERTYKEY& key) {
    if (!report) return std::nullopt;
    PROPVARIANT value;
    PropVariantInit(&value);
    std::optional<double> out;
    if (report->GetSensorValue(key, &value) >= 0) out = numericValue(value);
    PropVariantClear(&value);
    if (out && !std::isfinite(*out)) out.reset();
    return out;
}

}  // namespace

std::optional<double> TryReadReportDouble(ISensorDataReport* report, const PROPERTYKEY& key) {
    return readNumber(report, key);
}

std::optional<std::int32_t> TryReadReportInt(ISensorDataReport* report, const PROPERTYKEY& key) {
    const std::optional<double> v = readNumber(report, key);
    if (!v || *v < -2147483648.0 || *v > 2147483647.0) return std::nullopt;
    return static_cast<std::int32_t>(*v);
}

bool FixValues::HasPosition() const {
    if (!latitude || !longitude) return false;
    if (*latitude < -90.0 || *latitude > 90.0 || *longitude < -180.0 || *longitude > 180.0) return false;
    return !(fixQuality && *fixQuality == 0);
}

FixValues ReadFixValues(ISensorDataReport* report, const CPropList& propList) {
    FixValues f;
    auto number = [&](BOOL supported, const PROPERTYKEY& key) {
        return supported ? TryReadReportDouble(report, key) : std::nullopt;
    };
    auto integer = [&](BOOL supported, const PROPERTYKEY& key) {
        return supported ? TryReadReportInt(report, key) : std::nullopt;
    };
    f.latitude = number(propList.LATITUDE_DEGREES, SENSOR_DATA_TYPE_LATITUDE_DEGREES);
    f.longitude = number(propList.LONGITUDE_DEGREES, SENSOR_DATA_TYPE_LONGITUDE_DEGREES);
    f.elevation = number(propList.ALTITUDE_ANTENNA_SEALEVEL_METERS, SENSOR_DATA_TYPE_ALTITUDE_ANTENNA_SEALEVEL_METERS);
    if (!f.elevation)
        f.elevation = number(propList.ALTITUDE_SEALEVEL_METERS, SENSOR_DATA_TYPE_ALTITUDE_SEALEVEL_METERS);
    f.speedKnots = number(propList.SPEED_KNOTS, SENSOR_DATA_TYPE_SPEED_KNOTS);
    if (f.speedKnots && *f.speedKnots < 0.0) f.speedKnots.reset();
    f.courseDegrees = number(propList.TRUE_HEADING_DEGREES, SENSOR_DATA_TYPE_TRUE_HEADING_DEGREES);
    if (f.courseDegrees && (*f.courseDegrees < 0.0 || *f.courseDegrees >= 360.0)) f.courseDegrees.reset();
    f.fixQuality = integer(propList.FIX_QUALITY, SENSOR_DATA_TYPE_FIX_QUALITY);
    f.satellitesUsed = integer(propList.SATELLITES_USED_COUNT, SENSOR_DATA_TYPE_SATELLITES_USED_COUNT);
    if (f.satellitesUsed && *f.satellitesUsed < 0) f.satellitesUsed.reset();
    f.hdop = number(propList.HORIZONAL_DILUTION_OF_PRECISION, SENSOR_DATA_TYPE_HORIZONAL_DILUTION_OF_PRECISION);
    f.vdop = number(propList.VERTICAL_DILUTION_OF_PRECISION, SENSOR_DATA_TYPE_VERTICAL_DILUTION_OF_PRECISION);
    f.pdop = number(propList.POSITION_DILUTION_OF_PRECISION, SENSOR_DATA_TYPE_POSITION_DILUTION_OF_PRECISION);
    for (std::optional<double>* dop : {&f.hdop, &f.vdop, &f.pdop}) {
        if (*dop && **dop < 0.0) dop->reset();
    }
    return f;
}

std::string FormatIsoUtc(const OleDate& utc, std::uint32_t milliseconds) {
    OleDateFields f{};
    if (!utc.IsValid() || !utc.GetFields(f) || f.year < 1 || f.year > 9999 || milliseconds > 999) return {};
    return Format("%04d-%02d-%02dT%02d:%02d:%02d.%03uZ", f.year, f.month, f.day, f.hour, f.minute, f.second,
                  milliseconds);
}
