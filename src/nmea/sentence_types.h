// The NMEA sentence types this program reads: per type, the fewest fields a
// sentence must have to be used, and which fields hold its time and date.
// The one place that knows where a sentence keeps its time; the parser, the
// sentence check and the replay's time shifting all look it up here.
#pragma once

#include <cstddef>
#include <string_view>

enum class NmeaSentenceType { Gga, Rmc, Gll, Gns, Gsa, Gsv, Vtg, Zda, Gbs, Gst, Grs };
inline constexpr std::size_t kNmeaSentenceTypeCount = 11;

// How a sentence writes its date.
enum class NmeaDateForm { None, Ddmmyy, DayMonthYear };

struct NmeaSentenceRule {
    std::string_view type;  // "GGA", without the talker
    NmeaSentenceType id;
    std::size_t minimumFields;  // fields after the address
    int timeField;              // -1: none
    int dateField;              // -1: none; for DayMonthYear the first of day, month, year
    NmeaDateForm dateForm;
    bool closesEpoch;  // its time starts a new epoch when it differs
};

// In the order of NmeaSentenceType.
inline constexpr NmeaSentenceRule kNmeaSentenceRules[kNmeaSentenceTypeCount] = {
    {"GGA", NmeaSentenceType::Gga, 6, 0, -1, NmeaDateForm::None, true},
    {"RMC", NmeaSentenceType::Rmc, 9, 0, 8, NmeaDateForm::Ddmmyy, true},
    {"GLL", NmeaSentenceType::Gll, 5, 4, -1, NmeaDateForm::None, true},
    {"GNS", NmeaSentenceType::Gns, 6, 0, -1, NmeaDateForm::None, true},
    {"GSA", NmeaSentenceType::Gsa, 3, -1, -1, NmeaDateForm::None, false},
    {"GSV", NmeaSentenceType::Gsv, 3, -1, -1, NmeaDateForm::None, false},
    {"VTG", NmeaSentenceType::Vtg, 5, -1, -1, NmeaDateForm::None, false},
    {"ZDA", NmeaSentenceType::Zda, 4, 0, 1, NmeaDateForm::DayMonthYear, false},
    // Kept as text only, but their times are times of the fix.
    {"GBS", NmeaSentenceType::Gbs, 1, 0, -1, NmeaDateForm::None, false},
    {"GST", NmeaSentenceType::Gst, 1, 0, -1, NmeaDateForm::None, false},
    {"GRS", NmeaSentenceType::Grs, 1, 0, -1, NmeaDateForm::None, false},
};

// The rule of a type ("GGA"), or nullptr for one this program does not know.
const NmeaSentenceRule* FindNmeaSentenceRule(std::string_view type);
