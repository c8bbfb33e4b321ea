// Reading NMEA 0183 receiver output: checking and splitting single
// sentences, grouping them into epochs (all sentences of one fix, one UTC
// time) and turning an epoch into a location report.
//
// Understood: GGA, RMC, GSA, GSV (several parts, any talker) and VTG. Other
// well-formed sentences are kept in the epoch's raw text only. A line with a
// bad or missing checksum, a character outside printable ASCII, more than
// kMaxNmeaLineLength characters, or too few fields for its type is skipped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sensor_api.h"
#include "sensor/memory_report.h"

// Longest line accepted, without its line end. The standard allows 82
// characters with CR LF; receivers that print more decimals exceed it, so
// some room is left.
constexpr std::size_t kMaxNmeaLineLength = 120;

struct NmeaSentence {
    std::string text;                 // "$" up to and including the checksum
    std::string talker;               // "GP", "GN", ...; empty for proprietary sentences
    std::string type;                 // "GGA", "RMC", ...
    std::vector<std::string> fields;  // the fields after the address
};

// Checks one line (a trailing CR, LF or blank is ignored) and splits it.
std::optional<NmeaSentence> ParseNmeaSentence(std::string_view line);

struct NmeaDate {
    int year = 0, month = 0, day = 0;
};
struct NmeaTime {
    int hour = 0, minute = 0, second = 0, millisecond = 0;
    // The fractional digits as the receiver wrote them ("", "00", "250").
    std::string fraction;
};
inline bool operator==(const NmeaTime& a, const NmeaTime& b) {
    return a.hour == b.hour && a.minute == b.minute && a.second == b.second && a.millisecond == b.millisecond;
}

struct NmeaSatellite {
    std::int32_t prn = 0;
    double elevation = 0.0;
    double azimuth = 0.0;
    double snr = 0.0;  // 0 when not tracked
};

// One fix: only what the sentences actually carried is set.
struct NmeaEpoch {
    std::optional<NmeaDate> date;
    std::optional<NmeaTime> time;
    std::optional<double> latitude, longitude;
    std::optional<double> altitudeSeaLevel, geoidalSeparation, dgpsAge;
    std::optional<double> hdop, pdop, vdop;
    std::optional<double> speedKnots, trueHeading, magneticVariation;  // variation: west negative
    std::optional<std::int32_t> fixQuality, satellitesUsed, stationId;
    std::optional<std::int32_t> gpsStatus;      // 1 valid (A), 2 invalid (V)
    std::optional<std::int32_t> selectionMode;  // A 0, D 1, E 2, M 3, S 4, N 5
    std::optional<std::int32_t> operationMode;  // GSA: M 0, A 1
    std::optional<std::vector<std::int32_t>> usedPrns;
    std::optional<std::vector<NmeaSatellite>> inView;
    // The epoch's well-formed sentences in the order received.
    std::vector<std::string> sentences;
};

// Groups sentences into epochs. A sentence with a time (GGA, RMC, GLL, GNS)
// whose time differs from the current epoch's closes that epoch; sentences
// without a time (GSA, GSV, ...) belong to the epoch being gathered.
class NmeaEpochParser {
public:
    // Feeds one line; returns the epoch it closed, if any.
    std::optional<NmeaEpoch> Feed(std::string_view line);
    // Returns the epoch still being gathered, if it has a time.
    std::optional<NmeaEpoch> Finish();
    // Lines skipped as malformed (blank lines are not counted).
    std::size_t RejectedLines() const { return m_rejected; }

private:
    struct SkyPart {
        std::string talker;
        std::vector<NmeaSatellite> satellites;
    };
    void Apply(const NmeaSentence& s);
    NmeaEpoch Close();

    NmeaEpoch m_current;
    bool m_hasContent = false;
    std::vector<SkyPart> m_sky;  // satellites in view by talker, in order first seen
    bool m_hasUsedPrns = false;
    std::size_t m_rejected = 0;
};

// Every epoch of a text of lines (LF or CR LF).
std::vector<NmeaEpoch> ParseNmeaEpochs(std::string_view text, std::size_t* rejectedLines = nullptr);

// The epoch's UTC time stamp; the date fields stay 0 when it had no date.
SYSTEMTIME NmeaEpochTimestamp(const NmeaEpoch& epoch);
// A report of the epoch's values with the given time stamp.
ComPtr<MemoryReport> BuildNmeaReport(const NmeaEpoch& epoch, const SYSTEMTIME& timestamp);
// The fields that any of the epochs delivers, in the order of the 38 keys.
std::vector<PROPERTYKEY> NmeaSupportedFields(const std::vector<NmeaEpoch>& epochs);

// Day of the week (0 Sunday) of a proleptic Gregorian date.
int DayOfWeek(int year, int month, int day);
// Days since 1970-01-01 of a date, and back.
std::int64_t DaysFromCivil(int year, int month, int day);
NmeaDate CivilFromDays(std::int64_t days);
// The sentence with its checksum worked out again ("*HH", upper case) after
// its body was changed.
std::string WithNmeaChecksum(std::string_view body);
