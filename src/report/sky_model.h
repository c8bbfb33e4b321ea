// What the sky view of the detail window shows, without any drawing: the
// satellites of the latest report with their constellation, place in the sky
// and signal, the current fix type in words, and a ten-minute history of the
// fix quality (satellites used, HDOP, horizontal error).
//
// Satellite numbers follow gpsd's numbering, which is unique across
// systems: GPS 1-32, SBAS 33-64 (the NMEA numbers of SBAS) and 120-158,
// GLONASS 65-96, QZSS 193-202, Galileo 301-336, BeiDou 401-463.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/sensor_api.h"
#include "report/report_output.h"

// In the order the view lists them: legend, signal bars.
enum class Constellation : std::uint8_t { Gps, Glonass, Galileo, BeiDou, Qzss, Sbas, Other };
constexpr std::size_t kConstellationCount = 7;

Constellation ConstellationOf(std::int32_t id);
// The legend's name of a constellation (UTF-8).
std::string_view ConstellationName(Constellation c);

struct SkyColour {
    std::uint8_t r = 0, g = 0, b = 0;
    friend bool operator==(const SkyColour&, const SkyColour&) = default;
};
// One colour per constellation, told apart also by readers with the common
// forms of colour blindness.
SkyColour ConstellationColour(Constellation c);

// A point of the sky plot in units of the plot's radius: the centre is the
// zenith, the circle of radius 1 the horizon; x grows to the east, y grows
// downwards (south), so north is up as on a screen.
struct SkyPoint {
    double x = 0.0, y = 0.0;
};
// Azimuth in degrees from true north (any value, taken modulo 360),
// elevation in degrees (clamped to 0..90). Non-finite input gives the zenith.
SkyPoint SkyPosition(double azimuthDegrees, double elevationDegrees);

// The height of a signal bar as a fraction of the full scale, 0 dB-Hz to
// kSignalFullScale dB-Hz; stronger signals fill the bar.
constexpr double kSignalFullScale = 50.0;
double SignalFraction(double snr);

// A satellite filled in the plot is used in the fix; a hollow one is only in
// view.
enum class SatelliteMark : std::uint8_t { Filled, Hollow };

struct SkySatellite {
    std::int32_t id = 0;
    Constellation system = Constellation::Other;
    double elevation = 0.0;
    double azimuth = 0.0;
    double snr = 0.0;     // dB-Hz, 0 when not tracked
    bool placed = false;  // its place in the sky is known
    bool used = false;
    SatelliteMark Mark() const { return used ? SatelliteMark::Filled : SatelliteMark::Hollow; }
};

enum class FixKind : std::uint8_t {
    Unknown,  // the report says nothing about a fix
    NoFix,
    Fix2D,
    Fix3D,
    Dgps,
    RtkFixed,
    RtkFloat,
    DeadReckoning,
    Manual,
    Simulated,
};
// The fix type in words (UTF-8).
std::string_view FixKindText(FixKind kind);

// What one report tells about the sky and the fix.
struct SkySnapshot {
    // Sorted by constellation, then number; each number once.
    std::vector<SkySatellite> satellites;
    FixKind fix = FixKind::Unknown;
    std::int32_t usedCount = -1;  // -1: not given
    double hdop = -1.0;           // -1: not given
    double errorRadius = -1.0;    // metres; -1: not given
    std::size_t UsedInView() const;
};

// Reads a snapshot from a report; absent values stay "not given".
SkySnapshot ReadSkySnapshot(ISensorDataReport* report);
// The same into an existing snapshot, reusing its storage.
void ReadSkySnapshot(ISensorDataReport* report, SkySnapshot& out);

// One second of the history; values not given are negative.
struct SkyHistorySample {
    std::int64_t second = 0;  // of the caller's clock
    std::int32_t used = -1;
    double hdop = -1.0;
    double errorRadius = -1.0;
    FixKind fix = FixKind::Unknown;
};

// The last kHistorySeconds seconds of fix quality, one sample per second (the
// latest report of a second counts), in a fixed ring: memory stays bounded
// however fast reports come.
class FixHistory {
public:
    static constexpr std::int64_t kHistorySeconds = 600;

    // Adds a sample at time `seconds` of a steady clock. A time before the
    // newest sample's (which a steady clock never gives) counts as the
    // newest second.
    void Add(double seconds, const SkySnapshot& snapshot);
    void Clear();

    std::size_t Size() const { return m_size; }
    bool Empty() const { return m_size == 0; }
    // Oldest first; i < Size().
    const SkyHistorySample& At(std::size_t i) const { return m_ring[(m_first + i) % m_ring.size()]; }
    const SkyHistorySample& Newest() const { return At(m_size - 1); }

    // The largest value of each series in the window (negative when none).
    std::int32_t MaxUsed() const;
    double MaxHdop() const;
    double MaxErrorRadius() const;

private:
    void DropOlderThan(std::int64_t second);

    std::array<SkyHistorySample, kHistorySeconds + 1> m_ring{};
    std::size_t m_first = 0;
    std::size_t m_size = 0;
};

// The snapshot of the latest report and the history, as the view shows them.
class CSkyModel {
public:
    // Takes in one report at time `seconds` of a steady clock. A report
    // fetched again on demand (addToHistory false) renews the snapshot only.
    void Update(ISensorDataReport* report, double seconds, bool addToHistory = true);
    void Clear();

    const SkySnapshot& Snapshot() const { return m_snapshot; }
    const FixHistory& History() const { return m_history; }
    bool HasData() const { return m_hasData; }

private:
    SkySnapshot m_snapshot;
    FixHistory m_history;
    bool m_hasData = false;
};

// The sky model as an output of report handling: it follows every report,
// so the detail window shows the whole history when it is opened; a report
// fetched on demand adds no sample to the history.
class SkyOutput final : public ReportOutput {
public:
    void Start() override { m_model.Clear(); }
    void Fix(const ReportFix& fix) override;
    void Stop() override {}
    const CSkyModel& Model() const { return m_model; }

private:
    CSkyModel m_model;
};
