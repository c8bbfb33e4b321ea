// The values of one fix that the live page and the GPX track show, each only
// when the report actually carries it: a value the sensor does not support,
// a value missing from the report and a value that is not a finite number
// all count as unknown (unlike the NMEA fields, where a missing value is 0).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/sensor_api.h"
#include "sensor/prop_list.h"

struct FixValues {
    std::optional<double> latitude;   // degrees, north positive
    std::optional<double> longitude;  // degrees, east positive
    std::optional<double> elevation;  // metres above mean sea level
    std::optional<double> speedKnots;
    std::optional<double> courseDegrees;  // true, clockwise from north
    std::optional<std::int32_t> fixQuality;
    std::optional<std::int32_t> satellitesUsed;
    std::optional<double> hdop;
    std::optional<double> vdop;
    std::optional<double> pdop;

    // A position to put on a map: both coordinates known and in range, and
    // the receiver not saying it has no fix.
    bool HasPosition() const;
};

// The value of key when the report holds one of a numeric type and it is a
// finite number.
std::optional<double> TryReadReportDouble(ISensorDataReport* report, const PROPERTYKEY& key);
std::optional<std::int32_t> TryReadReportInt(ISensorDataReport* report, const PROPERTYKEY& key);

// Reads the fix values of a report; fields whose flag in propList is clear
// stay unknown. The elevation is the antenna's height above sea level when
// known, else the sea-level altitude.
FixValues ReadFixValues(ISensorDataReport* report, const CPropList& propList);

class OleDate;

// "YYYY-MM-DDThh:mm:ss.sssZ" of a UTC date-time and its milliseconds; empty
// when the date-time is not valid.
std::string FormatIsoUtc(const OleDate& utc, std::uint32_t milliseconds);
