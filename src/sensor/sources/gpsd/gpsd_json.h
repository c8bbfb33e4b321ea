// gpsd's protocol as values: the endpoint a client names, the JSON messages
// gpsd sends (read with gpsd's client library, which tells what a message
// holds by its set bits), the watch request, and the position report made
// of gpsd's fixes. Pure functions: no socket, no clock.
#pragma once

#include <cmath>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sensor/memory_report.h"

struct GpsdEndpoint {
    std::string host = "localhost";
    std::string port = "2947";
    std::string device;  // empty: every device gpsd serves
};

// gpsd clients' own form, "[server[:port[:device]]]": empty parts keep the
// defaults, an IPv6 address is written in brackets ("[::1]:2947"). nullopt
// for text that is not of that form (an unclosed bracket, a port that is not
// a number from 1 to 65535).
std::optional<GpsdEndpoint> ParseGpsdEndpoint(std::string_view text);
// The endpoint in the same form, for messages.
std::string GpsdEndpointText(const GpsdEndpoint& endpoint);

// What one position report of gpsd holds; a value gpsd did not send is NaN
// (or -1 for the station id, 0 seconds for the time).
struct GpsdFix {
    std::time_t seconds = 0;  // UTC; 0 when the report had no time
    long nanoseconds = 0;
    int mode = 0;    // 0 not seen, 1 no fix, 2 2D, 3 3D
    int status = 0;  // 0 none, 1 fix, 2 DGPS, 3 RTK fixed, 4 RTK float, 5 dead reckoning, ...
    double latitude = NAN, longitude = NAN, altitudeEllipsoid = NAN, altitudeSeaLevel = NAN, geoidalSeparation = NAN;
    double speed = NAN;  // m/s
    double track = NAN, magneticTrack = NAN, magneticVariation = NAN;
    double horizontalError = NAN, verticalError = NAN;  // metres
    double dgpsAge = NAN;
    int dgpsStation = -1;
};

// Fills what later holds into into (a later report of the same time
// completes an earlier one).
void MergeGpsdFix(GpsdFix& into, const GpsdFix& later);

// The parts of a fix that make it complete for a device, as bits: position,
// altitude, speed and course, each when the fix has it.
enum GpsdPositionBit : std::uint64_t {
    kGpsdHasPosition = 1,
    kGpsdHasAltitude = 2,
    kGpsdHasSpeed = 4,
    kGpsdHasTrack = 8,
};
std::uint64_t GpsdPositionBits(const GpsdFix& fix);

struct GpsdSatellite {
    std::int32_t prn = 0;
    std::int32_t id = 0;  // the satellite's own number within its system
    double elevation = 0.0, azimuth = 0.0, snr = 0.0;
    bool used = false;
};

struct GpsdSky {
    bool seen = false;
    double hdop = NAN, pdop = NAN, vdop = NAN;
    std::vector<GpsdSatellite> satellites;
};

// The report of one position with the latest sky view.
ComPtr<MemoryReport> BuildGpsdReport(const GpsdFix& fix, const GpsdSky& sky);

// One JSON line of gpsd, as far as a sensor or the device list needs it.
struct GpsdMessage {
    enum class Kind {
        Unreadable,  // not JSON that gpsd's library makes sense of
        Devices,     // DEVICES: the devices gpsd knows
        Device,      // DEVICE: one device opened or closed
        Sky,         // SKY
        Fix,         // TPV: a position report (or just its mode)
        Other,       // VERSION, WATCH and the rest
    };
    struct Listed {
        std::string path;
        bool open = false;  // gpsd has it open ("activated")
    };
    Kind kind = Kind::Unreadable;
    // The device the message is about; empty when it names none. Read also
    // from a message the library could not take in whole (a DEVICE notice
    // of a closed device).
    std::string devicePath;
    std::vector<Listed> devices;  // Devices, as gpsd listed them
    bool open = false;            // Device
    GpsdSky sky;                  // Sky
    GpsdFix fix;                  // Fix
    bool modeSet = false;         // Fix: the report carried a mode
};
GpsdMessage DecodeGpsdMessage(std::string_view line);
// The paths of the devices a DEVICES message lists, the empty ones left out.
std::vector<std::string> GpsdDevicePaths(const GpsdMessage& message);

// The path of a DEVICE notice, and whether it says the device is open: gpsd
// writes "activated" as a time when it opened the device and as 0 when it
// closed it (the library reads only the former).
bool ReadGpsdDeviceNotice(const std::string& line, std::string& path, bool& open);

// The watch request: JSON on, and with nmea the receiver's sentences too,
// for one device or (empty) every device gpsd serves.
std::string GpsdWatchRequest(bool nmea, const std::string& devicePath);

// Whether a line from gpsd is an NMEA sentence ($, and ! for AIS), as gpsd
// passes them on.
bool IsGpsdSentence(std::string_view line);
// The UTC time of day, in milliseconds, of a sentence that carries one
// (GGA, RMC, GLL, GNS, ZDA, ...); nullopt for one that does not, or whose
// time field is empty or not a time.
std::optional<std::int64_t> SentenceTimeOfDayMs(std::string_view line);
